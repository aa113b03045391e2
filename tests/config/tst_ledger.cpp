// The shared serial-number ledger against a real PostgreSQL server (a throw-away cluster
// started around this test): stations issuing from one ledger, release, a restart after a
// crash, a ledger lost mid-job and one that cannot be reached, and refused addresses.
#include "config/DownloadSettings.h"
#include "config/LedgerOutbox.h"
#include "config/ProductionRecord.h"
#include "config/Reporter.h"
#include "config/SerialLedger.h"
#include "config/SerialNumberPool.h"
#include "tests/support/LedgerCluster.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QThread>

#include <memory>
#include <mutex>

#include <csignal>

namespace {

const QString kAdmin = QStringLiteral("tst-ledger-admin");

// The address of the test cluster: everything else comes from the PG* variables.
QString testUri()
{
    return QStringLiteral("postgresql:///") + qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres"));
}

// One station: its own installation folder and pools against the test ledger. MBSNs (and
// PSNs when asked), from the custom generator.
struct Station {
    explicit Station(const QString &name, int maxNum = 20, const QString &uri = testUri(),
                     bool withPsn = false)
    {
        settings.USEMBSN = true;
        settings.USEPSN = withPsn;
        settings.PSNSOURCE_SOURCE_TYPE = 3;
        settings.PSNSOURCE_INIT_NUM = QStringLiteral("P0000000000000000001");
        settings.PSNSOURCE_MASK_NUM = QStringLiteral("P00000000000000*****");
        settings.PSNSOURCE_MAX_NUM = maxNum;
        settings.MBSNSOURCE_SOURCE_TYPE = 3;
        settings.MBSNSOURCE_INIT_NUM = QStringLiteral("T10MZZZ201010001");
        settings.MBSNSOURCE_MASK_NUM = QStringLiteral("T10MZZZ20101****");
        settings.MBSNSOURCE_MAX_NUM = maxNum;
        settings.BSNLEN = 16;
        settings.PSNLEN = 20;
        settings.SNLEDGER_URI = uri;
        settings.SNLEDGER_STATION = name;
        pools = std::make_unique<SerialNumberPools>(settings, reporter, dir.path());
        readHistoriesAndPreparePools(*pools);
    }
    SerialNumberPool &pool() { return pools->mbsn; }

    QTemporaryDir dir;
    DownloadSettings settings;
    RecordingReporter reporter;
    std::unique_ptr<SerialNumberPools> pools;
};

QSqlQuery admin(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(kAdmin));
    if (!q.exec(sql))
        qWarning() << sql << q.lastError().text();
    return q;
}

// sn -> "state station uid"
QHash<QString, QString> ledgerRows(const QString &table = QStringLiteral("tarsel_mbsn"))
{
    QHash<QString, QString> rows;
    QSqlQuery q = admin(QStringLiteral("SELECT sn, state, station, coalesce(uid, '-') FROM %1").arg(table));
    while (q.next())
        rows.insert(q.value(0).toString(), QStringLiteral("%1 %2 %3").arg(q.value(1).toString(),
                                                                          q.value(2).toString(),
                                                                          q.value(3).toString()));
    return rows;
}


} // namespace

class TestLedger : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void addressRefused_data();
    void addressRefused();
    void stationsIssueDistinctNumbers();
    void releaseAndRestartAfterCrash();
    void unreachableLedgerRefusesTheJob();
    void ledgerLostMidJobMarksNothing();
    void recordGoesWithTheMark();
    void deviceIsMarkedWhole();
    void staleRowLockDoesNotHoldTheStart();
    void stationNameIsHeldForLife();
    void checkBesideAStationOnlyLooks();
    void ledgerBackAfterAnUnreachableStart();
    void outboxDeliversOnceInOrder();
    void frozenServerEndsTheExchange_data();
    void frozenServerEndsTheExchange();
    void poolsLeaveOutHeldNumbers();
    void stationRoleNeedsNoCreateRight();
    void siteMayLowerTheServerLimits_data();
    void siteMayLowerTheServerLimits();
    void rowStatesArePublishedCoalesced();

private:
    void needServer();
    bool m_server = false;
};

void TestLedger::initTestCase()
{
    m_server = !qEnvironmentVariableIsSet("TARSEL_NO_POSTGRES");
    if (!m_server)
        return;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), kAdmin);
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
}

void TestLedger::needServer()
{
    if (!m_server)
        QSKIP("No PostgreSQL server binary on this machine (install postgresql and postgresql-common).");
}

void TestLedger::init()
{
    if (!m_server)
        return;
    admin(QStringLiteral("DROP TABLE IF EXISTS tarsel_mbsn, tarsel_psn, tarsel_production, tarsel_lease_cursor, tarsel_port_state, tarsel_station_heartbeat, tarsel_ledger_schema"));
    PostgresLedger ledger(testUri(), QStringLiteral("administrator"));
    QVERIFY2(ledger.initialise(), qPrintable(ledger.lastError()));
}

