// A full station against one port: the tool's headless runner ("Start all" with the
// product's download threads) programs one board on each of 16 simulated ports whose
// lines run at 921600 baud and whose flash takes real time, measured against the same
// runner serving a single port in the same run. The boards live in a separate
// `tarsel-sim` process linked as cfg/ports/COMn, so the tool's own CPU time is measured
// apart from the simulator's. Then the resident memory of 16 device working copies of a
// 15 MiB job image against one copy, built as the download threads build them.
//
// Each figure is printed as min / median / max over the runs, beside the other work the
// machine did meanwhile, so that noise can be told from a regression.
//
//   build/bin/bench_sixteen_ports [--kib N] [--runs R]   (firmware per board, default 2048;
//                                                         runs, default 3)
#include "app/DownloadStation.h"
#include "config/Reporter.h"
#include "download/StatusReport.h"
#include "target/FactoryRecord.h"
#include "tests/support/DemoStation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

constexpr int kStationPorts = 16;
constexpr int kBaud = 921600;
constexpr int kDefaultFirmwareKiB = 2048;
constexpr int kDefaultRuns = 3;
const char kLineFlashType[] = "flsh_spi32m";
// The working-copy part needs a large firmware beside the fixed sectors of a flash, within
// the 16 MiB the programmer's offsets reach.
const char kMemoryFlashType[] = "flsh_spi128m";
constexpr uint32_t kMemoryImageBytes = 15u << 20;
constexpr int kLinkWaitMs = 10000;
constexpr int kRunLimitMs = 900000;

// Goals the figures are held against.
constexpr double kRateGoal = 15.5;
constexpr double kCpuGoal = 0.10;
constexpr double kMemoryGoal = 1.2;

double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which may hold blanks, start after its ')'.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int kUtimeField = 11;  // utime, stime: fields 14 and 15 of the whole line
    if (fields.size() <= kUtimeField + 1)
        return -1;
    const double ticks = fields.at(kUtimeField).toDouble() + fields.at(kUtimeField + 1).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds the whole machine spent busy so far: beside the tool's and the simulator's
// own time it shows how much other work shared the cores during a run.
double machineBusySeconds()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // "cpu user nice system idle iowait irq softirq steal ..."
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    if (fields.size() < 9)
        return -1;
    double ticks = 0;
    for (int i : {1, 2, 3, 6, 7, 8})
        ticks += fields.at(i).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

QString sampleInstallation(const QString &binDir)
{
    return binDir + QStringLiteral("/../sample-installation");
}

struct StationRun {
    QList<double> deviceSeconds;  // "Downloading..." to "Finished!", per port
    double spanSeconds = 0;       // first "Downloading..." to last "Finished!"
    double toolCpuSeconds = 0;    // tool process over the span
    double simCpuSeconds = 0;     // simulator process over the span
    double otherCpuSeconds = 0;   // everything else on the machine over the span
};

