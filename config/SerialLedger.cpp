// The serial-number ledger on PostgreSQL.
#include "config/SerialLedger.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <type_traits>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

using namespace std::chrono_literals;

const QString kDriver = QStringLiteral("QPSQL");
// Without it a vanished server could hold a download thread for minutes.
// A dead peer or network is noticed by the kernel within seconds, not hours. The address
// may set other values.
const QList<std::pair<QString, QString>> kDefaultOptions{
    {QStringLiteral("connect_timeout"), QStringLiteral("5")},
    {QStringLiteral("keepalives"), QStringLiteral("1")},
    {QStringLiteral("keepalives_idle"), QStringLiteral("5")},
    {QStringLiteral("keepalives_interval"), QStringLiteral("2")},
    {QStringLiteral("keepalives_count"), QStringLiteral("3")},
    {QStringLiteral("tcp_user_timeout"), QStringLiteral("10000")},
};

// What libpq reads from an address: keyword -> value, for the keywords it sets; nullopt
// when libpq cannot read it.
std::optional<QList<std::pair<QString, QString>>> libpqOptions(const QString &address)
{
    char *error = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(address.toUtf8().constData(), &error);
    // The reason may quote the address, a password with it: never shown.
    PQfreemem(error);
    if (!parsed)
        return std::nullopt;
    QList<std::pair<QString, QString>> options;
    for (const PQconninfoOption *option = parsed; option->keyword; ++option) {
        if (option->val)
            options.append({QString::fromUtf8(option->keyword), QString::fromUtf8(option->val)});
    }
    PQconninfoFree(parsed);
    return options;
}

const QString kPasswordKeyword = QStringLiteral("password");
// What the server gives one statement, one lock wait and a transaction left idle (a
// station whose network died mid-mark must not hold row locks for hours).
constexpr int kStatementTimeoutMs = 8000;
constexpr int kLockTimeoutMs = 3000;
constexpr int kIdleTransactionTimeoutMs = 30000;
// The longest a caller waits on one exchange whatever the server or the network does
// (a server that accepts bytes and never answers defeats every timeout above): then the
// connection is cut and the exchange fails.
constexpr auto kExchangeLimit = 10s;
// Start-up asks about every candidate of the pools and settles reservations, which takes
// longer on a large ledger.
constexpr auto kStartupExchangeLimit = 60s;
// A lease given back as the station closes waits no longer than this: a close must not
// hang on the server, and a lease not given back is merely burned at the next start.
constexpr auto kReleaseExchangeLimit = 2s;
// Candidates asked about in one statement.
constexpr qsizetype kHeldBatch = 10000;
// Serialises table creation when several stations start against a new database at once.
constexpr qint64 kSchemaLockKey = 0x7461727365;
// The advisory lock class under which a process holds its station's name.
constexpr int kStationLockClass = 0x74727374;

const QString kStateReserved = QStringLiteral("reserved");
const QString kStateUsed = QStringLiteral("used");

QString tableName(SerialKind kind)
{
    return kind == SerialKind::Mbsn ? QStringLiteral("tarsel_mbsn") : QStringLiteral("tarsel_psn");
}

const QString kRecordTable = QStringLiteral("tarsel_production");
// Per pool, where the next block of its candidates starts.
const QString kCursorTable = QStringLiteral("tarsel_lease_cursor");
// Writing the rows' states waits no longer than this: it runs between the ports'
// exchanges, which must not wait long behind it.
constexpr auto kPublishExchangeLimit = 2s;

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
                                    QStringLiteral("payload_bytes"), QStringLiteral("retries")};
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
const QString &storeRecordSql()
{
    static const QString sql = [] {
        QStringList columns{QStringLiteral("attempt")};
        QStringList updates;
        for (const QString &column : ProductionRecord::columns()) {
            columns << recordColumn(column);
            updates << QStringLiteral("%1 = EXCLUDED.%1").arg(recordColumn(column));
        }
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (?%3) ON CONFLICT (attempt) DO UPDATE SET %4")
            .arg(kRecordTable, columns.join(QStringLiteral(", ")), QStringLiteral(", ?").repeated(columns.size() - 1),
                 updates.join(QStringLiteral(", ")));
    }();
    return sql;
}

void bindRecord(QSqlQuery &q, const QString &attemptId, const QStringList &fields)
{
    q.addBindValue(attemptId);
    // The log's texts, bound as values; a field the attempt never reached is NULL.
    for (const QString &field : fields)
        q.addBindValue(field.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(field));
}

bool storeRecord(QSqlQuery &q, const QString &attemptId, const QStringList &fields)
{
    bindRecord(q, attemptId, fields);
    return q.exec();
}