// Every address is read as libpq reads it; a password in any spelling is refused and never
// shown; every other keyword reaches the driver with its value quoted.
void TestLedger::addressRefused_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("refusal");  // part of it; empty: accepted
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("options");  // part of the driver's options when accepted

    QTest::newRow("host and database") << "postgresql://ledger-host:5433/tarsel?sslmode=require" << ""
                                       << "ledger-host" << "tarsel" << "port='5433';sslmode='require'";
    QTest::newRow("primary and standby") << "postgresql://line1@ledger-a,ledger-b/tarsel?target_session_attrs=read-write"
                                         << "" << "ledger-a,ledger-b" << "tarsel" << "target_session_attrs='read-write'";
    QTest::newRow("socket folder") << "postgresql:///tarsel?host=/run/postgresql" << ""
                                   << "/run/postgresql" << "tarsel" << "connect_timeout='5'";
    QTest::newRow("key=value words") << "host=ledger-host dbname=tarsel channel_binding=require" << ""
                                     << "ledger-host" << "tarsel" << "channel_binding='require'";
    QTest::newRow("empty value keeps the next") << "postgresql://h/tarsel?sslrootcert=&sslmode=verify-full" << ""
                                                << "h" << "tarsel" << "sslmode='verify-full';sslrootcert=''";
    QTest::newRow("keyword smuggled in a value") << "postgresql://h/tarsel?sslmode=disable%20password%3Dx%27"
                                                 << "" << "h" << "tarsel" << "sslmode='disable password=x\\''";
    QTest::newRow("own link limits") << "postgresql://h/tarsel?keepalives_idle=30&tcp_user_timeout=2000" << ""
                                     << "h" << "tarsel" << "keepalives_interval='2';keepalives_count='3';"
                                                           "keepalives_idle='30';tcp_user_timeout='2000'";
    QTest::newRow("password in user part") << "postgresql://line1:secret@ledger-host/tarsel"
                                           << "must not hold a password" << "" << "" << "";
    QTest::newRow("password with @ in user part") << "postgresql://line1:secret@x@ledger-host/tarsel"
                                                  << "must not hold a password" << "" << "" << "";
    QTest::newRow("password parameter") << "postgresql://ledger-host/tarsel?password=secret"
                                        << "must not hold a password" << "" << "" << "";
    QTest::newRow("password parameter encoded") << "postgresql://ledger-host/tarsel?pass%77ord=secret"
                                                << "must not hold a password" << "" << "" << "";
    QTest::newRow("password word") << "host=ledger-host password=secret" << "must not hold a password" << ""
                                   << "" << "";
    QTest::newRow("port smuggling a keyword") << "postgresql://ledger-host:5432%20sslmode=disable/tarsel"
                                              << "does not pass on: port" << "" << "" << "";
    QTest::newRow("unknown parameter") << "postgresql://u:secret@ledger-host/tarsel?bogus=secret"
                                       << "is not a PostgreSQL connection address" << "" << "" << "";
}

void TestLedger::addressRefused()
{
    QFETCH(QString, uri);
    QFETCH(QString, refusal);
    QFETCH(QString, host);
    QFETCH(QString, database);
    QFETCH(QString, options);

    QVERIFY2(!PostgresLedger::shownAddress(uri).contains(QLatin1String("secret")),
             qPrintable(PostgresLedger::shownAddress(uri)));
    LedgerAddress address;
    const QString said = PostgresLedger::parseAddress(uri, address);
    if (refusal.isEmpty()) {
        QVERIFY2(said.isEmpty(), qPrintable(said));
        QCOMPARE(address.host, host);
        QCOMPARE(address.database, database);
        QVERIFY2(address.driverOptions().contains(options), qPrintable(address.driverOptions()));
        return;
    }
    QVERIFY2(said.contains(refusal), qPrintable(said));
    QVERIFY2(!said.contains(QLatin1String("secret")), qPrintable(said));

    // The pools refuse to start a job with it, and nothing reached a server.
    DownloadSettings settings;
    settings.SNLEDGER_URI = uri;
    RecordingReporter reporter;
    QTemporaryDir dir;
    SerialNumberPools pools(settings, reporter, dir.path());
    pools.openLedger();
    QVERIFY(pools.ledgerRefusal().contains(refusal));
    QCOMPARE(reporter.messages.size(), 1);
    QVERIFY(!reporter.messages.first().text.contains(QLatin1String("secret")));
}