// One headless station run: `ports` boards, one per port, each paced at the line rate.
std::optional<StationRun> runStation(const QString &binDir, int ports, uint32_t firmwareBytes,
                                     QString *error)
{
    QTemporaryDir dir;
    if (!prepareDemoStation(sampleInstallation(binDir), dir.path(), kLineFlashType, firmwareBytes,
                            ports, error))
        return std::nullopt;

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(binDir + QStringLiteral("/tarsel-sim"),
              {QStringLiteral("--app-dir"), dir.path(), QStringLiteral("--count"), QString::number(ports),
               QStringLiteral("--flash"), QString::fromLatin1(kLineFlashType), QStringLiteral("--pace"),
               QStringLiteral("--baud"), QString::number(kBaud), QStringLiteral("--devices"),
               QStringLiteral("1")});
    const QString lastLink = dir.filePath(QStringLiteral("cfg/ports/COM%1").arg(ports));
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(lastLink) && waited.elapsed() < kLinkWaitMs
           && sim.state() != QProcess::NotRunning)
        QThread::msleep(20);
    if (!QFileInfo::exists(lastLink)) {
        *error = QStringLiteral("the simulator did not link its ports");
        return std::nullopt;
    }

    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    QList<qint64> started(ports, -1);
    QList<qint64> finished(ports, -1);
    int finishedCount = 0;
    double toolCpuStart = 0, simCpuStart = 0, machineStart = 0;
    StationRun run;
    QString failure;
    static const QRegularExpression report(QStringLiteral("^P(\\d+) (-?\\d) (.*)$"));

    QEventLoop loop;
    QObject::connect(&tool, &QProcess::readyReadStandardOutput, &loop, [&] {
        while (tool.canReadLine()) {
            const qint64 now = clock.nsecsElapsed();
            const QString line = QString::fromLocal8Bit(tool.readLine()).trimmed();
            const QRegularExpressionMatch m = report.match(line);
            if (!m.hasMatch())
                continue;
            const int port = m.captured(1).toInt() - 1;
            const int code = m.captured(2).toInt();
            if (port < 0 || port >= ports)
                continue;
            if (code == StatusCode::Downloading && started[port] < 0) {
                if (std::all_of(started.begin(), started.end(), [](qint64 t) { return t < 0; })) {
                    toolCpuStart = processCpuSeconds(tool.processId());
                    simCpuStart = processCpuSeconds(sim.processId());
                    machineStart = machineBusySeconds();
                }
                started[port] = now;
            } else if (code == StatusCode::Finished && finished[port] < 0 && started[port] >= 0) {
                finished[port] = now;
                if (++finishedCount == ports) {
                    run.toolCpuSeconds = processCpuSeconds(tool.processId()) - toolCpuStart;
                    run.simCpuSeconds = processCpuSeconds(sim.processId()) - simCpuStart;
                    run.otherCpuSeconds = machineBusySeconds() - machineStart
                                          - run.toolCpuSeconds - run.simCpuSeconds;
                }
            } else if (code == StatusCode::Failed && failure.isEmpty()) {
                failure = line;
            }
        }
    });
    QObject::connect(&tool, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kRunLimitMs, &loop, &QEventLoop::quit);
    clock.start();
    tool.start(binDir + QStringLiteral("/tarsel-download"),
               {QStringLiteral("--app-dir"), dir.path(), QStringLiteral("--headless"),
                QStringLiteral("--devices"), QStringLiteral("1")});
    loop.exec();

    if (tool.state() != QProcess::NotRunning) {
        tool.kill();
        tool.waitForFinished();
        failure = QStringLiteral("the station did not end within %1 s").arg(kRunLimitMs / 1000);
    }
    sim.terminate();
    sim.waitForFinished();

    if (failure.isEmpty() && (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0))
        failure = QStringLiteral("the station exited with %1").arg(tool.exitCode());
    if (failure.isEmpty() && finishedCount != ports)
        failure = QStringLiteral("%1 of %2 ports finished").arg(finishedCount).arg(ports);
    if (!failure.isEmpty()) {
        *error = failure;
        return std::nullopt;
    }
    qint64 first = started.first(), last = finished.first();
    for (int port = 0; port < ports; ++port) {
        run.deviceSeconds << double(finished[port] - started[port]) / 1e9;
        first = std::min(first, started[port]);
        last = std::max(last, finished[port]);
    }
    run.spanSeconds = double(last - first) / 1e9;
    return run;
}

struct MemoryFigures {
    qint64 imageBytes = 0;
    qint64 oneCopy = 0;      // shared job image and one device's working copy
    qint64 sixteenCopies = 0;
};

