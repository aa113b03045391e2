// The serial-number ledger on PostgreSQL.
#include "config/SerialLedger.h"


#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace {

const QString kDriver = QStringLiteral("QPSQL");
// Without it a vanished server could hold a download thread for minutes.
const QString kConnectTimeout = QStringLiteral("connect_timeout=5");
// Serialises table creation when several stations start against a new database at once.
constexpr qint64 kSchemaLockKey = 0x7461727365;

const QString kStateReserved = QStringLiteral("reserved");
const QString kStateUsed = QStringLiteral("used");

QString tableName(SerialKind kind)
{
    return kind == SerialKind::Mbsn ? QStringLiteral("tarsel_mbsn") : QStringLiteral("tarsel_psn");
}

const QString kRecordTable = QStringLiteral("tarsel_production");

// The production log's columns, as the record table names and types them.
QString recordColumn(const QString &logColumn)
{
    // "row" is an SQL key word.
    return logColumn == QLatin1String("row") ? QStringLiteral("port_row") : logColumn;
}

QString recordColumnType(const QString &logColumn)
{
    static const QStringList times{QStringLiteral("start_time"), QStringLiteral("end_time")};
    static const QStringList counts{QStringLiteral("row"), QStringLiteral("firmware_size"),
                                    QStringLiteral("update_size"), QStringLiteral("duration_ms"),
                                    QStringLiteral("payload_bytes")};
    if (times.contains(logColumn))
        return QStringLiteral("timestamptz");
    return counts.contains(logColumn) ? QStringLiteral("bigint") : QStringLiteral("text");
}

QString createRecordTable()
{
    QStringList columns{QStringLiteral("attempt uuid PRIMARY KEY")};
    for (const QString &column : ProductionRecord::columns())
        columns << recordColumn(column) + QLatin1Char(' ') + recordColumnType(column);
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(kRecordTable, columns.join(QStringLiteral(", ")));
}

// Inserts the record, or replaces the one of the same attempt.
bool storeRecord(QSqlQuery &q, const ProductionRecord &record)
{
    QStringList columns{QStringLiteral("attempt")};
    QStringList updates;
    for (const QString &column : ProductionRecord::columns()) {
        columns << recordColumn(column);
        updates << QStringLiteral("%1 = EXCLUDED.%1").arg(recordColumn(column));
    }
    q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (?%3) ON CONFLICT (attempt) DO UPDATE SET %4")
                  .arg(kRecordTable, columns.join(QStringLiteral(", ")),
                       QStringLiteral(", ?").repeated(columns.size() - 1), updates.join(QStringLiteral(", "))));
    q.addBindValue(record.attemptId);
    // The log's texts, bound as values; a field the attempt never reached is NULL.
    for (const QString &field : record.fields())
        q.addBindValue(field.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(field));
    return q.exec();
}

// libpq keywords a URI's query may carry besides those read into the address. Anything
// else (password, passfile pointing elsewhere, unknown words) is refused.
bool isPassedOption(const QString &key)
{
    static const QStringList keys{
        QStringLiteral("sslmode"),      QStringLiteral("sslcert"),
        QStringLiteral("sslkey"),       QStringLiteral("sslrootcert"),
        QStringLiteral("application_name"), QStringLiteral("service"),
        QStringLiteral("target_session_attrs"), QStringLiteral("connect_timeout"),
    };
    return keys.contains(key);
}

// A value goes into a libpq keyword list unquoted: it must not be able to add a keyword.
bool isPlainValue(const QString &value)
{
    return std::none_of(value.cbegin(), value.cend(), [](QChar c) {
        return c.isSpace() || c == QLatin1Char('\'') || c == QLatin1Char('\\')
               || c == QLatin1Char(';') || c == QLatin1Char('=');
    });
}

std::atomic<int> g_ledgerCount{0};

} // namespace

// One thread's connection: removed from Qt SQL's registry when its thread ends.
struct PostgresLedger::Connection {
    QString name;
    QSqlDatabase db;
    ~Connection()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
};

