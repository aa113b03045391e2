// The production log: one RFC 4180 CSV line (UTF-8, header row) per device attempt in
// log/production-YYYY-MM-DD.csv of the application directory, one file per local day.
// Every line is appended and synced before append() returns; one lock makes the download
// threads of all ports take turns, so their lines never interleave, and a lock file in the
// log folder does the same for stations (processes) that share the folder: the one that
// creates a day's file writes its header, and a line cut off by a crash is closed before
// anything follows it.
#pragma once

#include "config/ProductionRecord.h"

#include <QDate>
#include <QString>
#include <mutex>

class QLockFile;

class ProductionLog {
public:
    explicit ProductionLog(const QString &appDir);

    // The file of the local day the record ended on. False when the line is not on disk.
    bool append(const ProductionRecord &record);
    QString filePath(const QDate &day) const;

    // At start: closes a line a crash cut off at the end of the newest day's file, so that
    // no reader takes the lines after it for part of it. False when it could not.
    bool closeCutOffLine();

    // One CSV line without its line end: fields quoted where RFC 4180 requires it, and a
    // field a spreadsheet would take for a formula made text.
    static QByteArray csvLine(const QStringList &fields);
    // The rows of a log file's bytes, each as its fields, undoing csvLine (the quoting, not
    // the apostrophe before a formula-like text, which is part of what the log holds). A line
    // a crash cut off and closed reads as the fields it has.
    static QList<QStringList> csvRows(const QByteArray &csv);

private:
    // Waits a bounded time for the log folder's lock file, creating the folder.
    bool lockFolder(QLockFile &lock) const;
    // Under both locks: ends the file at `path` on a whole line.
    bool closeCutOffLine(const QString &path);

    const QString m_dir;
    std::mutex m_mutex;
    // The file this process last left ending on a whole line, and its size then: only
    // what other stations appended since needs reading.
    QString m_wholePath;
    qint64 m_wholeSize = 0;
};