// The job image loaded as "Start all" finds it, then the working copies of the serial
// threads' target objects as a device cycle builds them: a copy of the shared image, its
// own factory record, chunk checksums.
std::optional<MemoryFigures> measureWorkingCopies(const QString &binDir, QString *error)
{
    QTemporaryDir dir;
    if (!prepareDemoStation(sampleInstallation(binDir), dir.path(), kMemoryFlashType, kMemoryImageBytes, kStationPorts,
                             error))
        return std::nullopt;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    RecordingReporter reporter;
    auto station = std::make_unique<DownloadStation>(reporter, dir.path());
    station->readSettingsAndLayout();
    station->preparePools();
    station->prepareThreads();

    const qint64 before = residentBytes();
    station->loadJobFiles();
    QDir::setCurrent(previous);
    if (!reporter.messages.isEmpty() || !station->job().image.isLoaded()) {
        *error = reporter.messages.isEmpty() ? QStringLiteral("the job did not load")
                                             : reporter.messages.first().text;
        return std::nullopt;
    }

    MemoryFigures figures;
    figures.imageBytes = 4 * station->job().image.wordTotal();
    const auto buildWorkingCopy = [&](int row) {
        Fastpf_top &target = station->serialThread(row).target();
        target.copyJobImage(station->job().image);
        FactoryRecord record = target.newFactoryRecord();
        record.setWorksiteFlag(0x02);
        record.placeMbsn(QStringLiteral("MB%1").arg(row, 8, 10, QLatin1Char('0')), 10);
        record.placeUid(0x12345678u + uint32_t(row));
        target.storeFactoryRecord(record, station->job().eraseImageLoaded);
        target.image().computeChunkCrcs();
    };
    buildWorkingCopy(0);
    figures.oneCopy = residentBytes() - before;
    for (int row = 1; row < kStationPorts; ++row)
        buildWorkingCopy(row);
    figures.sixteenCopies = residentBytes() - before;
    return figures;
}

