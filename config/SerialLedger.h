// Where the serial numbers a station hands out are recorded beyond its own history files, so
// that several stations on one product never issue a number twice. The pools consult it
// when set: take leases blocks of numbers in it, markUsed records one as used by a device.
// Uniqueness is the ledger's own (a database primary key).
//
// PostgresLedger keeps the numbers on a PostgreSQL server through Qt SQL's QPSQL driver. It
// never stores a password: the address is a libpq URI without one, and credentials come
// from libpq's own sources (~/.pgpass, PGPASSFILE, a service file, the environment).
#pragma once

#include "config/ProductionRecord.h"
#include "config/SerialNumberPool.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class QSqlDatabase;
class QSqlQuery;

// One number of a device, as the ledger keys it.
struct LedgerNumber {
    SerialKind kind;
    QString sn;
};

class SerialLedger {
public:
    enum class Outcome {
        Done,         // the change is committed
        Held,         // another station holds the number; nothing changed
        Unreachable,  // the ledger could not be asked; nothing changed
    };

    virtual ~SerialLedger() = default;

    // Moves `pool`'s cursor, which every station of the line shares, on by `size`
    // candidates and returns where the block this station may lease starts: stations take
    // consecutive blocks instead of all trying the same numbers. A hint only; the numbers
    // themselves are decided by lease(). nullopt when the ledger could not be asked.
    virtual std::optional<qint64> claimBlock(SerialKind kind, const QString &pool, int size) = 0;
    // Reserves for this station, in one statement, those of `candidates` no station holds
    // and returns them; nullopt when the ledger could not be asked (nothing changed).
    virtual std::optional<QStringList> lease(SerialKind kind, const QStringList &candidates) = 0;
    // Marks the numbers of one device used, all of them and the device's production record
    // in one transaction, so that the ledger never holds a device half marked nor a mark
    // without its record. Held when another station holds any of them: nothing changes.
    // A number this station marked before for the same UID (a mark delivered twice), or
    // whose reservation its restart settled, is marked again.
    Outcome markUsed(const QList<LedgerNumber> &numbers, std::optional<uint32_t> uid,
                     const ProductionRecord *record = nullptr)
    {
        return record ? markFields(numbers, uid, record->attemptId, record->fields())
                      : markFields(numbers, uid, {}, {});
    }
    // The same with the record as its log fields (a mark kept aside); no record when
    // attemptId is empty.
    virtual Outcome markFields(const QList<LedgerNumber> &numbers, std::optional<uint32_t> uid,
                               const QString &attemptId, const QStringList &fields) = 0;
    // Withdraws this station's reservations of `numbers`: a lease it could not keep in its
    // reservation file, or gives back unused as it closes. Only while the ledger answers,
    // briefly, and even once the close cut the exchanges under way.
    virtual void release(SerialKind kind, const QStringList &numbers) = 0;
    // Whether the last exchange reached the server: a lease is given back only then.
    virtual bool answering() const = 0;
    // Keeps a device attempt's production record; a later call for the same attempt
    // replaces it (a finished device that failed afterwards).
    Outcome record(const ProductionRecord &record) { return recordFields(record.attemptId, record.fields()); }
    // The same from the record's log fields, in column order (a record kept aside).
    virtual Outcome recordFields(const QString &attemptId, const QStringList &fields) = 0;
    // Which of `candidates` the ledger holds, reserved or used, so that a pool leaves them
    // out; nullopt when the ledger could not be asked.
    virtual std::optional<QSet<QString>> held(SerialKind kind, const QStringList &candidates) = 0;
};

// What a port row shows at one moment, as a station publishes it for the line view.
struct PublishedPort {
    QString port;      // "COMn" or the USB device's socket; empty before the row's first start
    int code = 0;      // a StatusCode value
    QString text;      // the row's status text
    int progress = 0;  // 0 ... 100
    // When the row's current or last device began, and when it ended (invalid while it runs).
    QDateTime deviceStart;
    QDateTime deviceEnd;
};

// The parts of a ledger address that reach the driver.
struct LedgerAddress {
    QString host;  // one or several, comma-separated
    QString database;
    QString user;
    // Further libpq keywords (port among them) with their values, in order.
    QList<std::pair<QString, QString>> options;
    // The options as Qt's PostgreSQL driver takes them: "key='value';key='value'", each
    // value quoted so that it can never add a keyword.
    QString driverOptions() const;
    // A connection of Qt's PostgreSQL driver to this address under `name`, not yet open.
    QSqlDatabase addDatabase(const QString &name) const;
};

class PostgresLedger : public SerialLedger {
    Q_DECLARE_TR_FUNCTIONS(PostgresLedger)

public:
    // Schema version of the tables this build creates and understands: 2 added the
    // production records, 3 the lease cursors, 4 the records' retries, 5 the rows' live
    // states, the stations' heartbeats and the record indexes the line view reads by.
    static constexpr int kSchemaVersion = 5;
    // The tables the line view reads beside the record table.
    static const QString kPortStateTable;
    static const QString kHeartbeatTable;
    static const QString kRecordTableName;

    // Reads an address as libpq does: a URI such as
    // postgresql://host:5432/tarsel?sslmode=require or postgresql:///tarsel?host=/run/postgresql,
    // or "key=value" words. Returns the refusal text, empty when the address is usable; a
    // password in any spelling is refused, every other libpq keyword passed on.
    static QString parseAddress(const QString &uri, LedgerAddress &address);
    // The address as it may be shown or logged: one with a password in it, refused anyway,
    // is shown rebuilt from what libpq reads, the password masked.
    static QString shownAddress(const QString &uri);

