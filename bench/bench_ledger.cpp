// Serial-number ledger benchmark at line scale: 16, 64 and 100 stations with the same
// settings (threads in this process, each station with its own pools, ledger connections
// and 16 port threads) program devices that carry an MBSN and a PSN: take both, mark both
// used with the device's production record, log the record. First with the history files
// alone (16 stations, the baseline), then each station count against one PostgreSQL
// ledger. Prints per run: devices per second, statements per device, candidates refused
// per number (a lease that met another station's numbers), the 50th and 99th percentile of
// a device's ledger time, the connections the stations held, and how long one lease lasts a
// 16-port station at the measured rate.
// Usage: bench_ledger [URI [DEVICES [STATIONS,...]]]  (URI default, also when empty: postgresql:///$PGDATABASE,
// libpq's environment giving the rest, e.g. under pg_virtualenv; DEVICES: per port, 10;
// STATIONS: 16,64,100.) Each station holds one connection and the benchmark one more: the
// server needs max_connections of at least the largest station count plus one, beyond the
// slots it keeps for superusers when the stations' role is not one.
#include "config/DownloadSettings.h"
#include "config/ProductionLog.h"
#include "config/Reporter.h"
#include "config/SerialLedger.h"
#include "config/SerialNumberPool.h"
#include "download/DeviceAttempt.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kPorts = 16;
// The chip UID every simulated device reports.
constexpr uint32_t kUid = 0x12345678u;
const QString kAdmin = QStringLiteral("bench-admin");

struct Station {
    Station(const QString &dir, const QString &uri, int station, int numbers)
    {
        settings.USEMBSN = true;
        settings.USEPSN = true;
        settings.MBSNSOURCE_SOURCE_TYPE = 3;
        settings.MBSNSOURCE_INIT_NUM = QStringLiteral("T10MZZZ200000000");
        settings.MBSNSOURCE_MASK_NUM = QStringLiteral("T10MZZZ2********");
        settings.MBSNSOURCE_MAX_NUM = numbers;
        settings.PSNSOURCE_SOURCE_TYPE = 3;
        settings.PSNSOURCE_INIT_NUM = QStringLiteral("P0000000000000000000");
        settings.PSNSOURCE_MASK_NUM = QStringLiteral("P0000000000*********");
        settings.PSNSOURCE_MAX_NUM = numbers;
        settings.BSNLEN = 16;
        settings.PSNLEN = 20;
        settings.SNLEDGER_URI = uri;
        settings.SNLEDGER_STATION = QStringLiteral("bench%1").arg(station);
        QDir().mkpath(dir);
        pools = std::make_unique<SerialNumberPools>(settings, reporter, dir);
        readHistoriesAndPreparePools(*pools);
        log = std::make_unique<ProductionLog>(dir);
        outbox = std::make_unique<LedgerOutbox>(dir);
    }
    DownloadSettings settings;
    RecordingReporter reporter;
    std::unique_ptr<SerialNumberPools> pools;
    std::unique_ptr<ProductionLog> log;
    std::unique_ptr<LedgerOutbox> outbox;
};

struct Figures {
    int stations = 0;
    int devices = 0;
    double devicesPerSecond = 0;
    double statementsPerDevice = 0;
    double refusedPerNumber = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    int connections = 0;
    bool failed = false;
};

QSqlQuery admin(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(kAdmin));
    if (!q.exec(sql))
        std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
    return q;
}

int connectionsHeld()
{
    QSqlQuery q = admin(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                                       "AND datname = current_database() AND backend_type = 'client backend'"));
    return q.next() ? q.value(0).toInt() : -1;
}

double percentile(std::vector<qint64> &nanoseconds, double share)
{
    if (nanoseconds.empty())
        return 0;
    const size_t at = std::min(nanoseconds.size() - 1, size_t(share * double(nanoseconds.size())));
    std::nth_element(nanoseconds.begin(), nanoseconds.begin() + qsizetype(at), nanoseconds.end());
    return double(nanoseconds[at]) / 1e6;
}

