// Where the serial numbers a station hands out are recorded beyond its own history files, so
// that several stations on one product never issue a number twice. The pools consult it
// when set: take reserves a number in it, markUsed records it as used by a device, release
// withdraws a reservation. Uniqueness is the ledger's own (a database primary key).
//
// PostgresLedger keeps the numbers on a PostgreSQL server through Qt SQL's QPSQL driver. It
// never stores a password: the address is a libpq URI without one, and credentials come
// from libpq's own sources (~/.pgpass, PGPASSFILE, a service file, the environment).
#pragma once

#include "config/ProductionRecord.h"
#include "config/SerialNumberPool.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QString>
#include <QThreadStorage>
#include <mutex>
#include <optional>

class QSqlDatabase;

class SerialLedger {
public:
    enum class Outcome {
        Done,         // the change is committed
        Held,         // another station holds the number; nothing changed
        Unreachable,  // the ledger could not be asked; nothing changed
    };

    virtual ~SerialLedger() = default;

    virtual Outcome reserve(SerialKind kind, const QString &sn, int row) = 0;
    // record: the device's production record, written in the same transaction as the mark
    // so that the ledger never holds one without the other.
    virtual Outcome markUsed(SerialKind kind, const QString &sn, std::optional<uint32_t> uid,
                             const ProductionRecord *record = nullptr) = 0;
    virtual void release(SerialKind kind, const QString &sn) = 0;
    // Keeps a device attempt's production record; a later call for the same attempt
    // replaces it (a finished device that failed afterwards).
    virtual Outcome record(const ProductionRecord &record) = 0;
    // The numbers of `length` characters the ledger holds, reserved or used, so that a pool
    // leaves them out; nullopt when the ledger could not be asked.
    virtual std::optional<QSet<QString>> held(SerialKind kind, int length) = 0;
};

// The parts of a ledger address that reach the driver.
struct LedgerAddress {
    QString host;  // one or several, comma-separated
    QString database;
    QString user;
    QString options;  // further libpq keywords (port among them), "key=value;key=value"
};

class PostgresLedger : public SerialLedger {
    Q_DECLARE_TR_FUNCTIONS(PostgresLedger)

public:
    // Schema version of the tables this build creates and understands: 2 added the
    // production records.
    static constexpr int kSchemaVersion = 2;

    // Reads a URI such as postgresql://host:5432/tarsel?sslmode=require or
    // postgresql:///tarsel?host=/run/postgresql. Returns the refusal text, empty when the
    // address is usable; a password anywhere in it is refused.
    static QString parseAddress(const QString &uri, LedgerAddress &address);
    // The address as it may be shown or logged: a password in it, refused anyway, masked.
    static QString shownAddress(const QString &uri);

    // station: the name rows are kept under (the host name when empty).
    PostgresLedger(const QString &uri, const QString &station);
    ~PostgresLedger() override;
    PostgresLedger(const PostgresLedger &) = delete;
    PostgresLedger &operator=(const PostgresLedger &) = delete;

    // Start-up, before any download thread works: checks the address, connects, creates the
    // tables when missing and settles this station's reservations left by an interruption
    // (recorded used: their numbers may be in a device). Returns false with the reason in
    // lastError().
    bool open();
    QString lastError() const;
    // The report of a ledger open() refused: its address and the reason.
    QString unusableText() const;
    QString station() const { return m_station; }
    // Numbers held per state ("reserved", "used") of a kind; empty when unreachable.
    QHash<QString, int> counts(SerialKind kind);

    Outcome reserve(SerialKind kind, const QString &sn, int row) override;
    Outcome markUsed(SerialKind kind, const QString &sn, std::optional<uint32_t> uid,
                     const ProductionRecord *record = nullptr) override;
    void release(SerialKind kind, const QString &sn) override;
    Outcome record(const ProductionRecord &record) override;
    std::optional<QSet<QString>> held(SerialKind kind, int length) override;

private:
    struct Connection;
    // This thread's connection, opened when needed; nullptr when it cannot be opened.
    QSqlDatabase *connection();
    // A failed statement: the connection is dropped so the next call reconnects.
    Outcome lost(const QString &reason);

    const QString m_uri;
    const QString m_station;
    const QString m_namePrefix;
    LedgerAddress m_address;
    QString m_addressRefusal;
    QThreadStorage<Connection *> m_connections;
    mutable std::mutex m_errorMutex;
    QString m_lastError;
};
