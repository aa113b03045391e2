// A noisy line: the tool's headless runner serves 4 ports of a paced tarsel-sim process at
// each level of line damage (one damaged byte in 10^6, 10^5 and 10^4 each way, half of
// them flipped and half dropped) and 4 ports of a clean line, all in the same run, 25
// boards a port. For each level it prints the yield, the mean cycle of a finished board
// against the clean line's, the retries per board from the production records, and the
// boards reported finished whose flash differs from the image (the simulator's dumps,
// outside the calibration and factory sectors, which hold each board's own data).
//
//   build/bin/bench_noise [--boards N] [--kib KIB] [--seed S] [--level N] [--keep]
//   (defaults 25, 64, 1). --level runs the clean line and that one level only; --keep
//   leaves the scratch folder (the station's JSON lines in station.jsonl, the simulator's
//   board dumps under dumps/) and prints where it is.
#include "config/DeviceLists.h"
#include "config/FlashDescriptor.h"
#include "config/Reporter.h"
#include "image/LodImage.h"
#include "tests/support/DemoStation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

const char kFlashType[] = "flsh_spi32m";
constexpr int kBaud = 921600;
constexpr int kPortsPerLevel = 4;
constexpr int kDefaultBoards = 25;
constexpr int kDefaultKiB = 64;
constexpr uint32_t kOffsetMask = 0x00FFFFFF;
constexpr int kLinkWaitMs = 10000;
constexpr int kRunLimitMs = 3600000;
constexpr int kExitWaitMs = 60000;
// Boards a port holds beyond the station's count: the simulator takes off a board the tool
// has sent nothing for a while, which a run waiting out a lost event can outlast, and a
// port short of boards would keep the station waiting to the run's limit.
constexpr int kSpareBoards = 2;
// Where the factory record holds the MBSN, and its bytes there for the demo's 10 characters.
constexpr int kMbsnOffset = 41;
constexpr int kStoredMbsnBytes = 11;

// One damaged byte in this many, each way; 0 is the clean line.
constexpr int kLevels[] = {0, 1000000, 100000, 10000};

// Goals: yield and cycle at 10^5, yield at 10^4, no wrong flash anywhere.
constexpr double kYieldGoalAt1e5 = 0.98;
constexpr double kCycleGoalAt1e5 = 1.05;
constexpr double kYieldGoalAt1e4 = 0.90;

struct Attempt {
    bool finished = false;
    qint64 durationMs = 0;
    int retries = 0;
    QString mbsn;
    QString status;
};