// Three stations with the same settings, four threads each, take and mark until the pool
// runs dry: every number goes to one device only, recorded with that device's UID, and no
// station holds a connection for each of its threads.
void TestLedger::stationsIssueDistinctNumbers()
{
    needServer();
    constexpr int kNumbers = 60;
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<Station>> stations;
    for (const char *name : {"A", "B", "C"})
        stations.push_back(std::make_unique<Station>(QString::fromLatin1(name), kNumbers));

    std::mutex mutex;
    QStringList issued;
    QHash<QString, QString> expected;
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t s = 0; s < stations.size(); ++s) {
        for (int t = 0; t < kThreads; ++t) {
            SerialNumberPool &pool = stations[s]->pool();
            const QString station = stations[s]->settings.SNLEDGER_STATION;
            const uint32_t uid = uint32_t(0xA0000000u + s * 16 + t);
            threads.emplace_back(QThread::create([&pool, &mutex, &issued, &expected, station, uid, t] {
                for (;;) {
                    const TakenSerialNumber taken = pool.take();
                    if (taken.index < 0)
                        return;
                    if (!pool.markUsed(taken.index, uid))
                        return;
                    std::lock_guard lock(mutex);
                    issued.append(taken.sn);
                    expected.insert(taken.sn, QStringLiteral("used %1 %2").arg(station).arg(uid, 8, 16,
                                                                                            QLatin1Char('0')));
                }
            }));
            threads.back()->start();
        }
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(120000));

    QCOMPARE(issued.size(), kNumbers);
    QCOMPARE(QSet<QString>(issued.cbegin(), issued.cend()).size(), kNumbers);
    QCOMPARE(ledgerRows(), expected);
    for (const auto &station : stations)
        QVERIFY(station->reporter.messages.isEmpty());
    // However many ports ask, a station holds one connection, which holds its name too.
    QSqlQuery connections = admin(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                                                 "AND datname = current_database() AND backend_type = 'client backend'"));
    QVERIFY(connections.next());
    QCOMPARE(connections.value(0).toInt(), int(stations.size()));
}

void TestLedger::releaseAndRestartAfterCrash()
{
    needServer();
    constexpr int kNumbers = 100;
    auto a = std::make_unique<Station>(QStringLiteral("A"), kNumbers);
    Station b(QStringLiteral("B"), kNumbers);
    const TakenSerialNumber first = a->pool().take();
    const TakenSerialNumber second = a->pool().take();
    QCOMPARE(first.sn, QStringLiteral("T10MZZZ201010001"));
    // A's lease is the first block, reserved before any of it is handed out; B leases the
    // next block instead of trying A's numbers.
    const QString lastOfLease = QStringLiteral("T10MZZZ2010100%1").arg(SerialNumberPool::kLeaseSize, 2, 10, QLatin1Char('0'));
    QCOMPARE(ledgerRows().value(lastOfLease), QStringLiteral("reserved A -"));
    QCOMPARE(b.pool().take().sn,
             QStringLiteral("T10MZZZ2010100%1").arg(SerialNumberPool::kLeaseSize + 1, 2, 10, QLatin1Char('0')));

    // A released number goes back to the station's lease, still reserved: its next device
    // takes it.
    a->pool().release(first.index);
    QCOMPARE(ledgerRows().value(first.sn), QStringLiteral("reserved A -"));
    QCOMPARE(a->pool().take().sn, first.sn);

    // Station A loses the server and dies with its lease reserved (`second` may be in a
    // device): its restart keeps the whole lease out of every pool for good.
    admin(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                         "WHERE pid <> pg_backend_pid() AND datname = current_database()"));
    a.reset();
    auto again = std::make_unique<Station>(QStringLiteral("A"), kNumbers);
    QCOMPARE(ledgerRows().value(second.sn), QStringLiteral("used A -"));
    QCOMPARE(ledgerRows().value(lastOfLease), QStringLiteral("used A -"));
    const TakenSerialNumber next = again->pool().take();
    QVERIFY(next.index >= 0);
    QVERIFY(next.sn > lastOfLease);
    QCOMPARE(ledgerRows().value(next.sn), QStringLiteral("reserved A -"));

    // A clean close gives the unused rest of the lease back; the number handed out stays
    // reserved (it may be in a device) and is burned at the next start.
    again.reset();
    int reservedByA = 0;
    for (const QString &row : ledgerRows())
        reservedByA += int(row == QStringLiteral("reserved A -"));
    QCOMPARE(reservedByA, 1);
    QCOMPARE(ledgerRows().value(next.sn), QStringLiteral("reserved A -"));
}

void TestLedger::unreachableLedgerRefusesTheJob()
{
    needServer();
    Station station(QStringLiteral("A"), 20, QStringLiteral("postgresql://127.0.0.1:1/postgres"));
    QVERIFY(!station.pools->ledgerRefusal().isEmpty());
    QCOMPARE(station.reporter.messages.size(), 1);
    QCOMPARE(station.reporter.messages.first().text, station.pools->ledgerRefusal());
    QVERIFY(station.pool().take().ledgerLost);
}