// Marks a device's numbers used and keeps its record in one statement, so one exchange:
// each number becomes used where this station reserved it (or where nobody holds it, or
// where this station marked it before for the same UID or its restart settled it), the
// record is stored, and unless every number was marked the statement fails with a
// division by zero, which undoes all of it.
QString markUsedSql(const QList<SerialKind> &kinds, bool withRecord)
{
    QStringList parts;
    QStringList counts;
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        parts << QStringLiteral("n%1 AS (INSERT INTO %2 (sn, state, station, used_at, uid) "
                                "VALUES (?, 'used', ?, now(), ?) "
                                "ON CONFLICT (sn) DO UPDATE SET state = 'used', used_at = now(), uid = EXCLUDED.uid "
                                "WHERE %2.station = EXCLUDED.station "
                                "AND (%2.state = 'reserved' OR %2.uid IS NULL OR %2.uid = EXCLUDED.uid) RETURNING 1)")
                     .arg(i)
                     .arg(tableName(kinds[i]));
        counts << QStringLiteral("(SELECT count(*) FROM n%1)").arg(i);
    }
    if (withRecord)
        parts << QStringLiteral("record AS (%1)").arg(storeRecordSql());
    const QString all = counts.isEmpty() ? QStringLiteral("0") : counts.join(QStringLiteral(" + "));
    return QStringLiteral("WITH %1 SELECT 1 / (%2 = %3)::int").arg(parts.join(QStringLiteral(", ")), all).arg(kinds.size());
}

// What PostgreSQL reports for the division above.
const QString kDivisionByZero = QStringLiteral("22012");

// A PostgreSQL array literal of texts, each element quoted: bound as one value.
QString textArray(const QStringList &texts)
{
    QStringList elements;
    elements.reserve(texts.size());
    for (QString text : texts) {
        text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        elements << QLatin1Char('"') + text + QLatin1Char('"');
    }
    return QLatin1Char('{') + elements.join(QLatin1Char(',')) + QLatin1Char('}');
}

// A PostgreSQL array literal of possibly missing values (NULL), each present one quoted.
QString nullableArray(const QStringList &values)
{
    QStringList elements;
    for (const QString &value : values)
        elements << (value.isNull() ? QStringLiteral("NULL") : textArray({value}).mid(1).chopped(1));
    return QLatin1Char('{') + elements.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

std::atomic<int> g_ledgerCount{0};

int socketOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The driver names the type by libpq's struct tag.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return -1;
    PGconn *conn = *static_cast<PGconn *const *>(handle.constData());
    return conn ? PQsocket(conn) : -1;
}

void cutSocket(int fd)
{
#if defined(Q_OS_WIN)
    ::shutdown(SOCKET(fd), SD_BOTH);
#else
    ::shutdown(fd, SHUT_RDWR);
#endif
}

} // namespace

const QString PostgresLedger::kPortStateTable = QStringLiteral("tarsel_port_state");
const QString PostgresLedger::kHeartbeatTable = QStringLiteral("tarsel_station_heartbeat");
const QString PostgresLedger::kRecordTableName = kRecordTable;

// Bounds the exchanges of every thread: one that outlives its limit has its socket shut
// down, which makes libpq's blocked call return with the connection lost. A socket is
// only ever cut while its exchange is registered, that is while libpq still owns it.
class PostgresLedger::Watchdog {
public:
    Watchdog()
        : m_thread([this] { run(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // 0 when the ledger is closing: the exchange must not start, unless it is one of the
    // close's own.
    quint64 enter(int fd, std::chrono::milliseconds limit, bool evenClosing)
    {
        std::lock_guard lock(m_mutex);
        if (m_aborted && !evenClosing)
            return 0;
        const quint64 ticket = m_nextTicket++;
        m_exchanges.emplace(ticket, Entry{fd, std::chrono::steady_clock::now() + limit});
        m_wake.notify_all();
        return ticket;
    }
    void leave(quint64 ticket)
    {
        std::lock_guard lock(m_mutex);
        m_exchanges.erase(ticket);
    }
    void abortAll()
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
        for (auto &[ticket, entry] : m_exchanges)
            cut(entry);
    }
    bool aborted() const
    {
        std::lock_guard lock(m_mutex);
        return m_aborted;
    }

private:
    struct Entry {
        int fd;
        std::chrono::steady_clock::time_point deadline;
        bool cut = false;
    };
    static void cut(Entry &entry)
    {
        if (!entry.cut && entry.fd >= 0)
            cutSocket(entry.fd);
        entry.cut = true;
    }
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            const auto now = std::chrono::steady_clock::now();
            auto next = std::chrono::steady_clock::time_point::max();
            for (auto &[ticket, entry] : m_exchanges) {
                if (entry.deadline <= now)
                    cut(entry);
                else
                    next = std::min(next, entry.deadline);
            }
            if (next == std::chrono::steady_clock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, next);
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<quint64, Entry> m_exchanges;
    quint64 m_nextTicket = 1;
    bool m_quit = false;
    bool m_aborted = false;
    std::thread m_thread;
};

// One exchange with the server on a connection, bounded by the watchdog for its scope.
class PostgresLedger::Exchange {
public:
    enum Closing { RefusedClosing, EvenClosing };
    Exchange(Watchdog &watchdog, const QSqlDatabase &db, std::chrono::milliseconds limit = kExchangeLimit,
             Closing closing = RefusedClosing)
        : m_watchdog(watchdog)
        , m_ticket(watchdog.enter(socketOf(db), limit, closing == EvenClosing))
    {
    }
    ~Exchange()
    {
        if (m_ticket)
            m_watchdog.leave(m_ticket);
    }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;
    // False when the ledger is closing.
    explicit operator bool() const { return m_ticket != 0; }

private:
    Watchdog &m_watchdog;
    const quint64 m_ticket;
};

// The station's connection: removed from Qt SQL's registry with it, on the server's thread.
struct PostgresLedger::Connection {
    QString name;
    QSqlDatabase db;
    // An exchange failed on it: the next call replaces it.
    bool broken = false;
    // The statements of the download threads' exchanges, prepared once: each use is then
    // one round trip, not a prepare, an execution and a release.
    std::map<QString, std::unique_ptr<QSqlQuery>> statements;
    // The rows' states and the heartbeat; apart from the statements above, since its
    // failure never counts as the ledger lost.
    std::unique_ptr<QSqlQuery> publishing;
    ~Connection()
    {
        publishing.reset();
        statements.clear();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
};

// The one thread that speaks to the server for the whole station, on one connection
// however many ports ask; tasks run in the order they were handed in.
class PostgresLedger::Server {
public:
    // atEnd runs on the thread as it ends: what the thread made is dropped there.
    explicit Server(std::function<void()> atEnd)
        : m_atEnd(std::move(atEnd))
        , m_thread([this] { run(); })
    {
    }
    ~Server()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back({std::move(task), std::chrono::steady_clock::now()});
        }
        m_wake.notify_all();
    }
    bool onThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // When the running task was handed in; the server's thread only.
    std::chrono::steady_clock::time_point queuedAt() const { return m_queuedAt; }

private:
    struct Task {
        std::function<void()> work;
        std::chrono::steady_clock::time_point queued;
    };
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || !m_tasks.empty(); });
            // Tasks handed in before the close still run: their callers wait for them.
            if (m_tasks.empty())
                break;
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_queuedAt = task.queued;
            lock.unlock();
            task.work();
            lock.lock();
        }
        lock.unlock();
        m_atEnd();
    }

    const std::function<void()> m_atEnd;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_quit = false;
    std::chrono::steady_clock::time_point m_queuedAt;
    std::thread m_thread;
};

