// What the line view shows, independent of where it comes from (the ledger or the stations'
// production logs), and the interface of those two sources.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A half-open period [from, to).
struct LinePeriod {
    QDateTime from;
    QDateTime to;
};

// One port row now, as the station's window shows it.
struct RowNow {
    int row = 0;  // 1 ... 16
    QString port;
    int code = 0;  // a StatusCode value
    QString text;
    int progress = 0;
    // The device's time: running since deviceStart, or deviceStart ... deviceEnd.
    QDateTime deviceStart;
    QDateTime deviceEnd;
};

struct StationNow {
    QString station;
    // How long ago the station last showed it was alive; nullopt when it never did.
    std::optional<qint64> silentMs;
    QList<RowNow> rows;
    int finishedToday = 0;
    int failedToday = 0;
};

struct LineNow {
    QDateTime at;  // the source's clock, against which the devices' times run
    QList<StationNow> stations;
};

struct YieldCounts {
    QString station;
    int row = 0;  // 0 for a station's total
    qint64 finished = 0;
    qint64 failed = 0;
    // Over the finished devices.
    double meanCycleMs = 0;
};

struct CauseCount {
    QString text;
    qint64 count = 0;
};

struct HourCounts {
    QDateTime hour;
    qint64 finished = 0;
    qint64 failed = 0;
};

struct LineYield {
    QList<YieldCounts> ports;  // per station and row, ordered so
    QList<CauseCount> causes;  // most frequent first
    QList<HourCounts> perHour; // in time order, hours without devices left out
};

// Which records a trace or an export takes; every criterion given must hold.
struct RecordFilter {
    std::optional<LinePeriod> period;
    QString station;
    int row = 0;  // 0: any
    QString mbsn;
    QString psn;
    QString encryptedUid;  // as the log writes it: 0x and eight upper-case hex digits
};

// A record's field by its column name; the fields in the production log's current order.
QString recordField(const QStringList &fields, const char *column);

class LineSource {
public:
    virtual ~LineSource() = default;
    // Each returns nullopt when the source cannot be read, with the reason in lastError().
    // today: the local day, for the stations' finished and failed counts.
    virtual std::optional<LineNow> now(const LinePeriod &today) = 0;
    virtual std::optional<LineYield> yield(const LinePeriod &period) = 0;
    // The records as the production log's fields, newest first, at most `limit` of them.
    virtual std::optional<QList<QStringList>> records(const RecordFilter &filter, qsizetype limit) = 0;
    virtual QString lastError() const = 0;
};