QString PostgresLedger::parseAddress(const QString &uri, LedgerAddress &address)
{
    // By hand rather than through QUrl: libpq's URIs may list several hosts
    // (postgresql://primary,standby/db), which no URL parser takes.
    static const QRegularExpression form(QStringLiteral(
        "^postgres(?:ql)?://(?:([^@/?#]*)@)?([^/?#]*)(?:/([^?#]*))?(?:\\?([^#]*))?$"));
    const QRegularExpressionMatch parts = form.match(uri);
    if (!parts.hasMatch())
        return tr("The serial-number database address %1 is not a postgresql:// URI.").arg(shownAddress(uri));
    const QString userInfo = parts.captured(1);
    const QUrlQuery query(parts.captured(4));
    if (userInfo.contains(QLatin1Char(':')) || query.hasQueryItem(QStringLiteral("password")))
        return tr("The serial-number database address must not hold a password: put it in "
                  "~/.pgpass (or the file PGPASSFILE names) on this station.");

    address = {};
    address.user = QUrl::fromPercentEncoding(userInfo.toUtf8());
    address.database = QUrl::fromPercentEncoding(parts.captured(3).toUtf8());
    QStringList hosts;
    QStringList ports;
    bool anyPort = false;
    const QString hostList = parts.captured(2);
    for (const QString &item : hostList.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
        // host, host:port, [v6 address] or [v6 address]:port
        const qsizetype close = item.startsWith(QLatin1Char('[')) ? item.indexOf(QLatin1Char(']')) : -1;
        const qsizetype colon = item.indexOf(QLatin1Char(':'), close < 0 ? 0 : close);
        const QString host = colon < 0 ? item : item.left(colon);
        const QString port = colon < 0 ? QString() : item.mid(colon + 1);
        hosts << QUrl::fromPercentEncoding((close < 0 ? host : host.mid(1, close - 1)).toUtf8());
        ports << port;
        anyPort = anyPort || !port.isEmpty();
    }
    if (!hostList.isEmpty())
        address.host = hosts.join(QLatin1Char(','));
    QStringList options{kConnectTimeout};
    if (anyPort)
        options.append(QStringLiteral("port=") + ports.join(QLatin1Char(',')));
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host"))
            address.host = value;
        else if (key == QLatin1String("dbname"))
            address.database = value;
        else if (key == QLatin1String("user"))
            address.user = value;
        else if ((isPassedOption(key) || key == QLatin1String("port")) && isPlainValue(value))
            options.append(key + QLatin1Char('=') + value);
        else
            return tr("The serial-number database address %1 has a parameter this tool does not "
                      "pass on: %2.")
                .arg(shownAddress(uri), key);
    }
    static const QRegularExpression portList(QStringLiteral("^[0-9,]*$"));
    for (const QString &option : std::as_const(options)) {
        if (option.startsWith(QLatin1String("port=")) && !portList.match(option.mid(5)).hasMatch())
            return tr("The serial-number database address %1 has a parameter this tool does not "
                      "pass on: %2.")
                .arg(shownAddress(uri), QStringLiteral("port"));
    }
    address.options = options.join(QLatin1Char(';'));
    return {};
}

QString PostgresLedger::shownAddress(const QString &uri)
{
    static const QRegularExpression userPassword(QStringLiteral("(://[^:/?#@]*):[^/?#@]*@"));
    static const QRegularExpression passwordParameter(QStringLiteral("([?&]password=)[^&#]*"));
    QString shown = uri;
    shown.replace(userPassword, QStringLiteral("\\1:***@"));
    shown.replace(passwordParameter, QStringLiteral("\\1***"));
    return shown;
}

PostgresLedger::PostgresLedger(const QString &uri, const QString &station)
    : m_uri(uri)
    , m_station(station.isEmpty() ? QSysInfo::machineHostName() : station)
    , m_namePrefix(QStringLiteral("tarsel-ledger-%1-").arg(g_ledgerCount.fetch_add(1)))
{
    m_addressRefusal = parseAddress(uri, m_address);
}

PostgresLedger::~PostgresLedger()
{
    // Download threads have ended and dropped their connections; this one is the owner's.
    m_connections.setLocalData(nullptr);
}