template <typename Work>
auto PostgresLedger::served(Work &&work)
{
    if (m_server->onThread())
        return work();
    using Result = std::invoke_result_t<Work>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
    std::future<Result> result = task->get_future();
    m_server->post([task] { (*task)(); });
    return result.get();
}

QString LedgerAddress::driverOptions() const
{
    QStringList words;
    for (const auto &[key, value] : options) {
        QString quoted = value;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
        words << QStringLiteral("%1='%2'").arg(key, quoted);
    }
    return words.join(QLatin1Char(';'));
}

QSqlDatabase LedgerAddress::addDatabase(const QString &name) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, name);
    db.setHostName(host);
    db.setDatabaseName(database);
    db.setUserName(user);
    db.setConnectOptions(driverOptions());
    return db;
}

QString PostgresLedger::parseAddress(const QString &uri, LedgerAddress &address)
{
    const std::optional<QList<std::pair<QString, QString>>> parsed = libpqOptions(uri);
    if (!parsed)
        return tr("The serial-number database address %1 is not a PostgreSQL connection address (postgresql://... or key=value words).").arg(shownAddress(uri));
    address = {};
    QList<std::pair<QString, QString>> given;
    for (const auto &[key, value] : *parsed) {
        if (key == kPasswordKeyword)
            return tr("The serial-number database address must not hold a password: put it in "
                      "~/.pgpass (or the file PGPASSFILE names) on this station.");
        if (key == QLatin1String("host"))
            address.host = value;
        else if (key == QLatin1String("dbname"))
            address.database = value;
        else if (key == QLatin1String("user"))
            address.user = value;
        else
            given.append({key, value});
    }
    static const QRegularExpression portList(QStringLiteral("^[0-9,]*$"));
    for (const auto &[key, value] : std::as_const(given)) {
        // Qt's driver splits its options at ';', whatever the quoting.
        if (value.contains(QLatin1Char(';')) || (key == QLatin1String("port") && !portList.match(value).hasMatch()))
            return tr("The serial-number database address %1 has a parameter this tool does not "
                      "pass on: %2.")
                .arg(shownAddress(uri), key);
    }
    for (const auto &option : kDefaultOptions) {
        const bool set = std::any_of(given.cbegin(), given.cend(), [&option](const auto &g) { return g.first == option.first; });
        if (!set)
            address.options.append(option);
    }
    address.options += given;
    return {};
}