struct Span {
    uint32_t offset = 0;
    uint32_t size = 0;
    bool contains(uint32_t at) const { return at >= offset && at < offset + size; }
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// How the factory record holds a serial number: three characters, length + 1, the rest.
QByteArray storedSerial(const QString &sn)
{
    return sn.left(3).toLatin1() + char(sn.size() + 1) + sn.mid(3).toLatin1();
}

QString faultPlan(const QList<int> &levels)
{
    QStringList items;
    for (int level = 0; level < levels.size(); ++level) {
        if (!levels[level])
            continue;
        const double half = 0.5 / levels[level];
        for (int i = 0; i < kPortsPerLevel; ++i) {
            const int port = level * kPortsPerLevel + i + 1;
            items << QStringLiteral("corrupt=%1@%2").arg(half, 0, 'g', 6).arg(port)
                  << QStringLiteral("drop=%1@%2").arg(half, 0, 'g', 6).arg(port);
        }
    }
    return items.join(QLatin1Char(';'));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString binDir = QCoreApplication::applicationDirPath();
    const QStringList args = app.arguments();
    const auto option = [&](const char *name, int fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at > 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int boards = std::max(1, option("--boards", kDefaultBoards));
    const uint32_t firmwareBytes = uint32_t(std::max(16, option("--kib", kDefaultKiB))) * 1024;
    const int seed = option("--seed", 1);
    const int onlyLevel = option("--level", 0);
    const bool keep = args.contains(QLatin1String("--keep"));
    QList<int> levels;
    for (int level : kLevels) {
        if (!onlyLevel || !level || level == onlyLevel)
            levels << level;
    }
    const int levelCount = int(levels.size());
    const int ports = levelCount * kPortsPerLevel;

    QTemporaryDir dir;
    dir.setAutoRemove(!keep);
    QString error;
    if (!prepareDemoStation(binDir + QStringLiteral("/../sample-installation"), dir.path(), kFlashType,
                            firmwareBytes, ports, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%d ports x %d boards a level, %u bytes of firmware, %s, %d baud, paced, seed %d\n",
                kPortsPerLevel, boards, firmwareBytes, kFlashType, kBaud, seed);
    std::fflush(stdout);

    const QString dumps = dir.filePath(QStringLiteral("dumps"));
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start(binDir + QStringLiteral("/tarsel-sim"),
              {QStringLiteral("--app-dir"), dir.path(), QStringLiteral("--count"), QString::number(ports),
               QStringLiteral("--flash"), QString::fromLatin1(kFlashType), QStringLiteral("--pace"),
               QStringLiteral("--baud"), QString::number(kBaud), QStringLiteral("--devices"),
               QString::number(boards + kSpareBoards), QStringLiteral("--seed"), QString::number(seed),
               QStringLiteral("--fault"), faultPlan(levels), QStringLiteral("--dump-dir"), dumps});
    const QString lastLink = dir.filePath(QStringLiteral("cfg/ports/COM%1").arg(ports));
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(lastLink) && waited.elapsed() < kLinkWaitMs && sim.state() != QProcess::NotRunning)
        QThread::msleep(20);
    if (!QFileInfo::exists(lastLink)) {
        std::fprintf(stderr, "the simulator did not link its ports\n");
        return 1;
    }

    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(binDir + QStringLiteral("/tarsel-download"),
               {QStringLiteral("--app-dir"), dir.path(), QStringLiteral("--headless"), QStringLiteral("--json"),
                QStringLiteral("--devices"), QString::number(boards)});
    if (!tool.waitForFinished(kRunLimitMs)) {
        tool.kill();
        tool.waitForFinished();
        std::fprintf(stderr, "the station did not end in time\n");
        return 1;
    }
    sim.terminate();
    sim.waitForFinished(kExitWaitMs);
    // Failed boards make the runner's exit code non-zero; only a crash spoils the run.
    if (tool.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "the station crashed\n");
        return 1;
    }

    QList<QList<Attempt>> byLevel(levelCount);
    const QByteArray stationLines = tool.readAllStandardOutput();
    if (keep) {
        QFile kept(dir.filePath(QStringLiteral("station.jsonl")));
        if (kept.open(QIODevice::WriteOnly))
            kept.write(stationLines);
        std::printf("kept in %s\n", qPrintable(dir.path()));
    }
    for (const QByteArray &line : stationLines.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!object.contains(QStringLiteral("record")))
            continue;
        const QJsonObject record = object.value(QStringLiteral("record")).toObject();
        const int row = object.value(QStringLiteral("row")).toInt();
        if (row < 1 || row > ports)
            continue;
        Attempt attempt;
        attempt.finished = record.value(QStringLiteral("result")).toString() == QLatin1String("finished");
        attempt.durationMs = qint64(record.value(QStringLiteral("duration_ms")).toDouble());
        attempt.retries = record.value(QStringLiteral("retries")).toInt();
        attempt.mbsn = record.value(QStringLiteral("mbsn")).toString();
        attempt.status = record.value(QStringLiteral("status_text")).toString();
        byLevel[(row - 1) / kPortsPerLevel].append(attempt);
    }

    if (std::all_of(byLevel.cbegin(), byLevel.cend(), [](const QList<Attempt> &a) { return a.isEmpty(); })) {
        std::fprintf(stderr, "the station reported no device (exit code %d)\n", tool.exitCode());
        return 1;
    }