// One figure over the runs.
class Spread {
public:
    Spread &operator<<(double value)
    {
        m_values.append(value);
        return *this;
    }
    double last() const { return m_values.last(); }
    double median() const
    {
        QList<double> sorted = m_values;
        std::sort(sorted.begin(), sorted.end());
        const qsizetype n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    // "min / median / max"
    QString text(int decimals) const
    {
        const auto [low, high] = std::minmax_element(m_values.begin(), m_values.end());
        return QStringLiteral("%1 / %2 / %3")
            .arg(*low, 0, 'f', decimals)
            .arg(median(), 0, 'f', decimals)
            .arg(*high, 0, 'f', decimals);
    }

private:
    QList<double> m_values;
};

double sum(const QList<double> &values)
{
    double total = 0;
    for (double v : values)
        total += v;
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString binDir = QCoreApplication::applicationDirPath();
    int firmwareKiB = kDefaultFirmwareKiB;
    const QStringList args = app.arguments();
    const qsizetype kibAt = args.indexOf(QStringLiteral("--kib"));
    if (kibAt > 0 && kibAt + 1 < args.size())
        firmwareKiB = std::max(64, args.at(kibAt + 1).toInt());
    const uint32_t firmwareBytes = uint32_t(firmwareKiB) * 1024;
    int runs = kDefaultRuns;
    const qsizetype runsAt = args.indexOf(QStringLiteral("--runs"));
    if (runsAt > 0 && runsAt + 1 < args.size())
        runs = std::max(1, args.at(runsAt + 1).toInt());
    QString error;

    std::printf("firmware per board         %u bytes, %s, %d baud, paced boards in tarsel-sim\n",
                firmwareBytes, kLineFlashType, kBaud);
    std::printf("runs                       %d (each: one port, then sixteen); min / median / max\n", runs);
    std::fflush(stdout);

    Spread singleSeconds, meanSeconds, slowestSeconds, ratios, spanRatios, toolCpu, singleCpu,
        simCpu, otherLoad, singleOtherLoad;
    for (int i = 0; i < runs; ++i) {
        const std::optional<StationRun> single = runStation(binDir, 1, firmwareBytes, &error);
        if (!single) {
            std::fprintf(stderr, "single port: %s\n", qPrintable(error));
            return 1;
        }
        const std::optional<StationRun> station = runStation(binDir, kStationPorts, firmwareBytes, &error);
        if (!station) {
            std::fprintf(stderr, "sixteen ports: %s\n", qPrintable(error));
            return 1;
        }
        const double singleRate = firmwareBytes / single->deviceSeconds.first();
        double aggregateRate = 0;
        for (double seconds : station->deviceSeconds)
            aggregateRate += firmwareBytes / seconds;
        singleSeconds << single->deviceSeconds.first();
        meanSeconds << sum(station->deviceSeconds) / kStationPorts;
        slowestSeconds << *std::max_element(station->deviceSeconds.begin(), station->deviceSeconds.end());
        ratios << aggregateRate / singleRate;
        spanRatios << kStationPorts * double(firmwareBytes) / station->spanSeconds / singleRate;
        toolCpu << 100.0 * station->toolCpuSeconds / station->spanSeconds;
        singleCpu << 100.0 * single->toolCpuSeconds / single->spanSeconds;
        simCpu << 100.0 * station->simCpuSeconds / station->spanSeconds;
        otherLoad << station->otherCpuSeconds / station->spanSeconds;
        singleOtherLoad << single->otherCpuSeconds / single->spanSeconds;
        std::printf("run %d                      ratio %.2f x, tool CPU %.1f %%, other work %.2f cores\n",
                    i + 1, ratios.last(), toolCpu.last(), otherLoad.last());
        std::fflush(stdout);
    }

    std::printf("single port, per device    %s s\n", qPrintable(singleSeconds.text(2)));
    std::printf("16 ports, mean per device  %s s\n", qPrintable(meanSeconds.text(2)));
    std::printf("16 ports, slowest device   %s s\n", qPrintable(slowestSeconds.text(2)));
    std::printf("aggregate / single rate    %s x (sum of the ports' device rates; goal >= %.1f x)\n",
                qPrintable(ratios.text(2)), kRateGoal);
    std::printf("over the whole span        %s x single port (includes \"Start all\"'s 100 ms spacing)\n",
                qPrintable(spanRatios.text(2)));
    std::printf("tool CPU, 16 busy ports    %s %% of one core (goal <= %.0f %%)\n",
                qPrintable(toolCpu.text(1)), 100.0 * kCpuGoal);
    std::printf("tool CPU, single port      %s %% of one core\n", qPrintable(singleCpu.text(1)));
    std::printf("simulator CPU, 16 ports    %s %% of one core (separate process, not counted)\n",
                qPrintable(simCpu.text(1)));
    // Other work on a small machine stretches both processes' paced lines: a run with much
    // of it is noise, a slow run on a quiet machine a regression.
    std::printf("other work on the machine  %s of %d cores during the 16-port runs (%s during the single)\n",
                qPrintable(otherLoad.text(2)), QThread::idealThreadCount(),
                qPrintable(singleOtherLoad.text(2)));
    const double rateRatio = ratios.median();
    const double stationCpu = toolCpu.median() / 100.0;
    std::fflush(stdout);

    const std::optional<MemoryFigures> memory = measureWorkingCopies(binDir, &error);
    if (!memory) {
        std::fprintf(stderr, "working copies: %s\n", qPrintable(error));
        return 1;
    }
    const double memoryRatio = double(memory->sixteenCopies) / double(memory->oneCopy);
    std::printf("job image                  %lld bytes of words (%s)\n", memory->imageBytes,
                kMemoryFlashType);
    std::printf("resident, 1 working copy   %.1f MiB (the shared job image and one device's copy)\n",
                memory->oneCopy / 1048576.0);
    std::printf("resident, 16 copies        %.1f MiB (the shared job image and 16 devices' copies)\n",
                memory->sixteenCopies / 1048576.0);
    std::printf("ratio                      %.3f (goal <= %.1f)\n", memoryRatio, kMemoryGoal);

    // The medians are held against the goals.
    const bool met = rateRatio >= kRateGoal && stationCpu <= kCpuGoal && memoryRatio <= kMemoryGoal;
    std::printf("goals                      %s\n", met ? "met" : "MISSED");
    return 0;
}