QString PostgresLedger::shownAddress(const QString &uri)
{
    const std::optional<QList<std::pair<QString, QString>>> parsed = libpqOptions(uri);
    if (!parsed) {
        // Unreadable: what may be a password (after the user name, any query value) masked.
        static const QRegularExpression userPassword(QStringLiteral("(://[^:/?#@]*):[^/?#]*@"));
        static const QRegularExpression queryValue(QStringLiteral("([?&][^=&#]*=)[^&#]*"));
        QString shown = uri;
        shown.replace(userPassword, QStringLiteral("\\1:***@"));
        shown.replace(queryValue, QStringLiteral("\\1***"));
        return shown;
    }
    const auto hasPassword = [](const auto &option) { return option.first == kPasswordKeyword; };
    if (std::none_of(parsed->cbegin(), parsed->cend(), hasPassword))
        return uri;
    QHash<QString, QString> parts;
    QUrlQuery query;
    for (const auto &[key, value] : *parsed) {
        if (key == QLatin1String("user") || key == QLatin1String("dbname") || key == kPasswordKeyword)
            parts.insert(key, value);
        else
            query.addQueryItem(key, value);
    }
    const auto encoded = [](const QString &text) { return QString::fromUtf8(QUrl::toPercentEncoding(text)); };
    // The hosts and ports stay in the query, where libpq's every form of them fits.
    QString shown = QStringLiteral("postgresql://%1:***@/%2").arg(encoded(parts.value(QStringLiteral("user"))),
                                                                 encoded(parts.value(QStringLiteral("dbname"))));
    if (!query.isEmpty())
        shown += QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
    return shown;
}

PostgresLedger::PostgresLedger(const QString &uri, const QString &station)
    : m_uri(uri)
    , m_station(station.isEmpty() ? QSysInfo::machineHostName() : station)
    , m_namePrefix(QStringLiteral("tarsel-ledger-%1-").arg(g_ledgerCount.fetch_add(1)))
    , m_watchdog(std::make_unique<Watchdog>())
    , m_server(std::make_unique<Server>([this] { m_connection.reset(); }))
{
    m_addressRefusal = parseAddress(uri, m_address);
}

PostgresLedger::~PostgresLedger()
{
    m_server.reset();
}

void PostgresLedger::abortExchanges()
{
    m_watchdog->abortAll();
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
    m_lastLossAt = std::chrono::steady_clock::now();
    m_answering = false;
    // Not closed here: an exchange may still have its socket registered with the watchdog.
    if (m_connection)
        m_connection->broken = true;
    return Outcome::Unreachable;
}

SerialLedger::Outcome PostgresLedger::closing()
{
    return lost(tr("The station is closing."));
}

QSqlDatabase *PostgresLedger::connection()
{
    if (!m_addressRefusal.isEmpty()) {
        lost(m_addressRefusal);
        return nullptr;
    }
    if (m_watchdog->aborted()) {
        closing();
        return nullptr;
    }
    // A task that waited while the server failed another gives up with that failure, so
    // that a sick server costs the waiting ports one exchange limit, not one each.
    if (m_server->queuedAt() < m_lastLossAt)
        return nullptr;
    if (m_connection && m_connection->db.isOpen() && !m_connection->broken)
        return &m_connection->db;

    static std::atomic<int> serial{0};
    m_connection.reset();
    m_connection = std::make_unique<Connection>();
    Connection *fresh = m_connection.get();
    fresh->name = m_namePrefix + QString::number(serial.fetch_add(1));
    fresh->db = m_address.addDatabase(fresh->name);
    if (!fresh->db.open()) {
        lost(fresh->db.lastError().text());
        return nullptr;
    }
    // The server's own limits for this session, so that it never waits longer than the
    // watchdog gives an exchange and ends what a vanished station left open. A lower limit
    // a site set for the station's role or database stays.
    Exchange exchange(*m_watchdog, fresh->db);
    QSqlQuery q(fresh->db);
    q.prepare(QStringLiteral(
        "SELECT set_config(name, CASE WHEN current_setting(name)::interval > interval '0' "
        "AND current_setting(name)::interval < (ours || ' ms')::interval "
        "THEN current_setting(name) ELSE ours END, false) "
        "FROM (VALUES ('statement_timeout', ?), ('lock_timeout', ?), "
        "('idle_in_transaction_session_timeout', ?)) AS limits(name, ours)"));
    for (const int ms : {kStatementTimeoutMs, kLockTimeoutMs, kIdleTransactionTimeoutMs})
        q.addBindValue(QString::number(ms));
    if (!exchange || !q.exec()) {
        lost(q.lastError().text());
        return nullptr;
    }
    if (m_holdsName && !claimStationName(fresh->db))
        return nullptr;
    return &fresh->db;
}

QSqlQuery *PostgresLedger::statement(const QString &sql)
{
    std::unique_ptr<QSqlQuery> &kept = m_connection->statements[sql];
    if (!kept) {
        auto fresh = std::make_unique<QSqlQuery>(m_connection->db);
        if (!fresh->prepare(sql)) {
            lost(fresh->lastError().text());
            m_connection->statements.erase(sql);
            return nullptr;
        }
        kept = std::move(fresh);
    }
    return kept.get();
}

bool PostgresLedger::claimStationName(QSqlDatabase &db)
{
    // On the station's one connection: the lock goes with it, so a connection lost and
    // opened again takes the name anew, and a station costs the server one connection.
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT pg_try_advisory_lock(?::int, hashtext(?))"));
    q.addBindValue(kStationLockClass);
    q.addBindValue(m_station);
    if (!q.exec() || !q.next()) {
        lost(q.lastError().text());
        return false;
    }
    if (q.value(0).toBool())
        return true;
    lost(tr("Another process uses the station name %1 on this database: give each "
            "station a name of its own.")
             .arg(m_station));
    return false;
}