QString PostgresLedger::lastError() const
{
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

QString PostgresLedger::unusableText() const
{
    return tr("The serial-number database %1 cannot be used: %2").arg(shownAddress(m_uri), lastError());
}


SerialLedger::Outcome PostgresLedger::lost(const QString &reason)
{
    {
        std::lock_guard lock(m_errorMutex);
        m_lastError = reason;
    }
    m_connections.setLocalData(nullptr);
    return Outcome::Unreachable;
}

QSqlDatabase *PostgresLedger::connection()
{
    if (!m_addressRefusal.isEmpty()) {
        lost(m_addressRefusal);
        return nullptr;
    }
    if (Connection *held = m_connections.localData(); held && held->db.isOpen())
        return &held->db;

    static std::atomic<int> serial{0};
    auto *fresh = new Connection;
    fresh->name = m_namePrefix + QString::number(serial.fetch_add(1));
    fresh->db = QSqlDatabase::addDatabase(kDriver, fresh->name);
    fresh->db.setHostName(m_address.host);
    fresh->db.setDatabaseName(m_address.database);
    fresh->db.setUserName(m_address.user);
    fresh->db.setConnectOptions(m_address.options);
    m_connections.setLocalData(fresh);
    if (!fresh->db.open()) {
        lost(fresh->db.lastError().text());
        return nullptr;
    }
    return &fresh->db;
}

bool PostgresLedger::open()
{
    QSqlDatabase *db = connection();
    if (!db)
        return false;

    QSqlQuery q(*db);
    auto run = [&q](const QString &sql) { return q.exec(sql); };
    if (!db->transaction()) {
        lost(db->lastError().text());
        return false;
    }
    const QString create = QStringLiteral(
        "CREATE TABLE IF NOT EXISTS %1 ("
        " sn text PRIMARY KEY,"
        " state text NOT NULL CHECK (state IN ('reserved', 'used')),"
        " station text NOT NULL,"
        " port_row integer,"
        " reserved_at timestamptz NOT NULL DEFAULT now(),"
        " used_at timestamptz,"
        " uid text)");
    // The notices of CREATE ... IF NOT EXISTS on every start are no news.
    bool ok = run(QStringLiteral("SET LOCAL client_min_messages = warning"))
              && run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey))
              && run(QStringLiteral("CREATE TABLE IF NOT EXISTS tarsel_ledger_schema (version integer NOT NULL)"))
              && run(QStringLiteral("SELECT coalesce(max(version), 0) FROM tarsel_ledger_schema"))
              && q.next();
    const int version = ok ? q.value(0).toInt() : 0;
    if (ok && version > kSchemaVersion) {
        db->rollback();
        std::lock_guard lock(m_errorMutex);
        m_lastError = tr("The database holds a newer ledger (version %1) than this tool knows (%2).")
                          .arg(version)
                          .arg(kSchemaVersion);
        return false;
    }
    ok = ok
         && (version == kSchemaVersion
             || run(QStringLiteral("INSERT INTO tarsel_ledger_schema VALUES (%1)").arg(kSchemaVersion)))
         && run(create.arg(tableName(SerialKind::Mbsn))) && run(create.arg(tableName(SerialKind::Psn)))
         && run(createRecordTable());
    // A reservation this station left behind belongs to a number that may be in a device
    // (the tool stopped between programming and marking): it stays out of every pool.
    for (SerialKind kind : {SerialKind::Mbsn, SerialKind::Psn}) {
        if (!ok)
            break;
        q.prepare(QStringLiteral("UPDATE %1 SET state = 'used', used_at = now() "
                                 "WHERE station = ? AND state = 'reserved'")
                      .arg(tableName(kind)));
        q.addBindValue(m_station);
        ok = q.exec();
    }
    if (!ok || !db->commit()) {
        const QString reason = q.lastError().isValid() ? q.lastError().text() : db->lastError().text();
        db->rollback();
        lost(reason);
        return false;
    }
    return true;
}

QHash<QString, int> PostgresLedger::counts(SerialKind kind)
{
    QHash<QString, int> result;
    QSqlDatabase *db = connection();
    if (!db)
        return result;
    QSqlQuery q(*db);
    if (!q.exec(QStringLiteral("SELECT state, count(*) FROM %1 GROUP BY state").arg(tableName(kind)))) {
        lost(q.lastError().text());
        return {};
    }
    result.insert(kStateReserved, 0);
    result.insert(kStateUsed, 0);
    while (q.next())
        result.insert(q.value(0).toString(), q.value(1).toInt());
    return result;
}

