// The line view's ledger queries. Every value from a request is bound, never written into
// the statement; each statement is answered from an index of the record table (see the
// ledger's schema): the period's counts from the end-time index alone, a number's
// attempts from its own index, a row's attempts from the station-row-time index.
#include "line/LedgerSource.h"

#include "config/ProductionRecord.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <map>

namespace {

// Seconds the line view gives the server for one statement before it answers the browser
// with the failure.
constexpr int kStatementTimeoutMs = 5000;
// Failure causes a yield page lists; the rest are few and scattered.
constexpr int kCauseLimit = 20;

QString recordColumn(const QString &logColumn)
{
    return logColumn == QLatin1String("row") ? QStringLiteral("port_row") : logColumn;
}

// A value as the production log writes it.
QString logText(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime local = value.toDateTime().toLocalTime();
        return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    }
    return value.toString();
}

} // namespace

LedgerSource::LedgerSource(const QString &uri, QString *refusal)
    : m_connectionName(QStringLiteral("tarsel-line"))
{
    *refusal = PostgresLedger::parseAddress(uri, m_address);
}

LedgerSource::~LedgerSource()
{
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase *LedgerSource::connection()
{
    if (m_db.isOpen())
        return &m_db;
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_db = m_address.addDatabase(m_connectionName);
    if (!m_db.open()) {
        m_lastError = m_db.lastError().text();
        return nullptr;
    }
    // Only reads, whatever the role may do; and no page waits on the server for long.
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SET default_transaction_read_only = on"))
        || !q.exec(QStringLiteral("SET statement_timeout = %1").arg(kStatementTimeoutMs))) {
        m_lastError = q.lastError().text();
        m_db.close();
        return nullptr;
    }
    return &m_db;
}

std::optional<QSqlQuery> LedgerSource::query()
{
    QSqlDatabase *db = connection();
    if (!db)
        return std::nullopt;
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    return q;
}

bool LedgerSource::run(QSqlQuery &q)
{
    if (q.exec())
        return true;
    m_lastError = q.lastError().text();
    if (q.lastError().type() == QSqlError::ConnectionError)
        m_db.close();
    return false;
}

std::optional<LineNow> LedgerSource::now(const LinePeriod &today)
{
    std::optional<QSqlQuery> asked = query();
    if (!asked)
        return std::nullopt;
    QSqlQuery &q = *asked;
    LineNow line;
    std::map<QString, StationNow> stations;
    const auto station = [&stations](const QString &name) -> StationNow & {
        StationNow &entry = stations[name];
        entry.station = name;
        return entry;
    };
    q.prepare(QStringLiteral("SELECT station, (extract(epoch FROM now() - beat_at) * 1000)::bigint FROM %1")
                  .arg(PostgresLedger::kHeartbeatTable));
    if (!run(q))
        return std::nullopt;
    while (q.next())
        station(q.value(0).toString()).silentMs = q.value(1).toLongLong();
    q.prepare(QStringLiteral("SELECT station, port_row, port, code, status_text, progress, device_start, "
                             "device_end FROM %1 ORDER BY station, port_row")
                  .arg(PostgresLedger::kPortStateTable));
    if (!run(q))
        return std::nullopt;
    while (q.next()) {
        RowNow row;
        row.row = q.value(1).toInt();
        row.port = q.value(2).toString();
        row.code = q.value(3).toInt();
        row.text = q.value(4).toString();
        row.progress = q.value(5).toInt();
        row.deviceStart = q.value(6).toDateTime();
        row.deviceEnd = q.value(7).toDateTime();
        station(q.value(0).toString()).rows << row;
    }
    // Index only: the end-time index holds station and result.
    q.prepare(QStringLiteral("SELECT station, count(*) FILTER (WHERE result = 'finished'), "
                             "count(*) FILTER (WHERE result = 'failed') FROM %1 "
                             "WHERE end_time >= ? AND end_time < ? GROUP BY station")
                  .arg(PostgresLedger::kRecordTableName));
    q.addBindValue(today.from);
    q.addBindValue(today.to);
    if (!run(q))
        return std::nullopt;
    while (q.next()) {
        StationNow &entry = station(q.value(0).toString());
        entry.finishedToday = q.value(1).toInt();
        entry.failedToday = q.value(2).toInt();
    }
    q.prepare(QStringLiteral("SELECT now()"));
    if (!run(q) || !q.next())
        return std::nullopt;
    line.at = q.value(0).toDateTime();
    for (auto &[name, entry] : stations)
        line.stations << entry;
    return line;
}