bool PostgresLedger::open(Access access)
{
    return served([&]() -> bool {
        QSqlDatabase *db = connection();
        if (!db)
            return false;
        Exchange exchange(*m_watchdog, *db, kStartupExchangeLimit);
        if (!exchange) {
            closing();
            return false;
        }
        QSqlQuery q(*db);
        auto run = [&q](const QString &sql) { return q.exec(sql); };
        auto failed = [&] {
            const QString reason = q.lastError().isValid() ? q.lastError().text() : db->lastError().text();
            db->rollback();
            lost(reason);
            return false;
        };
        auto refuseNewer = [this](int version) {
            std::lock_guard lock(m_errorMutex);
            m_lastError = tr("The database holds a newer ledger (version %1) than this tool knows (%2).")
                              .arg(version)
                              .arg(kSchemaVersion);
            return false;
        };

        // Stations never create tables: a role that may should not be needed on the line, and
        // an address naming the wrong database must not start an empty ledger there.
        if (!run(QStringLiteral("SELECT to_regclass('tarsel_ledger_schema') IS NOT NULL")) || !q.next())
            return failed();
        int version = 0;
        if (q.value(0).toBool()) {
            if (!run(QStringLiteral("SELECT coalesce(max(version), 0) FROM tarsel_ledger_schema")) || !q.next())
                return failed();
            version = q.value(0).toInt();
        }
        if (version > kSchemaVersion)
            return refuseNewer(version);
        if (access == Access::ReadOnly)
            return true;
        if (version < kSchemaVersion) {
            std::lock_guard lock(m_errorMutex);
            m_lastError = version == 0
                              ? tr("The database holds no serial-number ledger: create it once with "
                                   "\"tarsel-download --ledger-init URI\" as a role that may create tables.")
                              : tr("The database holds an older serial-number ledger (version %1): upgrade it "
                                   "once with \"tarsel-download --ledger-init URI\".")
                                    .arg(version);
            return false;
        }

        if (!m_holdsName) {
            if (!claimStationName(*db))
                return false;
            m_holdsName = true;
        }
        // A reservation a process of this name left behind belongs to a number that may be in
        // a device (it stopped between programming and marking): it stays out of every pool.
        // A row another session holds locked now is left alone; a later start settles it.
        for (SerialKind kind : {SerialKind::Mbsn, SerialKind::Psn}) {
            q.prepare(QStringLiteral("UPDATE %1 SET state = 'used', used_at = now() WHERE sn IN "
                                     "(SELECT sn FROM %1 WHERE station = ? AND state = 'reserved' "
                                     "FOR UPDATE SKIP LOCKED)")
                          .arg(tableName(kind)));
            q.addBindValue(m_station);
            if (!q.exec())
                return failed();
        }
        return true;
    });
}