SerialLedger::Outcome PostgresLedger::reserve(SerialKind kind, const QString &sn, int row)
{
    QSqlDatabase *db = connection();
    if (!db)
        return Outcome::Unreachable;
    // The primary key decides: a number any station holds inserts nothing.
    QSqlQuery q(*db);
    q.prepare(QStringLiteral("INSERT INTO %1 (sn, state, station, port_row) VALUES (?, 'reserved', ?, ?) "
                             "ON CONFLICT (sn) DO NOTHING")
                  .arg(tableName(kind)));
    q.addBindValue(sn);
    q.addBindValue(m_station);
    q.addBindValue(row >= 0 ? QVariant(row + 1) : QVariant(QMetaType::fromType<int>()));
    if (!q.exec())
        return lost(q.lastError().text());
    return q.numRowsAffected() == 1 ? Outcome::Done : Outcome::Held;
}

SerialLedger::Outcome PostgresLedger::markUsed(SerialKind kind, const QString &sn,
                                               std::optional<uint32_t> uid,
                                               const ProductionRecord *record)
{
    QSqlDatabase *db = connection();
    if (!db)
        return Outcome::Unreachable;
    const QVariant uidValue = uid ? QVariant(QStringLiteral("%1").arg(*uid, 8, 16, QLatin1Char('0')))
                                  : QVariant(QMetaType::fromType<QString>());
    if (!db->transaction())
        return lost(db->lastError().text());
    // This station's reservation becomes the device's number; should the reservation be
    // gone, the number is recorded anew unless another station holds it.
    QSqlQuery q(*db);
    q.prepare(QStringLiteral("INSERT INTO %1 (sn, state, station, used_at, uid) "
                             "VALUES (?, 'used', ?, now(), ?) "
                             "ON CONFLICT (sn) DO UPDATE SET state = 'used', used_at = now(), uid = EXCLUDED.uid "
                             "WHERE %1.station = EXCLUDED.station AND %1.state = 'reserved'")
                  .arg(tableName(kind)));
    q.addBindValue(sn);
    q.addBindValue(m_station);
    q.addBindValue(uidValue);
    if (!q.exec()) {
        const QString reason = q.lastError().text();
        db->rollback();
        return lost(reason);
    }
    if (q.numRowsAffected() != 1) {
        db->rollback();
        return Outcome::Held;
    }
    if (record && !storeRecord(q, *record)) {
        const QString reason = q.lastError().text();
        db->rollback();
        return lost(reason);
    }
    if (!db->commit()) {
        const QString reason = db->lastError().text();
        db->rollback();
        return lost(reason);
    }
    return Outcome::Done;
}

void PostgresLedger::release(SerialKind kind, const QString &sn)
{
    QSqlDatabase *db = connection();
    if (!db)
        return;
    QSqlQuery q(*db);
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE sn = ? AND station = ? AND state = 'reserved'")
                  .arg(tableName(kind)));
    q.addBindValue(sn);
    q.addBindValue(m_station);
    // Should it fail, the reservation is settled as used at this station's next start.
    if (!q.exec())
        lost(q.lastError().text());
}

SerialLedger::Outcome PostgresLedger::record(const ProductionRecord &record)
{
    QSqlDatabase *db = connection();
    if (!db)
        return Outcome::Unreachable;
    QSqlQuery q(*db);
    return storeRecord(q, record) ? Outcome::Done : lost(q.lastError().text());
}

std::optional<QSet<QString>> PostgresLedger::held(SerialKind kind, int length)
{
    QSqlDatabase *db = connection();
    if (!db)
        return std::nullopt;
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT sn FROM %1 WHERE length(sn) = ?").arg(tableName(kind)));
    q.addBindValue(length);
    if (!q.exec()) {
        lost(q.lastError().text());
        return std::nullopt;
    }
    QSet<QString> numbers;
    while (q.next())
        numbers.insert(q.value(0).toString());
    return numbers;
}