// The server drops the connections, then stops: a mark asked of it fails, and the number
// stays reserved to the station, out of every pool. The lease carries the station through
// the stop while it lasts; an empty one hands out nothing; once the server is back the next
// take connects afresh.
void TestLedger::ledgerLostMidJobMarksNothing()
{
    needServer();
    Station station(QStringLiteral("A"), 2 * SerialNumberPool::kLeaseSize);
    const TakenSerialNumber taken = station.pool().take();
    QVERIFY(taken.index >= 0);

    admin(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                         "WHERE pid <> pg_backend_pid() AND datname = current_database()"));
    QCOMPARE(station.pool().markUsed(taken.index, 0x1234u).kind, SerialNumberPool::Mark::LedgerLost);
    QCOMPARE(station.pool().entry(taken.index).state, int32_t(SerialNumberPool::Used));

    QVERIFY(runLedgerCluster("stop"));
    for (int i = 1; i < SerialNumberPool::kLeaseSize; ++i)
        QVERIFY(station.pool().take().index >= 0);
    QVERIFY(station.pool().take().ledgerLost);
    QVERIFY(runLedgerCluster("start"));
    QSqlDatabase::database(kAdmin).close();
    QVERIFY(QSqlDatabase::database(kAdmin).open());
    QCOMPARE(ledgerRows().value(taken.sn), QStringLiteral("reserved A -"));

    const TakenSerialNumber next = station.pool().take();
    QVERIFY(next.index >= 0 && next.sn != taken.sn);
    QVERIFY(station.pool().markUsed(next.index, 0x1234u));
    QCOMPARE(ledgerRows().value(next.sn), QStringLiteral("used A 00001234"));
}


// The production record commits with the mark or not at all; a later outcome of the same
// attempt replaces it.
void TestLedger::recordGoesWithTheMark()
{
    needServer();
    Station station(QStringLiteral("A"));
    SerialLedger *ledger = station.pools->ledger();
    QVERIFY(ledger);
    ProductionRecord record;
    record.attemptId = QStringLiteral("6f0c3a52-3d1e-4a55-9a8e-3b2f5d7c9e01");
    record.startTime = QDateTime::currentDateTime();
    record.endTime = record.startTime.addMSecs(1500);
    record.station = QStringLiteral("line 1, \"A\"");
    record.row = 3;
    record.encryptedUid = 0x1234u;
    record.result = ProductionRecord::Result::Finished;
    record.statusText = QStringLiteral("Finished!");
    record.durationMs = 1500;
    const auto recorded = [] {
        QSqlQuery q = admin(QStringLiteral("SELECT count(*), string_agg(mbsn || ' ' || result || ' ' || "
                                           "status_text || ' ' || port_row || ' ' || station || ' ' || "
                                           "encrypted_uid || ' ' || coalesce(firmware_size::text, '-'), ',') "
                                           "FROM tarsel_production"));
        q.next();
        return q.value(0).toInt() == 0 ? QString() : q.value(1).toString();
    };

    const TakenSerialNumber taken = station.pool().take();
    record.mbsn = taken.sn;
    QVERIFY(station.pool().markUsed(taken.index, 0x1234u, SerialNumberPool::LedgerMark::Ask, &record));
    QCOMPARE(recorded(), taken.sn + QStringLiteral(" finished Finished! 3 line 1, \"A\" 0x00001234 -"));

    record.result = ProductionRecord::Result::Failed;
    record.statusText = QStringLiteral("Can't write the production log!");
    QCOMPARE(ledger->record(record), SerialLedger::Outcome::Done);
    QCOMPARE(recorded(), taken.sn + QStringLiteral(" failed Can't write the production log! 3 line 1, \"A\" 0x00001234 -"));

    // A record the ledger cannot keep takes the mark with it: the number stays reserved.
    admin(QStringLiteral("DROP TABLE tarsel_production"));
    const TakenSerialNumber next = station.pool().take();
    record.attemptId = QStringLiteral("6f0c3a52-3d1e-4a55-9a8e-3b2f5d7c9e02");
    QCOMPARE(station.pool().markUsed(next.index, 0x1234u, SerialNumberPool::LedgerMark::Ask, &record).kind, SerialNumberPool::Mark::LedgerLost);
    QCOMPARE(ledgerRows().value(next.sn), QStringLiteral("reserved A -"));
}

// A device's MBSN, PSN and record commit together or not at all: never a device half
// marked, whatever stops the exchange between its numbers.
void TestLedger::deviceIsMarkedWhole()
{
    needServer();
    Station station(QStringLiteral("A"), 20, testUri(), true);
    SerialNumberPools &pools = *station.pools;
    QCOMPARE(pools.psn.count(), 20);
    ProductionRecord record;
    record.attemptId = QStringLiteral("6f0c3a52-3d1e-4a55-9a8e-3b2f5d7c9e11");
    record.result = ProductionRecord::Result::Finished;
    const auto records = [] {
        QSqlQuery q = admin(QStringLiteral("SELECT count(*) FROM tarsel_production"));
        q.next();
        return q.value(0).toInt();
    };

    // The PSN's reservation went to another station (as a second process of the same name
    // settling it would): the MBSN mark is rolled back with it.
    PostgresLedger &ledger = *pools.ledger();
    const TakenSerialNumber mbsn = pools.mbsn.take();
    const TakenSerialNumber psn = pools.psn.take();
    admin(QStringLiteral("UPDATE tarsel_psn SET station = 'B' WHERE sn = '%1'").arg(psn.sn));
    QCOMPARE(ledger.markUsed({{SerialKind::Mbsn, mbsn.sn}, {SerialKind::Psn, psn.sn}}, 0x1234u, &record),
             SerialLedger::Outcome::Held);
    QCOMPARE(ledgerRows().value(mbsn.sn), QStringLiteral("reserved A -"));
    QCOMPARE(records(), 0);

    const TakenSerialNumber nextMbsn = pools.mbsn.take();
    const TakenSerialNumber nextPsn = pools.psn.take();
    QCOMPARE(ledger.markUsed({{SerialKind::Mbsn, nextMbsn.sn}, {SerialKind::Psn, nextPsn.sn}}, 0x1234u, &record),
             SerialLedger::Outcome::Done);
    QCOMPARE(ledgerRows().value(nextMbsn.sn), QStringLiteral("used A 00001234"));
    QCOMPARE(ledgerRows(QStringLiteral("tarsel_psn")).value(nextPsn.sn), QStringLiteral("used A 00001234"));
    QCOMPARE(records(), 1);
}