std::optional<QString> PostgresLedger::initialise()
{
    return served([&]() -> std::optional<QString> {
        QSqlDatabase *db = connection();
        if (!db)
            return std::nullopt;
        Exchange exchange(*m_watchdog, *db, kStartupExchangeLimit);
        if (!exchange) {
            closing();
            return std::nullopt;
        }
        QSqlQuery q(*db);
        auto run = [&q](const QString &sql) { return q.exec(sql); };
        const QString create = QStringLiteral(
            "CREATE TABLE IF NOT EXISTS %1 ("
            " sn text PRIMARY KEY,"
            " state text NOT NULL CHECK (state IN ('reserved', 'used')),"
            " station text NOT NULL,"
            " port_row integer,"
            " reserved_at timestamptz NOT NULL DEFAULT now(),"
            " used_at timestamptz,"
            " uid text)");
        // Two administrators at once take turns; the notices of CREATE ... IF NOT EXISTS are
        // no news.
        bool ok = db->transaction() && run(QStringLiteral("SET LOCAL client_min_messages = warning"))
                  && run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey))
                  && run(QStringLiteral("CREATE TABLE IF NOT EXISTS tarsel_ledger_schema (version integer NOT NULL)"))
                  && run(QStringLiteral("SELECT coalesce(max(version), 0) FROM tarsel_ledger_schema")) && q.next();
        const int version = ok ? q.value(0).toInt() : 0;
        if (ok && version > kSchemaVersion) {
            db->rollback();
            std::lock_guard lock(m_errorMutex);
            m_lastError = tr("The database holds a newer ledger (version %1) than this tool knows (%2).")
                              .arg(version)
                              .arg(kSchemaVersion);
            return std::nullopt;
        }
        ok = ok
             && (version == kSchemaVersion
                 || run(QStringLiteral("INSERT INTO tarsel_ledger_schema VALUES (%1)").arg(kSchemaVersion)))
             && run(create.arg(tableName(SerialKind::Mbsn))) && run(create.arg(tableName(SerialKind::Psn)))
             && run(createRecordTable())
             && run(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (kind text, pool text, next bigint NOT NULL, "
                                   "PRIMARY KEY (kind, pool))")
                        .arg(kCursorTable));
        // A record table of an older version gains the production log's newer columns.
        for (const QString &column : ProductionRecord::columns())
            ok = ok
                 && run(QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 %3")
                            .arg(kRecordTable, recordColumn(column), recordColumnType(column)));
        // What the line view shows of each row now, and when each station last beat.
        ok = ok
             && run(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (station text NOT NULL, port_row integer NOT NULL, "
                                   "port text, code integer NOT NULL, status_text text NOT NULL, "
                                   "progress integer NOT NULL, device_start timestamptz, device_end timestamptz, "
                                   "updated_at timestamptz NOT NULL, PRIMARY KEY (station, port_row))")
                        .arg(kPortStateTable))
             && run(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (station text PRIMARY KEY, "
                                   "beat_at timestamptz NOT NULL)")
                        .arg(kHeartbeatTable));
        // The line view's pages on a ledger of millions of records: a period's counts per
        // station and row from the end-time index alone (the columns it counts are in it),
        // a number's attempts from its own index, a row's attempts from station, row and time.
        const QList<std::pair<QString, QString>> recordIndexes{
            {QStringLiteral("end_time"), QStringLiteral("(end_time) INCLUDE (station, port_row, result, duration_ms)")},
            {QStringLiteral("mbsn"), QStringLiteral("(mbsn)")},
            {QStringLiteral("psn"), QStringLiteral("(psn)")},
            {QStringLiteral("uid"), QStringLiteral("(encrypted_uid)")},
            {QStringLiteral("station_row"), QStringLiteral("(station, port_row, end_time)")},
        };
        for (const auto &[name, columns] : recordIndexes)
            ok = ok
                 && run(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_%2 ON %1 %3").arg(kRecordTable, name, columns));
        // A station's start settles its own reservations: found by index, however many
        // numbers the ledger holds.
        for (SerialKind kind : {SerialKind::Mbsn, SerialKind::Psn})
            ok = ok
                 && run(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_reserved ON %1 (station) WHERE state = 'reserved'")
                            .arg(tableName(kind)));
        if (!ok || !db->commit()) {
            const QString reason = q.lastError().isValid() ? q.lastError().text() : db->lastError().text();
            db->rollback();
            lost(reason);
            return std::nullopt;
        }
        if (version == kSchemaVersion)
            return tr("The serial-number ledger is at version %1 already.").arg(kSchemaVersion);
        if (version == 0)
            return tr("Created the serial-number ledger (version %1).").arg(kSchemaVersion);
        return tr("Upgraded the serial-number ledger from version %1 to %2.").arg(version).arg(kSchemaVersion);
    });
}

