// One device attempt as the production log keeps it: when, where, which device, which
// serial numbers and job files, and how it ended. A plain value: the download threads fill
// it, the log writes it, the window counts it and the headless runner prints it.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// A job file as it was loaded: its name without the folder, size and SHA-256 of its bytes
// (lower-case hex). An empty name means no such file in the job.
struct JobFileFacts {
    QString name;
    qint64 size = 0;
    QString sha256;
};

// Reads `path` once and returns its facts; an unreadable file gives its name only.
JobFileFacts jobFileFacts(const QString &path);

struct ProductionRecord {
    enum class Result { Finished, Failed, Stopped };

    // Names the attempt where it is kept beyond the log (the shared ledger's record table),
    // so that a later outcome of the same attempt replaces the earlier one. Not a log column.
    QString attemptId;
    QDateTime startTime;
    QDateTime endTime;
    QString station;
    QString mode;   // "serial" or "usb"
    int row = 0;    // 1 ... 16, as the window numbers its rows
    QString port;   // "COMn" or the USB device's bus and port path
    std::optional<uint32_t> chipId;
    QString chipFamily;
    std::optional<uint32_t> encryptedUid;
    QString mbsn;   // only numbers the device was given and that are marked used
    QString psn;
    JobFileFacts firmware;
    JobFileFacts update;
    Result result = Result::Failed;
    QString statusText;
    qint64 durationMs = 0;
    qint64 payloadBytes = 0;
    // Repeats the attempt needed on its line: reads resent, buffers written again and
    // sequences started again. The last column, so that older readers keep theirs.
    int retries = 0;

    // Column names of the log's header row, in field order.
    static QStringList columns();
    // The fields as texts, in column order.
    QStringList fields() const;
    // The same facts keyed by the column names; numbers stay numbers.
    QJsonObject toJson() const;
};
Q_DECLARE_METATYPE(ProductionRecord)

QString productionResultName(ProductionRecord::Result result);