// What a station whose network died mid-mark leaves: an open transaction holding a
// reserved row. The start settles the rest at once and leaves that row for later.
void TestLedger::staleRowLockDoesNotHoldTheStart()
{
    needServer();
    auto a = std::make_unique<Station>(QStringLiteral("A"));
    const TakenSerialNumber locked = a->pool().take();
    const TakenSerialNumber free = a->pool().take();
    a.reset();

    QSqlDatabase stale = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("stale"));
    QVERIFY(stale.open());
    QVERIFY(stale.transaction());
    QSqlQuery hold(stale);
    QVERIFY(hold.exec(QStringLiteral("SELECT sn FROM tarsel_mbsn WHERE sn = '%1' FOR UPDATE").arg(locked.sn)));

    Station again(QStringLiteral("A"));
    QVERIFY2(again.pools->ledgerRefusal().isEmpty(), qPrintable(again.pools->ledgerRefusal()));
    QCOMPARE(ledgerRows().value(free.sn), QStringLiteral("used A -"));
    QCOMPARE(ledgerRows().value(locked.sn), QStringLiteral("reserved A -"));
    // Never handed out while it waits for its settling.
    QVERIFY(again.pool().take().sn != locked.sn);

    stale.rollback();
    stale.close();
    stale = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("stale"));
}

// A second process under a running station's name is refused: it could otherwise settle
// the reservations of boards the first is programming. The name is free once it is gone.
void TestLedger::stationNameIsHeldForLife()
{
    needServer();
    auto first = std::make_unique<Station>(QStringLiteral("A"));
    QVERIFY(first->pools->ledgerRefusal().isEmpty());
    const TakenSerialNumber taken = first->pool().take();

    Station second(QStringLiteral("A"));
    QVERIFY2(second.pools->ledgerRefusal().contains(QLatin1String("station name A")),
             qPrintable(second.pools->ledgerRefusal()));
    QCOMPARE(ledgerRows().value(taken.sn), QStringLiteral("reserved A -"));

    // The name goes with the station's connection: one lost and opened again takes it anew.
    QSqlQuery cut(QSqlDatabase::database(kAdmin));
    QVERIFY(cut.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                    "WHERE pid <> pg_backend_pid() AND datname = current_database()")));
    QTRY_VERIFY_WITH_TIMEOUT(!first->pools->ledger()->counts(SerialKind::Mbsn).isEmpty(), 30000);
    Station fourth(QStringLiteral("A"));
    QVERIFY2(fourth.pools->ledgerRefusal().contains(QLatin1String("station name A")),
             qPrintable(fourth.pools->ledgerRefusal()));
    QVERIFY(first->pool().markUsed(taken.index, 0x1234u));

    first.reset();
    Station third(QStringLiteral("A"));
    QVERIFY2(third.pools->ledgerRefusal().isEmpty(), qPrintable(third.pools->ledgerRefusal()));
}

// A check under the running station's name: it reads the ledger, settles nothing,
// claims nothing and writes no file.
void TestLedger::checkBesideAStationOnlyLooks()
{
    needServer();
    Station running(QStringLiteral("A"));
    const TakenSerialNumber taken = running.pool().take();

    QTemporaryDir dir;
    RecordingReporter reporter;
    SerialNumberPools look(running.settings, reporter, dir.path());
    look.setReadOnly(true);
    readHistoriesAndPreparePools(look);
    QVERIFY2(look.ledgerRefusal().isEmpty(), qPrintable(look.ledgerRefusal()));
    // The running station's lease: its whole pool of 20.
    QCOMPARE(look.ledger()->counts(SerialKind::Mbsn).value(QStringLiteral("reserved")), 20);
    QCOMPARE(ledgerRows().value(taken.sn), QStringLiteral("reserved A -"));
    QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(running.pool().markUsed(taken.index, 0x1234u));
}

