// The production log: one RFC 4180 CSV line (UTF-8, header row) per device attempt in
// log/production-YYYY-MM-DD.csv of the application directory, one file per local day.
// Every line is appended and synced before append() returns; one lock makes the download
// threads of all ports take turns, so their lines never interleave.
#pragma once

#include "config/ProductionRecord.h"

#include <QDate>
#include <QString>
#include <mutex>

class ProductionLog {
public:
    explicit ProductionLog(const QString &appDir);

    // The file of the local day the record ended on. False when the line is not on disk.
    bool append(const ProductionRecord &record);
    QString filePath(const QDate &day) const;

    // One CSV line without its line end: fields quoted where RFC 4180 requires it, and a
    // field a spreadsheet would take for a formula made text.
    static QByteArray csvLine(const QStringList &fields);

private:
    const QString m_dir;
    std::mutex m_mutex;
};