    // The firmware's words by flash offset, and the sectors that hold each board's own data.
    RecordingReporter reporter;
    FlashList flashList;
    readFlashList(flashList, reporter, dir.path());
    const FlashDescriptor *flash = findFlashDescriptor(flashList, QString::fromLatin1(kFlashType));
    LodImage image;
    if (!flash || image.load(dir.filePath(QStringLiteral("job.lod"))) != LodImage::LoadOk) {
        std::fprintf(stderr, "cannot read the job back\n");
        return 1;
    }
    const auto span = [](const QString &address, const QString &size) {
        return Span{address.toUInt(nullptr, 16) & kOffsetMask, size.toUInt(nullptr, 16)};
    };
    const Span calib = span(flash->CALIBADDR, flash->CALIBSIZE);
    const Span fact = span(flash->FACTADDR, flash->FACTSIZE);
    const auto holdsImage = [&](const QByteArray &bytes) {
        for (const LodBlock &block : image.blocks()) {
            const uint32_t base = block.address & kOffsetMask;
            for (qsizetype i = 0; i < block.words.size(); ++i) {
                const uint32_t offset = base + uint32_t(4 * i);
                if (calib.contains(offset) || fact.contains(offset))
                    continue;
                if (qint64(offset) + 4 > bytes.size())
                    return false;
                const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + offset);
                if ((p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24) != block.words[i])
                    return false;
            }
        }
        return true;
    };
    // Each finished board's flash, found by the serial number in its factory record.
    QHash<QByteArray, bool> imageOkBySerial;
    for (int port = 1; port <= ports; ++port) {
        const QDir portDumps(QStringLiteral("%1/COM%2").arg(dumps).arg(port));
        for (const QString &board : portDumps.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QByteArray bytes = readAll(portDumps.filePath(board + QStringLiteral("/flash.bin")));
            const QByteArray stored = bytes.mid(int(fact.offset) + kMbsnOffset, kStoredMbsnBytes);
            imageOkBySerial.insert(stored, holdsImage(bytes));
        }
    }

    double cleanCycle = 0;
    bool met = true;
    std::printf("%-12s %8s %10s %10s %12s %12s  %s\n", "damage 1 in", "boards", "yield", "cycle",
                "retries/bd", "wrong flash", "failures");
    for (int level = 0; level < levelCount; ++level) {
        const QList<Attempt> &attempts = byLevel[level];
        int finished = 0, retries = 0, wrong = 0;
        qint64 finishedMs = 0;
        QHash<QString, int> causes;
        for (const Attempt &a : attempts) {
            retries += a.retries;
            if (!a.finished) {
                ++causes[a.status];
                continue;
            }
            ++finished;
            finishedMs += a.durationMs;
            if (!imageOkBySerial.value(storedSerial(a.mbsn), false))
                ++wrong;
        }
        const double yield = attempts.isEmpty() ? 0 : double(finished) / double(attempts.size());
        const double cycle = finished ? double(finishedMs) / finished : 0;
        if (!levels[level])
            cleanCycle = cycle;
        const double ratio = cleanCycle > 0 ? cycle / cleanCycle : 0;
        QStringList failures;
        for (auto it = causes.cbegin(); it != causes.cend(); ++it)
            failures << QStringLiteral("%1 \"%2\"").arg(it.value()).arg(it.key());
        const QString levelName = levels[level] ? QString::number(levels[level]) : QStringLiteral("clean");
        std::printf("%-12s %8lld %9.1f%% %5.2f s %.2fx %10.2f %12d  %s\n", qPrintable(levelName),
                    qlonglong(attempts.size()), 100.0 * yield, cycle / 1000.0, ratio,
                    attempts.isEmpty() ? 0.0 : double(retries) / double(attempts.size()), wrong,
                    qPrintable(failures.join(QStringLiteral(", "))));
        met = met && wrong == 0;
        if (levels[level] == 100000)
            met = met && yield >= kYieldGoalAt1e5 && ratio <= kCycleGoalAt1e5;
        if (levels[level] == 10000)
            met = met && yield >= kYieldGoalAt1e4;
    }
    std::printf("goals (10^5: yield >= %.0f %%, cycle <= %.2fx clean; 10^4: yield >= %.0f %%; no wrong flash): %s\n",
                100 * kYieldGoalAt1e5, kCycleGoalAt1e5, 100 * kYieldGoalAt1e4, met ? "met" : "MISSED");
    return 0;
}
