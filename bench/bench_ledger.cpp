// Serial-number ledger benchmark: 16 stations with the same settings, one thread each (one
// database connection each), take and mark numbers until each has issued its share: first
// against their own history files alone, then against one PostgreSQL ledger (which they
// share, so they compete for the same numbers, and which keeps the history files as an
// audit copy). Each number issued is one device: its production record goes into the
// production log and, with a ledger, into the ledger in the mark's transaction, as the
// download threads do. Prints reservations plus marks per second of both and their ratio.
// Usage: bench_ledger [URI [COUNT]]  (URI default: postgresql:///$PGDATABASE, libpq's
// environment giving the rest, e.g. under pg_virtualenv; COUNT: numbers per station.)
#include "config/DownloadSettings.h"
#include "config/ProductionLog.h"
#include "config/Reporter.h"
#include "config/SerialLedger.h"
#include "config/SerialNumberPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kStations = 16;

struct Station {
    Station(const QString &dir, const QString &uri, int station, int count)
    {
        settings.USEMBSN = true;
        settings.MBSNSOURCE_SOURCE_TYPE = 3;
        settings.MBSNSOURCE_INIT_NUM = QStringLiteral("T10MZZZ200000000");
        settings.MBSNSOURCE_MASK_NUM = QStringLiteral("T10MZZZ2********");
        settings.MBSNSOURCE_MAX_NUM = kStations * count;
        settings.BSNLEN = 16;
        settings.PSNLEN = 20;
        settings.SNLEDGER_URI = uri;
        settings.SNLEDGER_STATION = QStringLiteral("bench%1").arg(station);
        QDir().mkpath(dir);
        pools = std::make_unique<SerialNumberPools>(settings, reporter, dir);
        readHistoriesAndPreparePools(*pools);
        log = std::make_unique<ProductionLog>(dir);
    }
    DownloadSettings settings;
    RecordingReporter reporter;
    std::unique_ptr<SerialNumberPools> pools;
    std::unique_ptr<ProductionLog> log;
};

// Reservations plus marks per second of 16 stations issuing `count` numbers each.
double run(const QString &dir, const QString &uri, int count, bool *failed)
{
    std::vector<std::unique_ptr<Station>> stations;
    for (int s = 0; s < kStations; ++s)
        stations.push_back(std::make_unique<Station>(dir + QStringLiteral("/station%1").arg(s), uri, s, count));
    for (const auto &station : stations) {
        if (!station->pools->ledgerRefusal().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(station->pools->ledgerRefusal()));
            *failed = true;
            return 0;
        }
    }
    std::atomic<int> issued{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (const auto &station : stations) {
        SerialNumberPool &pool = station->pools->mbsn;
        ProductionLog &log = *station->log;
        const QString name = station->settings.SNLEDGER_STATION;
        threads.emplace_back(QThread::create([&pool, &log, &issued, count, name] {
            for (int i = 0; i < count; ++i) {
                ProductionRecord record;
                record.attemptId = QUuid::createUuid().toString(QUuid::WithoutBraces);
                record.startTime = QDateTime::currentDateTime();
                record.station = name;
                record.mode = QStringLiteral("serial");
                record.row = 1;
                record.port = QStringLiteral("COM1");
                record.encryptedUid = 0x12345678u;
                const TakenSerialNumber taken = pool.take();
                if (taken.index < 0)
                    return;
                record.mbsn = taken.sn;
                record.endTime = QDateTime::currentDateTime();
                record.result = ProductionRecord::Result::Finished;
                record.statusText = QStringLiteral("Finished!");
                if (!pool.markUsed(taken.index, record.encryptedUid, SerialNumberPool::LedgerMark::Ask, &record) || !log.append(record))
                    return;
                ++issued;
            }
        }));
    }
    QElapsedTimer t;
    t.start();
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        thread->wait();
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    if (issued != kStations * count) {
        std::fprintf(stderr, "only %d of %d numbers issued\n", issued.load(), kStations * count);
        *failed = true;
    }
    return 2.0 * issued / seconds;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString uri = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                 : QStringLiteral("postgresql:///") + qEnvironmentVariable("PGDATABASE");
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    QTemporaryDir temporary(QDir::currentPath() + QStringLiteral("/bench-ledger-XXXXXX"));

    // The administrator's step, done once before the stations start.
    PostgresLedger administrator(uri, QStringLiteral("administrator"));
    if (!administrator.initialise()) {
        std::fprintf(stderr, "%s\n", qPrintable(administrator.unusableText()));
        return 1;
    }
    bool failed = false;
    const double files = run(temporary.path() + QStringLiteral("/files"), {}, count, &failed);
    const double ledger = run(temporary.path() + QStringLiteral("/ledger"), uri, count, &failed);
    if (failed)
        return 1;
    std::printf("%d stations x %d numbers, reservations plus marks per second: history files %.0f/s, "
                "PostgreSQL ledger %.0f/s (ledger/files %.2f)\n",
                kStations, count, files, ledger, ledger / files);
    return 0;
}
