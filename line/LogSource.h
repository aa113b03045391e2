// The line view's data from stations' production-log folders, for a line without a
// ledger: the records as the logs hold them, each row's state taken from its last record
// and a station's liveness from the age of its last record.
#pragma once

#include "line/LineData.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>

class LogSource : public LineSource {
    Q_DECLARE_TR_FUNCTIONS(LogSource)
public:
    // folders: application directories or their log folders.
    explicit LogSource(const QStringList &folders);

    std::optional<LineNow> now(const LinePeriod &today) override;
    std::optional<LineYield> yield(const LinePeriod &period) override;
    std::optional<QList<QStringList>> records(const RecordFilter &filter, qsizetype limit) override;
    QString lastError() const override { return m_lastError; }

private:
    struct Record {
        QStringList fields;  // in the current column order
        QDateTime end;
    };
    struct LogFile {
        qint64 size = -1;
        QDateTime modified;
        QList<Record> records;
    };
    // Reads the files that changed since the last request; false when a folder is gone.
    bool refresh();
    // Every record, newest first.
    const QList<Record> &all() const { return m_all; }

    const QStringList m_folders;
    QHash<QString, LogFile> m_files;
    QList<Record> m_all;
    QString m_lastError;
};