std::optional<PostgresLedger::ServerLimits> PostgresLedger::serverLimits()
{
    return served([&]() -> std::optional<ServerLimits> {
        QSqlDatabase *db = connection();
        if (!db)
            return std::nullopt;
        Exchange exchange(*m_watchdog, *db);
        QSqlQuery q(*db);
        if (!exchange
            || !q.exec(QStringLiteral("SELECT current_setting('statement_timeout'), current_setting('lock_timeout'), "
                                      "current_setting('idle_in_transaction_session_timeout')"))
            || !q.next()) {
            lost(q.lastError().text());
            return std::nullopt;
        }
        return ServerLimits{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    });
}

QHash<QString, int> PostgresLedger::counts(SerialKind kind)
{
    return served([&]() -> QHash<QString, int> {
        QHash<QString, int> result;
        QSqlDatabase *db = connection();
        if (!db)
            return result;
        Exchange exchange(*m_watchdog, *db, kStartupExchangeLimit);
        QSqlQuery q(*db);
        if (!exchange || !q.exec(QStringLiteral("SELECT state, count(*) FROM %1 GROUP BY state").arg(tableName(kind)))) {
            lost(q.lastError().text());
            return {};
        }
        result.insert(kStateReserved, 0);
        result.insert(kStateUsed, 0);
        while (q.next())
            result.insert(q.value(0).toString(), q.value(1).toInt());
        return result;
    });
}

std::optional<qint64> PostgresLedger::claimBlock(SerialKind kind, const QString &pool, int size)
{
    return served([&]() -> std::optional<qint64> {
        QSqlDatabase *db = connection();
        if (!db)
            return std::nullopt;
        Exchange exchange(*m_watchdog, *db);
        if (!exchange) {
            closing();
            return std::nullopt;
        }
        // The first station of a pool starts it at 0; the row is locked only for this one
        // statement.
        QSqlQuery *q = statement(QStringLiteral("INSERT INTO %1 (kind, pool, next) VALUES (?, ?, ?) "
                                                "ON CONFLICT (kind, pool) DO UPDATE SET next = %1.next + EXCLUDED.next "
                                                "RETURNING next - ?")
                                     .arg(kCursorTable));
        if (!q)
            return std::nullopt;
        q->addBindValue(tableName(kind));
        q->addBindValue(pool);
        q->addBindValue(qint64(size));
        q->addBindValue(qint64(size));
        ++m_statementsSent;
        if (!q->exec() || !q->next()) {
            lost(q->lastError().text());
            return std::nullopt;
        }
        m_answering = true;
        const qint64 start = q->value(0).toLongLong();
        q->finish();
        return start;
    });
}

std::optional<QStringList> PostgresLedger::lease(SerialKind kind, const QStringList &candidates)
{
    return served([&]() -> std::optional<QStringList> {
        QSqlDatabase *db = connection();
        if (!db)
            return std::nullopt;
        Exchange exchange(*m_watchdog, *db);
        if (!exchange) {
            closing();
            return std::nullopt;
        }
        // The primary key decides: a number any station holds inserts nothing.
        QSqlQuery *q = statement(QStringLiteral("INSERT INTO %1 (sn, state, station) "
                                                "SELECT sn, 'reserved', ? FROM unnest(?::text[]) AS candidates(sn) "
                                                "ON CONFLICT (sn) DO NOTHING RETURNING sn")
                                     .arg(tableName(kind)));
        if (!q)
            return std::nullopt;
        q->addBindValue(m_station);
        q->addBindValue(textArray(candidates));
        ++m_statementsSent;
        if (!q->exec()) {
            lost(q->lastError().text());
            return std::nullopt;
        }
        m_answering = true;
        QStringList leased;
        while (q->next())
            leased << q->value(0).toString();
        q->finish();
        m_candidatesRefused += candidates.size() - leased.size();
        return leased;
    });
}

SerialLedger::Outcome PostgresLedger::markFields(const QList<LedgerNumber> &numbers,
                                                 std::optional<uint32_t> uid, const QString &attemptId,
                                                 const QStringList &fields)
{
    const bool withRecord = !attemptId.isEmpty();
    if (numbers.isEmpty() && !withRecord)
        return Outcome::Done;
    return served([&]() -> Outcome {
        QSqlDatabase *db = connection();
        if (!db)
            return Outcome::Unreachable;
        const QVariant uidValue = uid ? QVariant(QStringLiteral("%1").arg(*uid, 8, 16, QLatin1Char('0')))
                                      : QVariant(QMetaType::fromType<QString>());
        Exchange exchange(*m_watchdog, *db);
        if (!exchange)
            return closing();
        QList<SerialKind> kinds;
        for (const LedgerNumber &number : numbers)
            kinds << number.kind;
        QSqlQuery *q = statement(markUsedSql(kinds, withRecord));
        if (!q)
            return Outcome::Unreachable;
        // This station's reservation becomes the device's number; should the reservation
        // be gone, the number is recorded anew unless another station holds it.
        for (const LedgerNumber &number : numbers) {
            q->addBindValue(number.sn);
            q->addBindValue(m_station);
            q->addBindValue(uidValue);
        }
        if (withRecord)
            bindRecord(*q, attemptId, fields);
        ++m_statementsSent;
        if (!q->exec()) {
            if (q->lastError().nativeErrorCode() == kDivisionByZero)
                return Outcome::Held;
            return lost(q->lastError().text());
        }
        q->finish();
        m_answering = true;
        return Outcome::Done;
    });
}

void PostgresLedger::release(SerialKind kind, const QStringList &numbers)
{
    return served([&]() -> void {
        // Only on the connection that answered last, even once the close has cut the
        // exchanges: a server that went away costs the close nothing.
        if (!m_answering || !m_connection || m_connection->broken || !m_connection->db.isOpen())
            return;
        Exchange exchange(*m_watchdog, m_connection->db, kReleaseExchangeLimit, Exchange::EvenClosing);
        QSqlQuery *q = statement(
            QStringLiteral("DELETE FROM %1 WHERE sn = ANY(?::text[]) AND station = ? AND state = 'reserved'")
                .arg(tableName(kind)));
        if (!q)
            return;
        q->addBindValue(textArray(numbers));
        q->addBindValue(m_station);
        ++m_statementsSent;
        // Should it fail, the reservations are settled as used at this station's next start.
        if (!q->exec())
            lost(q->lastError().text());
    });
}

SerialLedger::Outcome PostgresLedger::recordFields(const QString &attemptId, const QStringList &fields)
{
    return served([&]() -> Outcome {
        QSqlDatabase *db = connection();
        if (!db)
            return Outcome::Unreachable;
        Exchange exchange(*m_watchdog, *db);
        if (!exchange)
            return closing();
        QSqlQuery *q = statement(storeRecordSql());
        if (!q)
            return Outcome::Unreachable;
        ++m_statementsSent;
        if (!storeRecord(*q, attemptId, fields))
            return lost(q->lastError().text());
        m_answering = true;
        return Outcome::Done;
    });
}

std::optional<QSet<QString>> PostgresLedger::held(SerialKind kind, const QStringList &candidates)
{
    return served([&]() -> std::optional<QSet<QString>> {
        QSqlDatabase *db = connection();
        if (!db)
            return std::nullopt;
        QSet<QString> numbers;
        // Only the pool's own candidates, by the primary key: a ledger of many products
        // costs a start no more than one of this product alone.
        for (qsizetype from = 0; from < candidates.size(); from += kHeldBatch) {
            Exchange exchange(*m_watchdog, *db, kStartupExchangeLimit);
            if (!exchange)
                return std::nullopt;
            QSqlQuery q(*db);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT sn FROM %1 WHERE sn = ANY(?::text[])").arg(tableName(kind)));
            q.addBindValue(textArray(candidates.mid(from, kHeldBatch)));
            if (!q.exec()) {
                lost(q.lastError().text());
                return std::nullopt;
            }
            while (q.next())
                numbers.insert(q.value(0).toString());
        }
        return numbers;
    });
}

void PostgresLedger::publishPort(int row, const PublishedPort &state)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_publishMutex);
    const auto last = m_publishedLast.constFind(row);
    const bool progressOnly = last != m_publishedLast.cend() && last->code == state.code && last->text == state.text
                              && last->port == state.port && last->deviceStart == state.deviceStart
                              && last->deviceEnd == state.deviceEnd;
    if (progressOnly && last->progress == state.progress)
        return;
    m_publishedPending.insert(row, state);
    // Progress that waits goes out with the next change or the next heartbeat.
    if (!progressOnly || now - m_publishedAt.value(row) >= kProgressPublishInterval)
        schedulePublishing();
}