// A server away at start-up refuses the job until it answers; then the next start uses
// it without a restart.
void TestLedger::ledgerBackAfterAnUnreachableStart()
{
    needServer();
    QVERIFY(runLedgerCluster("stop"));
    Station station(QStringLiteral("A"));
    const QString refusal = station.pools->ledgerRefusal();
    QVERIFY(runLedgerCluster("start"));
    QSqlDatabase::database(kAdmin).close();
    QVERIFY(QSqlDatabase::database(kAdmin).open());
    QVERIFY(!refusal.isEmpty());
    QCOMPARE(station.reporter.messages.size(), 1);

    station.pools->consultLedger();
    QVERIFY2(station.pools->ledgerRefusal().isEmpty(), qPrintable(station.pools->ledgerRefusal()));
    const TakenSerialNumber taken = station.pool().take();
    QVERIFY(taken.index >= 0);
    QCOMPARE(ledgerRows().value(taken.sn), QStringLiteral("reserved A -"));
    QCOMPARE(station.reporter.messages.size(), 1);
}

// Records the ledger could not take wait on disk and reach it once, in order, when it
// answers again; a line cut off by a crash is no record.
void TestLedger::outboxDeliversOnceInOrder()
{
    needServer();
    Station station(QStringLiteral("A"));
    SerialLedger *ledger = station.pools->ledger();
    LedgerOutbox outbox(station.dir.path());
    ProductionRecord record;
    record.station = QStringLiteral("A");
    record.result = ProductionRecord::Result::Failed;
    for (int i = 1; i <= 3; ++i) {
        record.attemptId = QStringLiteral("6f0c3a52-3d1e-4a55-9a8e-3b2f5d7c9e2%1").arg(i);
        record.statusText = QStringLiteral("attempt %1").arg(i);
        QVERIFY(outbox.add(record));
    }
    QFile torn(outbox.filePath());
    QVERIFY(torn.open(QIODevice::Append));
    torn.write("{\"attempt\":\"6f0c3a52");
    torn.close();
    QCOMPARE(outbox.waiting(), 3);

    QVERIFY(runLedgerCluster("stop"));
    QCOMPARE(outbox.deliver(*ledger), 3);
    QVERIFY(runLedgerCluster("start"));
    QSqlDatabase::database(kAdmin).close();
    QVERIFY(QSqlDatabase::database(kAdmin).open());

    QCOMPARE(outbox.deliver(*ledger), 0);
    QCOMPARE(outbox.deliver(*ledger), 0);
    QSqlQuery q = admin(QStringLiteral("SELECT string_agg(status_text, ',' ORDER BY attempt) FROM tarsel_production"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("attempt 1,attempt 2,attempt 3"));

    // A device's marks kept with its record, delivered twice (a crash before the outbox
    // was rewritten): marked once, with its UID, and the record kept once.
    const TakenSerialNumber taken = station.pool().take();
    record.attemptId = QStringLiteral("6f0c3a52-3d1e-4a55-9a8e-3b2f5d7c9e24");
    record.result = ProductionRecord::Result::Finished;
    record.mbsn = taken.sn;
    for (int delivery = 0; delivery < 2; ++delivery) {
        QVERIFY(outbox.add(record, {{SerialKind::Mbsn, taken.sn}}, 0x1234u));
        QCOMPARE(outbox.deliver(*ledger), 0);
        QCOMPARE(ledgerRows().value(taken.sn), QStringLiteral("used A 00001234"));
    }
    QSqlQuery records = admin(QStringLiteral("SELECT count(*) FROM tarsel_production WHERE mbsn = '%1'").arg(taken.sn));
    QVERIFY(records.next());
    QCOMPARE(records.value(0).toInt(), 1);

    // A record an older version kept, without the log's last column, is delivered, not
    // dropped.
    QStringList older = record.fields();
    older.removeLast();
    QFile file(outbox.filePath());
    QVERIFY(file.open(QIODevice::Append));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("attempt"), QStringLiteral("6f0c3a52-3d1e-4a55-9a8e-3b2f5d7c9e25")},
                                         {QStringLiteral("fields"), QJsonArray::fromStringList(older)}})
                   .toJson(QJsonDocument::Compact)
               + '\n');
    file.close();
    QCOMPARE(outbox.deliver(*ledger), 0);
    QSqlQuery olderRecord = admin(QStringLiteral("SELECT count(*) FROM tarsel_production WHERE attempt = '6f0c3a52-3d1e-4a55-9a8e-3b2f5d7c9e25'"));
    QVERIFY(olderRecord.next());
    QCOMPARE(olderRecord.value(0).toInt(), 1);
}

void TestLedger::frozenServerEndsTheExchange_data()
{
    QTest::addColumn<bool>("closing");
    QTest::newRow("exchange limit") << false;
    QTest::newRow("station closing") << true;
}