    // station: the name rows are kept under (the host name when empty).
    PostgresLedger(const QString &uri, const QString &station);
    ~PostgresLedger() override;
    PostgresLedger(const PostgresLedger &) = delete;
    PostgresLedger &operator=(const PostgresLedger &) = delete;

    // Start-up, before any download thread works: checks the address, connects, checks that
    // the tables are there at this build's version (initialise() makes them), claims the
    // station's name for this ledger object's life (a second process under the same name
    // is refused) and settles the reservations a
    // process of that name left behind (recorded used: their numbers may be in a device;
    // rows another session holds locked now are left for a later start). No step waits on
    // another station's locks beyond the lock timeout. Returns false with the reason in
    // lastError().
    // ReadOnly: connects and checks the tables' version only, for a look beside a running
    // station; a missing table is no refusal.
    enum class Access { Station, ReadOnly };
    bool open(Access access = Access::Station);
    // The administrator's step, once per ledger and after an upgrade of the tool: creates
    // the tables, or brings older ones to this build's version; harmless when they are
    // there. Returns what it did, nullopt with the reason in lastError().
    std::optional<QString> initialise();
    // Cuts every exchange under way and refuses new ones: for the close, so that no thread
    // is left waiting on a server that does not answer. Any thread.
    void abortExchanges();
    QString lastError() const;
    // The report of a ledger open() refused: its address and the reason.
    QString unusableText() const;
    QString station() const { return m_station; }
    // What the server gives this station's statements, lock waits and idle transactions,
    // as it shows them ("8s"): the tool's limits, or lower ones a site set for the
    // station's role or database (ALTER ROLE ... SET lock_timeout = '1s'). nullopt when
    // unreachable.
    struct ServerLimits {
        QString statement;
        QString lock;
        QString idleTransaction;
    };
    std::optional<ServerLimits> serverLimits();
    // Numbers held per state ("reserved", "used") of a kind; empty when unreachable.
    QHash<QString, int> counts(SerialKind kind);

    std::optional<qint64> claimBlock(SerialKind kind, const QString &pool, int size) override;
    std::optional<QStringList> lease(SerialKind kind, const QStringList &candidates) override;
    Outcome markFields(const QList<LedgerNumber> &numbers, std::optional<uint32_t> uid,
                       const QString &attemptId, const QStringList &fields) override;
    void release(SerialKind kind, const QStringList &numbers) override;
    bool answering() const override { return m_answering; }
    // Statements this station sent the server since it was made, and candidates a lease
    // offered that another station held: for the benchmark.
    qint64 statementsSent() const { return m_statementsSent; }
    qint64 candidatesRefused() const { return m_candidatesRefused; }
    Outcome recordFields(const QString &attemptId, const QStringList &fields) override;
    std::optional<QSet<QString>> held(SerialKind kind, const QStringList &candidates) override;

    // The row's latest state for the line view. Any thread, never waits: the state is kept
    // under a small lock and written by the server's thread when it is free, the states
    // of all rows in one statement; progress alone goes out at most every
    // kProgressPublishInterval a row. Nothing is written while the ledger does not answer:
    // a lost state costs the line view a moment, never a device.
    void publishPort(int row, const PublishedPort &state);
    // The station is alive: the line view shows a station without a recent beat as offline.
    // Any thread, never waits.
    void publishHeartbeat();
    static constexpr std::chrono::milliseconds kProgressPublishInterval{2000};

private:
    struct Connection;
    class Watchdog;
    class Exchange;
    class Server;
    // Runs `work` on the server's thread and returns its result: every exchange of the
    // station goes through that thread's one connection.
    template <typename Work>
    auto served(Work &&work);
    // The station's connection, opened when needed; nullptr when it cannot be opened. The
    // server's thread only, as is all that follows.
    QSqlDatabase *connection();
    // `sql` prepared on the station's connection, once for its life; nullptr (the ledger
    // lost) when the server refuses it.
    QSqlQuery *statement(const QString &sql);
    // A failed statement: the connection is dropped at the next call, which reconnects.
    Outcome lost(const QString &reason);
    // An exchange refused because the station is closing.
    Outcome closing();
    // Takes the station's name for the life of the connection `db`; false (the ledger
    // lost) when another process holds it.
    bool claimStationName(QSqlDatabase &db);

    const QString m_uri;
    const QString m_station;
    const QString m_namePrefix;
    LedgerAddress m_address;
    QString m_addressRefusal;
    std::unique_ptr<Connection> m_connection;
    // The last exchange that failed, and when.
    std::chrono::steady_clock::time_point m_lastLossAt;
    std::atomic<bool> m_answering{true};
    std::atomic<qint64> m_statementsSent{0};
    std::atomic<qint64> m_candidatesRefused{0};
    std::unique_ptr<Watchdog> m_watchdog;
    std::unique_ptr<Server> m_server;
    // Whether open() took the station's name: every connection after takes it again.
    bool m_holdsName = false;
    mutable std::mutex m_errorMutex;
    QString m_lastError;

    // Writes the published states and the heartbeat gathered so far; the server's thread.
    void writePublished();
    // Hands writePublished to the server's thread unless it is handed already.
    void schedulePublishing();
    std::mutex m_publishMutex;
    QHash<int, PublishedPort> m_publishedPending;
    QHash<int, PublishedPort> m_publishedLast;
    QHash<int, std::chrono::steady_clock::time_point> m_publishedAt;
    bool m_heartbeatPending = false;
    bool m_publishScheduled = false;
};