void PostgresLedger::publishHeartbeat()
{
    std::lock_guard lock(m_publishMutex);
    m_heartbeatPending = true;
    schedulePublishing();
}

void PostgresLedger::schedulePublishing()
{
    if (m_publishScheduled)
        return;
    m_publishScheduled = true;
    m_server->post([this] { writePublished(); });
}

void PostgresLedger::writePublished()
{
    QHash<int, PublishedPort> states;
    {
        std::lock_guard lock(m_publishMutex);
        m_publishScheduled = false;
        states.swap(m_publishedPending);
        m_heartbeatPending = false;
        const auto now = std::chrono::steady_clock::now();
        for (auto it = states.cbegin(); it != states.cend(); ++it) {
            m_publishedLast.insert(it.key(), it.value());
            m_publishedAt.insert(it.key(), now);
        }
    }
    // States not written wait for the next change or beat, unless a newer one came meanwhile.
    const auto keepForLater = [&] {
        std::lock_guard lock(m_publishMutex);
        for (auto it = states.cbegin(); it != states.cend(); ++it) {
            if (!m_publishedPending.contains(it.key()))
                m_publishedPending.insert(it.key(), it.value());
        }
    };
    // Only on a connection that answers: reconnecting is the ports' business, and their
    // exchanges must not queue behind a server that is away.
    if (!m_answering || !m_connection || m_connection->broken || !m_connection->db.isOpen())
        return keepForLater();
    Exchange exchange(*m_watchdog, m_connection->db, kPublishExchangeLimit);
    if (!exchange)
        return;
    std::unique_ptr<QSqlQuery> &q = m_connection->publishing;
    if (!q) {
        q = std::make_unique<QSqlQuery>(m_connection->db);
        // The heartbeat with every write: a state written proves the station alive too.
        const bool prepared = q->prepare(
            QStringLiteral("WITH beat AS (INSERT INTO %1 (station, beat_at) VALUES (?, now()) "
                           "ON CONFLICT (station) DO UPDATE SET beat_at = EXCLUDED.beat_at) "
                           "INSERT INTO %2 (station, port_row, port, code, status_text, progress, device_start, "
                           "device_end, updated_at) "
                           "SELECT ?, r, p, c, t, g, s, e, now() FROM unnest(?::int[], ?::text[], ?::int[], "
                           "?::text[], ?::int[], ?::timestamptz[], ?::timestamptz[]) AS u(r, p, c, t, g, s, e) "
                           "ON CONFLICT (station, port_row) DO UPDATE SET port = EXCLUDED.port, code = EXCLUDED.code, "
                           "status_text = EXCLUDED.status_text, progress = EXCLUDED.progress, "
                           "device_start = EXCLUDED.device_start, device_end = EXCLUDED.device_end, "
                           "updated_at = EXCLUDED.updated_at")
                .arg(kHeartbeatTable, kPortStateTable));
        if (!prepared) {
            // A ledger not yet upgraded: the line view is without this station's rows.
            q.reset();
            return keepForLater();
        }
    }
    QStringList rows, ports, codes, texts, progress, starts, ends;
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        rows << QString::number(it.key() + 1);
        ports << it->port;
        codes << QString::number(it->code);
        texts << it->text;
        progress << QString::number(it->progress);
        starts << timeText(it->deviceStart);
        ends << timeText(it->deviceEnd);
    }
    const auto numbers = [](const QStringList &values) {
        return QLatin1Char('{') + values.join(QLatin1Char(',')) + QLatin1Char('}');
    };
    q->addBindValue(m_station);
    q->addBindValue(m_station);
    q->addBindValue(numbers(rows));
    q->addBindValue(textArray(ports));
    q->addBindValue(numbers(codes));
    q->addBindValue(textArray(texts));
    q->addBindValue(numbers(progress));
    q->addBindValue(nullableArray(starts));
    q->addBindValue(nullableArray(ends));
    ++m_statementsSent;
    if (!q->exec()) {
        if (q->lastError().type() == QSqlError::ConnectionError)
            m_connection->broken = true;
        keepForLater();
    }
    q->finish();
}