Figures run(const QString &dir, const QString &uri, int stationCount, int devicesPerPort)
{
    Figures figures;
    figures.stations = stationCount;
    const int devices = stationCount * kPorts * devicesPerPort;
    std::vector<std::unique_ptr<Station>> stations;
    for (int s = 0; s < stationCount; ++s) {
        // Room for the leases the stations still hold when the line's last devices are done.
        const int numbers = devices + 2 * stationCount * SerialNumberPool::kLeaseSize;
        stations.push_back(std::make_unique<Station>(dir + QStringLiteral("/station%1").arg(s), uri, s, numbers));
        if (!stations.back()->pools->ledgerRefusal().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(stations.back()->pools->ledgerRefusal()));
            figures.failed = true;
            return figures;
        }
    }
    auto statements = [&stations] {
        qint64 sum = 0;
        for (const auto &station : stations)
            sum += station->pools->ledger() ? station->pools->ledger()->statementsSent() : 0;
        return sum;
    };
    auto refused = [&stations] {
        qint64 sum = 0;
        for (const auto &station : stations)
            sum += station->pools->ledger() ? station->pools->ledger()->candidatesRefused() : 0;
        return sum;
    };
    const qint64 statementsBefore = statements();
    const qint64 refusedBefore = refused();

    std::atomic<int> programmed{0};
    std::mutex timesMutex;
    std::vector<qint64> times;
    times.reserve(size_t(devices));
    std::vector<std::unique_ptr<QThread>> threads;
    for (const auto &station : stations) {
        for (int port = 0; port < kPorts; ++port) {
            threads.emplace_back(QThread::create([&, s = station.get(), port] {
                std::vector<qint64> own;
                for (int i = 0; i < devicesPerPort; ++i) {
                    QElapsedTimer ledgerTime;
                    ledgerTime.start();
                    ProductionRecord identity;
                    identity.station = s->settings.SNLEDGER_STATION;
                    identity.mode = QStringLiteral("serial");
                    identity.row = port + 1;
                    identity.port = QStringLiteral("COM%1").arg(port + 1);
                    identity.encryptedUid = kUid;
                    DeviceAttempt attempt(*s->pools, *s->outbox, *s->log);
                    attempt.begin(identity, s->pools->ledger());
                    if (attempt.takeNumbers(true, true))
                        break;
                    const QString finished = QStringLiteral("Finished!");
                    const DeviceAttempt::Marked marked =
                        attempt.markNumbersUsed(kUid, ProductionRecord::Result::Finished, finished, 0);
                    own.push_back(ledgerTime.nsecsElapsed());
                    if (marked != DeviceAttempt::Marked::Done
                        || !attempt.end(ProductionRecord::Result::Finished, finished, 0))
                        break;
                    ++programmed;
                }
                std::lock_guard lock(timesMutex);
                times.insert(times.end(), own.cbegin(), own.cend());
            }));
        }
    }
    QElapsedTimer clock;
    clock.start();
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        thread->wait();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    figures.devices = programmed;
    if (programmed != devices) {
        std::fprintf(stderr, "only %d of %d devices programmed\n", programmed.load(), devices);
        figures.failed = true;
    }
    figures.devicesPerSecond = programmed / seconds;
    figures.statementsPerDevice = double(statements() - statementsBefore) / std::max(1, figures.devices);
    figures.refusedPerNumber = double(refused() - refusedBefore) / std::max(1, 2 * figures.devices);
    figures.p50Ms = percentile(times, 0.50);
    figures.p99Ms = percentile(times, 0.99);
    figures.connections = uri.isEmpty() ? 0 : connectionsHeld();
    return figures;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString uri = argc > 1 && *argv[1] ? QString::fromLocal8Bit(argv[1])
                                             : QStringLiteral("postgresql:///") + qEnvironmentVariable("PGDATABASE");
    const int devicesPerPort = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QList<int> stationCounts{16, 64, 100};
    if (argc > 3) {
        stationCounts.clear();
        for (const QString &count : QString::fromLocal8Bit(argv[3]).split(QLatin1Char(',')))
            stationCounts << std::max(1, count.toInt());
    }
    QTemporaryDir temporary(QDir::currentPath() + QStringLiteral("/bench-ledger-XXXXXX"));

    // The administrator's step, done once before the stations start.
    {
        PostgresLedger administrator(uri, QStringLiteral("administrator"));
        if (!administrator.initialise()) {
            std::fprintf(stderr, "%s\n", qPrintable(administrator.unusableText()));
            return 1;
        }
    }
    LedgerAddress address;
    PostgresLedger::parseAddress(uri, address);
    QSqlDatabase db = address.addDatabase(kAdmin);
    if (!db.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QSqlQuery limit = admin(QStringLiteral("SHOW max_connections"));
    const QString maxConnections = limit.next() ? limit.value(0).toString() : QStringLiteral("?");

    bool failed = false;
    const Figures files = run(temporary.path() + QStringLiteral("/files"), {}, 16, devicesPerPort);
    failed |= files.failed;
    std::printf("%d ports a station, %d devices a port, each device an MBSN and a PSN; server max_connections %s\n",
                kPorts, devicesPerPort, qPrintable(maxConnections));
    std::printf("%-26s %9s %11s %12s %12s %9s %9s %12s %13s\n", "", "devices", "devices/s", "statements",
                "refused per", "p50 ms", "p99 ms", "connections", "one lease");
    std::printf("%-26s %9s %11s %12s %12s %9s %9s %12s %13s\n", "", "", "", "per device", "number", "", "", "",
                "lasts (s)");
    std::printf("%-26s %9d %11.0f %12s %12s %9.2f %9.2f %12s %13s\n", "history files, 16 stations", files.devices,
                files.devicesPerSecond, "-", "-", files.p50Ms, files.p99Ms, "-", "-");
    for (int stations : std::as_const(stationCounts)) {
        admin(QStringLiteral("TRUNCATE tarsel_mbsn, tarsel_psn, tarsel_production, tarsel_lease_cursor"));
        const Figures ledger = run(temporary.path() + QStringLiteral("/ledger%1").arg(stations), uri, stations,
                                   devicesPerPort);
        failed |= ledger.failed;
        // A station's share of the line's rate, spent from one lease of each kind.
        const double stationRate = ledger.devicesPerSecond / stations;
        std::printf("%-26s %9d %11.0f %12.2f %12.3f %9.2f %9.2f %12d %13.1f\n",
                    qPrintable(QStringLiteral("ledger, %1 stations").arg(stations)), ledger.devices,
                    ledger.devicesPerSecond, ledger.statementsPerDevice, ledger.refusedPerNumber, ledger.p50Ms,
                    ledger.p99Ms, ledger.connections, SerialNumberPool::kLeaseSize / std::max(stationRate, 1e-9));
        std::printf("%-26s ledger/files %.2f\n", "", ledger.devicesPerSecond / files.devicesPerSecond);
    }
    return failed ? 1 : 0;
}