std::optional<LineYield> LedgerSource::yield(const LinePeriod &period)
{
    std::optional<QSqlQuery> asked = query();
    if (!asked)
        return std::nullopt;
    QSqlQuery &q = *asked;
    LineYield result;
    // Each from the end-time index alone (it holds every column they read), which the
    // server may scan in parallel; one statement with grouping sets would sort instead.
    q.prepare(QStringLiteral("SELECT station, port_row, count(*) FILTER (WHERE result = 'finished'), "
                             "count(*) FILTER (WHERE result = 'failed'), "
                             "coalesce(avg(duration_ms) FILTER (WHERE result = 'finished'), 0) FROM %1 "
                             "WHERE end_time >= ? AND end_time < ? GROUP BY station, port_row "
                             "ORDER BY station, port_row")
                  .arg(PostgresLedger::kRecordTableName));
    q.addBindValue(period.from);
    q.addBindValue(period.to);
    if (!run(q))
        return std::nullopt;
    while (q.next())
        result.ports << YieldCounts{q.value(0).toString(), q.value(1).toInt(), q.value(2).toLongLong(),
                                    q.value(3).toLongLong(), q.value(4).toDouble()};
    // Hours in UTC, so that they are the viewer's whatever the server's time zone (every
    // zone's hours start on a UTC hour but a few).
    q.prepare(QStringLiteral("SELECT extract(epoch FROM hour)::bigint, finished, failed FROM ("
                             "SELECT date_trunc('hour', end_time AT TIME ZONE 'UTC') AS hour, "
                             "count(*) FILTER (WHERE result = 'finished') AS finished, "
                             "count(*) FILTER (WHERE result = 'failed') AS failed FROM %1 "
                             "WHERE end_time >= ? AND end_time < ? GROUP BY 1) AS hours ORDER BY 1")
                  .arg(PostgresLedger::kRecordTableName));
    q.addBindValue(period.from);
    q.addBindValue(period.to);
    if (!run(q))
        return std::nullopt;
    while (q.next())
        result.perHour << HourCounts{QDateTime::fromSecsSinceEpoch(q.value(0).toLongLong()), q.value(1).toLongLong(),
                                     q.value(2).toLongLong()};
    q.prepare(QStringLiteral("SELECT status_text, count(*) FROM %1 WHERE end_time >= ? AND end_time < ? "
                             "AND result = 'failed' GROUP BY status_text ORDER BY 2 DESC, 1 LIMIT %2")
                  .arg(PostgresLedger::kRecordTableName)
                  .arg(kCauseLimit));
    q.addBindValue(period.from);
    q.addBindValue(period.to);
    if (!run(q))
        return std::nullopt;
    while (q.next())
        result.causes << CauseCount{q.value(0).toString(), q.value(1).toLongLong()};
    return result;
}

std::optional<QList<QStringList>> LedgerSource::records(const RecordFilter &filter, qsizetype limit)
{
    std::optional<QSqlQuery> asked = query();
    if (!asked)
        return std::nullopt;
    QSqlQuery &q = *asked;
    // Which criteria take part decides the statement's shape; their values are bound.
    QStringList where;
    QVariantList values;
    const auto criterion = [&where, &values](const char *clause, const QVariant &value) {
        where << QLatin1String(clause);
        values << value;
    };
    if (!filter.mbsn.isEmpty())
        criterion("mbsn = ?", filter.mbsn);
    if (!filter.psn.isEmpty())
        criterion("psn = ?", filter.psn);
    if (!filter.encryptedUid.isEmpty())
        criterion("encrypted_uid = ?", filter.encryptedUid);
    if (!filter.station.isEmpty())
        criterion("station = ?", filter.station);
    if (filter.row > 0)
        criterion("port_row = ?", filter.row);
    if (filter.period) {
        criterion("end_time >= ?", filter.period->from);
        criterion("end_time < ?", filter.period->to);
    }
    QStringList columns;
    for (const QString &column : ProductionRecord::columns())
        columns << recordColumn(column);
    q.prepare(QStringLiteral("SELECT %1 FROM %2%3 ORDER BY end_time DESC LIMIT %4")
                  .arg(columns.join(QStringLiteral(", ")), PostgresLedger::kRecordTableName,
                       where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")))
                  .arg(limit));
    for (const QVariant &value : std::as_const(values))
        q.addBindValue(value);
    if (!run(q))
        return std::nullopt;
    QList<QStringList> rows;
    while (q.next()) {
        QStringList fields;
        for (int i = 0; i < columns.size(); ++i)
            fields << logText(q.value(i));
        rows << fields;
    }
    return rows;
}