// The server's processes stop answering (as behind a network that froze): a download
// thread's exchange ends as a lost ledger, by its own limit or at once when the station
// closes, and the number stays reserved to the station.
void TestLedger::frozenServerEndsTheExchange()
{
    QFETCH(bool, closing);
    needServer();
    Station station(QStringLiteral("A"));
    const TakenSerialNumber taken = station.pool().take();
    QVERIFY(taken.index >= 0);

    QList<qint64> frozen;
    QSqlQuery backends = admin(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                                              "AND datname = current_database() AND backend_type = 'client backend'"));
    while (backends.next())
        frozen << backends.value(0).toLongLong();
    QVERIFY(!frozen.isEmpty());
    for (qint64 pid : frozen)
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);

    // The close comes from another thread while this one waits on its exchange.
    std::unique_ptr<QThread> closer;
    if (closing) {
        closer.reset(QThread::create([&station] {
            QThread::msleep(300);
            station.pools->ledger()->abortExchanges();
        }));
        closer->start();
    }
    const SerialNumberPool::Mark mark = station.pool().markUsed(taken.index, 0x1234u);
    for (qint64 pid : frozen)
        ::kill(pid_t(pid), SIGCONT);
    if (closer)
        QVERIFY(closer->wait(60000));
    QCOMPARE(mark.kind, SerialNumberPool::Mark::LedgerLost);
    QCOMPARE(station.pool().entry(taken.index).state, int32_t(SerialNumberPool::Used));
    QCOMPARE(ledgerRows().value(taken.sn), QStringLiteral("reserved A -"));
}

// A station prepared after another leased numbers starts past them instead of asking the
// ledger for each one again.
void TestLedger::poolsLeaveOutHeldNumbers()
{
    needServer();
    constexpr int kNumbers = 100;
    Station a(QStringLiteral("A"), kNumbers);
    for (int i = 0; i < 3; ++i)
        QVERIFY(a.pool().markUsed(a.pool().take().index));

    Station b(QStringLiteral("B"), kNumbers);
    QCOMPARE(b.pool().count(), kNumbers - SerialNumberPool::kLeaseSize);
    const QString firstFree =
        QStringLiteral("T10MZZZ2010100%1").arg(SerialNumberPool::kLeaseSize + 1, 2, 10, QLatin1Char('0'));
    QCOMPARE(b.pool().entry(0).sn, firstFree);
    QCOMPARE(b.pool().take().sn, firstFree);
}

// The set-up the README gives: an administrator creates the ledger once; a station's role
// may only read and write rows (no CREATE on the schema, as PostgreSQL 15 grants by
// default) and its password comes from a password file. Before the ledger exists such a
// station is refused with the step to take; an empty ledger is never started by it.
void TestLedger::stationRoleNeedsNoCreateRight()
{
    needServer();
    admin(QStringLiteral("DROP TABLE IF EXISTS tarsel_mbsn, tarsel_psn, tarsel_production, tarsel_lease_cursor, tarsel_port_state, tarsel_station_heartbeat, tarsel_ledger_schema"));
    admin(QStringLiteral("CREATE ROLE line2 LOGIN PASSWORD 'line2-password'"));
    const auto dropRole = qScopeGuard([] {
        admin(QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM line2"));
        admin(QStringLiteral("DROP ROLE IF EXISTS line2"));
    });
    QTemporaryDir home;
    const QString passFile = home.filePath(QStringLiteral("pgpass"));
    {
        QFile file(passFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("*:*:*:line2:line2-password\n").toUtf8());
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const QByteArray adminPassword = qgetenv("PGPASSWORD");
    qunsetenv("PGPASSWORD");
    qputenv("PGPASSFILE", passFile.toLocal8Bit());
    const auto restore = qScopeGuard([&adminPassword] {
        qunsetenv("PGPASSFILE");
        qputenv("PGPASSWORD", adminPassword);
    });
    const QString stationUri = testUri() + QStringLiteral("?user=line2");

    {
        Station early(QStringLiteral("A"), 20, stationUri);
        QVERIFY2(early.pools->ledgerRefusal().contains(QLatin1String("--ledger-init")),
                 qPrintable(early.pools->ledgerRefusal()));
        PostgresLedger notAllowed(stationUri, QStringLiteral("A"));
        QVERIFY(!notAllowed.initialise());
        QVERIFY2(notAllowed.lastError().contains(QLatin1String("permission denied")), qPrintable(notAllowed.lastError()));
    }
    qputenv("PGPASSWORD", adminPassword);
    PostgresLedger administrator(testUri(), QStringLiteral("administrator"));
    const std::optional<QString> created = administrator.initialise();
    QVERIFY2(created && created->startsWith(QLatin1String("Created")), qPrintable(administrator.lastError()));
    const std::optional<QString> again = administrator.initialise();
    QVERIFY2(again && again->contains(QLatin1String("already")), qPrintable(administrator.lastError()));
    admin(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO line2"));
    qunsetenv("PGPASSWORD");

    Station station(QStringLiteral("A"), 20, stationUri);
    QVERIFY2(station.pools->ledgerRefusal().isEmpty(), qPrintable(station.pools->ledgerRefusal()));
    const TakenSerialNumber taken = station.pool().take();
    QVERIFY(taken.index >= 0);
    QVERIFY(station.pool().markUsed(taken.index, 0x1234u));
    QCOMPARE(ledgerRows().value(taken.sn), QStringLiteral("used A 00001234"));
}

// The server-side limits are the tool's unless the site set lower ones, in the address or
// for the station's role: a higher one would let a sick server hold a station past its
// exchange limit.
void TestLedger::siteMayLowerTheServerLimits_data()
{
    QTest::addColumn<QString>("roleSetting");  // empty: none
    QTest::addColumn<QString>("query");        // of the address
    QTest::addColumn<QString>("limits");       // statement, lock wait, idle transaction
    QTest::newRow("the tool's") << "" << "" << "8s 3s 30s";
    QTest::newRow("a lower lock wait for the role") << "lock_timeout = '1500ms'" << "" << "8s 1500ms 30s";
    QTest::newRow("a higher statement limit for the role") << "statement_timeout = '1min'" << "" << "8s 3s 30s";
    QTest::newRow("no idle limit for the role") << "idle_in_transaction_session_timeout = 0" << "" << "8s 3s 30s";
    QTest::newRow("a lower statement limit in the address") << "" << "?options=-c%20statement_timeout%3D2s"
                                                            << "2s 3s 30s";
}

void TestLedger::siteMayLowerTheServerLimits()
{
    needServer();
    QFETCH(QString, roleSetting);
    QFETCH(QString, query);
    QFETCH(QString, limits);
    if (!roleSetting.isEmpty())
        admin(QStringLiteral("ALTER ROLE CURRENT_USER SET %1").arg(roleSetting));
    const auto reset = qScopeGuard([] { admin(QStringLiteral("ALTER ROLE CURRENT_USER RESET ALL")); });
    PostgresLedger ledger(testUri() + query, QStringLiteral("L"));
    QVERIFY2(ledger.open(), qPrintable(ledger.lastError()));
    const std::optional<PostgresLedger::ServerLimits> shown = ledger.serverLimits();
    QVERIFY(shown);
    QCOMPARE(QStringList({shown->statement, shown->lock, shown->idleTransaction}).join(QLatin1Char(' ')), limits);
}


// A row's state goes out on every change, its progress alone at most every 2 s (the rest
// waits for the next change or beat), all pending rows in one statement; a ledger without
// the table costs the station's own exchanges nothing.
void TestLedger::rowStatesArePublishedCoalesced()
{
    needServer();
    Station station(QStringLiteral("A"));
    PostgresLedger *ledger = station.pools->ledger();
    QVERIFY(ledger);
    const auto row = [](int number) {
        QSqlQuery q = admin(QStringLiteral("SELECT code, status_text, progress, device_end IS NOT NULL FROM "
                                           "tarsel_port_state WHERE station = 'A' AND port_row = %1").arg(number));
        return q.next() ? QStringLiteral("%1 %2 %3 %4").arg(q.value(0).toString(), q.value(1).toString(),
                                                             q.value(2).toString(), q.value(3).toString())
                        : QString();
    };
    PublishedPort state{QStringLiteral("COM1"), 2, QStringLiteral("Downloading..."), 0,
                        QDateTime::currentDateTimeUtc(), {}};
    const qint64 before = ledger->statementsSent();
    ledger->publishPort(0, state);
    constexpr int kProgressSteps = 50;
    for (int progress = 1; progress <= kProgressSteps; ++progress) {
        state.progress = progress;
        ledger->publishPort(0, state);
    }
    QTRY_VERIFY(row(1).startsWith(QStringLiteral("2 Downloading... ")));
    // The first change went out (with the progress of that moment), then at most one write
    // of progress (only once 2 s passed).
    QVERIFY(ledger->statementsSent() - before <= 2);
    state.code = 3;
    state.text = QStringLiteral("Finished!");
    state.deviceEnd = QDateTime::currentDateTimeUtc();
    ledger->publishPort(0, state);
    ledger->publishPort(1, PublishedPort{QStringLiteral("COM2"), 1, QStringLiteral("Waiting"), 0, {}, {}});
    QTRY_COMPARE(row(1), QStringLiteral("3 Finished! 50 true"));
    QTRY_COMPARE(row(2), QStringLiteral("1 Waiting 0 false"));
    QSqlQuery beat = admin(QStringLiteral("SELECT count(*) FROM tarsel_station_heartbeat WHERE station = 'A' "
                                          "AND beat_at > now() - interval '1 minute'"));
    QVERIFY(beat.next() && beat.value(0).toInt() == 1);

    admin(QStringLiteral("DROP TABLE tarsel_port_state"));
    state.text = QStringLiteral("Verify failed!");
    state.code = -1;
    ledger->publishPort(0, state);
    ledger->publishHeartbeat();
    const TakenSerialNumber taken = station.pool().take();
    QVERIFY(station.pool().markUsed(taken.index, 0x1234u, SerialNumberPool::LedgerMark::Ask));
    QCOMPARE(ledgerRows().value(taken.sn), QStringLiteral("used A 00001234"));
    QVERIFY(ledger->answering());
}

QTEST_MAIN(TestLedger)
#include "tst_ledger.moc"
