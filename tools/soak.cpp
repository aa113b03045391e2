// tarsel-soak: a bad day on the line, in the tree. Drives the real headless runner
// (tarsel-download --headless) against a separate tarsel-sim process linked through
// cfg/ports, N ports x M boards with seeded faults of every kind the simulator has,
// optionally killing the tool K times at random moments and at the moments that matter
// (a board just finished programming, its serial numbers being marked, start-up reading
// the settings and settling reservations, close-down rewriting the histories), each kill
// followed by a restart. The boards live on in the simulator. Then it checks, from the
// simulator's dumps and the tool's output and files:
//   - every board the tool reported finished holds the image outside its calibration and
//     factory sectors and a factory record with its own serial numbers;
//   - no serial number is on two boards, finished or failed, and every number on any
//     board is in its history;
//   - the runner's finished reports match the simulator's finishes one to one, each
//     report counted for the port its record names, whose board must hold its MBSN (a
//     kill between programming and marking may leave a board finished that the tool never
//     reported, and nothing else may);
//   - every failure has its status text; the settings file parses; the histories are
//     intact.
// It prints a table and exits 0 only when there is no anomaly.
//
// With --usb the same run goes over USB mode: the simulator serves its boards on a USB bus
// at cfg/usb-bus, the tool uses that bus and serves one board per port and start, so each
// run ends by itself and is started again, as an operator presses "Start all" again. The
// soak takes a failed board off (the tool would try it again at every start). One socket
// gets its boards only mid-run (plugged in while other rows run), and another socket's
// boards are slow to re-enumerate.
//
// With --ledger the numbers are reserved in a PostgreSQL ledger too; with --stations N,
// N stations share it, each with its own simulator and folder, killed independently, and
// the line as a whole is checked against the ledger: no number on two boards of the line,
// every number on a board recorded used, no reservation left behind.
//
//   tarsel-soak [--usb] [--ports N] [--boards M] [--seed S] [--kill K] [--kib KIB] [--keep DIR]
//               [--ledger URI [--stations N]]
#include "config/ConfigFile.h"
#include "config/DeviceLists.h"
#include "config/DownloadSettings.h"
#include "config/Reporter.h"
#include "config/SerialLedger.h"
#include "config/SerialNumberPool.h"
#include "image/LodImage.h"
#include "tests/support/DemoStation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>

namespace {

const char kFlashType[] = "flsh_spi32m";
// A flash address as an offset into the board's flash.
constexpr uint32_t kOffsetMask = 0x00FFFFFF;
constexpr int kLinkWaitMs = 10000;
constexpr int kMomentWaitMs = 30000;   // longest wait for a board to finish before a kill
constexpr int kExitWaitMs = 30000;     // a stopped tool must be gone by then
constexpr int kVanishSettleMs = 6000;  // the vanished port's last board shows at exit only
// From a programmer's finish to "Finished!": the numbers are marked and flushed in between.
// A board the tool never reported must have finished this shortly before a kill.
constexpr qint64 kReportWindowMs = 5000;
// The two processes' lines come through separate pipes, and the simulator announces a
// finish on its own clock (the USB bus's thread, which a loaded machine may hold back), so
// a "Finished!" may be read shortly before its board's finish line.
constexpr qint64 kLineSkewMs = 2000;
// The line must have served every board by then: 20 minutes, or 15 s a board of a port.
constexpr qint64 kRunLimitMs = 20 * 60 * 1000;
constexpr qint64 kRunLimitPerBoardMs = 15000;
// USB mode: the pause before "Start all" again once a run has served its boards.
constexpr int kUsbRestartPauseMs = 500;
// The tool's exit code for a run that served no device: a USB start that found no board
// on the bus (the line's next boards not attached yet).
constexpr int kExitNoDevice = 3;
// This soak's exit code when it cannot run here (ctest's SKIP_RETURN_CODE).
constexpr int kExitSkipped = 77;
constexpr int kMaxStations = 8;
// USB mode: the late socket's board is plugged in this long after the start, while the
// other rows run.
constexpr int kPlugFromMs = 2000;
constexpr int kPlugToMs = 8000;

enum class Moment { BoardFinished, Marking, StartUp, CloseDown, Random };
const char *momentName(Moment m)
{
    switch (m) {
    case Moment::BoardFinished: return "board finished";
    case Moment::Marking: return "serial numbers being marked";
    case Moment::StartUp: return "start-up (settings, reservations)";
    case Moment::CloseDown: return "close-down (histories rewritten)";
    case Moment::Random: return "random";
    }
    return "";
}
const Moment kMoments[] = {Moment::BoardFinished, Moment::Marking, Moment::StartUp,
                           Moment::CloseDown, Moment::Random};

struct Options {
    bool usb = false;
    int ports = 4;
    int boards = 5;
    quint64 seed = 7;
    int kills = 0;
    int kib = 64;
    QString keepDir;
    // Serial numbers also reserved in this shared ledger, under this station's name.
    QString ledger;
    QString station;
    // Stations on the ledger at once: a parent soak runs each as a soak of its own.
    int stations = 1;
};

struct Board {
    int port = 0;
    int index = 0;
};

// One fault of every kind the simulator knows, each on its own board drawn from the
// seed, and the line faults on one port (serial only: a USB transfer arrives whole or not
// at all). A vanishing port loses the boards behind the one that vanishes, so that one is
// a port's last board.
struct FaultPlan {
    QString text;
    std::optional<Board> vanish;
};

FaultPlan makeFaultPlan(const Options &o, std::mt19937_64 &random)
{
    const QStringList boardFaults{"silent=probe", "silent=program", "chipid", "calib=crc",
                                  "verify", "hang=program"};
    QSet<QPair<int, int>> taken;
    FaultPlan plan;
    QStringList items;
    const int total = o.ports * o.boards;
    // Faults on at most half of the boards; the others show that good boards stay good.
    const int vanishPort = int(random() % uint64_t(o.ports)) + 1;
    if (total >= 4) {
        plan.vanish = Board{vanishPort, o.boards};
        taken.insert({vanishPort, o.boards});
        items << QStringLiteral("vanish=program@%1:%2").arg(vanishPort).arg(o.boards);
    }
    for (const QString &fault : boardFaults) {
        if (taken.size() * 2 >= total)
            break;
        QPair<int, int> where;
        do {
            where = {int(random() % uint64_t(o.ports)) + 1, int(random() % uint64_t(o.boards)) + 1};
        } while (taken.contains(where));
        taken.insert(where);
        items << QStringLiteral("%1@%2:%3").arg(fault).arg(where.first).arg(where.second);
    }
    const int linePort = int(random() % uint64_t(o.ports)) + 1;
    if (!o.usb)
        items << QStringLiteral("corrupt=0.00002@%1").arg(linePort)
              << QStringLiteral("drop=0.00001@%1").arg(linePort);
    plan.text = items.join(QLatin1Char(';'));
    return plan;
}

// A serial number as the factory record holds it: a length marker after its third
// character.
QByteArray storedSerial(const QString &sn)
{
    return sn.left(3).toLatin1() + char(sn.size() + 1) + sn.mid(3).toLatin1();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every number an installation could issue, as a factory record stores it: the pools'
// generators against an empty history.
class Candidates {
public:
    explicit Candidates(const DownloadSettings &settings)
    {
        QTemporaryDir empty;
        RecordingReporter reporter;
        for (SerialKind kind : {SerialKind::Mbsn, SerialKind::Psn}) {
            SerialNumberPool pool(kind, settings, reporter, empty.path());
            pool.prepare();
            for (int i = 0; i < pool.count(); ++i) {
                const QByteArray stored = storedSerial(pool.entry(i).sn);
                m_stored.insert(stored, pool.entry(i).sn);
                m_lengths.insert(int(stored.size()));
            }
        }
    }
    // The numbers a factory record holds.
    QSet<QString> in(const QByteArray &record) const
    {
        QSet<QString> held;
        for (int length : std::as_const(m_lengths)) {
            for (qsizetype at = 0; at + length <= record.size(); ++at) {
                const auto found = m_stored.constFind(record.mid(at, length));
                if (found != m_stored.cend())
                    held.insert(found.value());
            }
        }
        return held;
    }

private:
    QHash<QByteArray, QString> m_stored;
    QSet<int> m_lengths;
};

// A sector range of a board's flash, by offset.
struct FlashSpan {
    uint32_t offset = 0;
    uint32_t size = 0;
    bool contains(uint32_t at) const { return at >= offset && at < offset + size; }
};

// The calibration and factory sectors of the soak's flash, which hold each board's own data;
// nullopt when the installation's flash list lacks the soak's flash.
struct BoardSectors {
    FlashSpan calib;
    FlashSpan fact;
};
std::optional<BoardSectors> boardSectors(const QString &dir)
{
    RecordingReporter reporter;
    FlashList flashList;
    readFlashList(flashList, reporter, dir);
    const FlashDescriptor *flash = findFlashDescriptor(flashList, QString::fromLatin1(kFlashType));
    if (!flash)
        return std::nullopt;
    const auto span = [](const QString &address, const QString &size) {
        return FlashSpan{address.toUInt(nullptr, 16) & kOffsetMask, size.toUInt(nullptr, 16)};
    };
    return BoardSectors{span(flash->CALIBADDR, flash->CALIBSIZE), span(flash->FACTADDR, flash->FACTSIZE)};
}

class Soak {
public:
    Soak(const Options &options, const QString &binDir, const QString &dir)
        : m_o(options), m_bin(binDir), m_dir(dir), m_random(options.seed),
          m_portPrefix(options.usb ? QStringLiteral("USB") : QStringLiteral("COM")),
          m_finishedLine(QStringLiteral("^%1(\\d+) board (\\d+) finished$").arg(m_portPrefix)),
          m_readyLine(options.usb ? QStringLiteral("^USB\\d+ 1-\\d+$") : QStringLiteral("^COM\\d+ /"))
    {
    }
    int run();

private:
    bool startSim(QString *error);
    void startTool();
    // Reads what both processes printed for `ms` milliseconds.
    void pump(int ms);
    // pump, and in USB mode "Start all" again once a run has ended by itself.
    void pumpLine(int ms);
    void checkRoundEnd();
    void readSim();
    void readTool();
    bool waitForFinishLine(int ms);
    void endTool(bool interrupt);
    void kill(Moment moment);
    bool lineDone();
    QString dumpOf(int port, int board) const
    {
        return QStringLiteral("%1/dumps/%2%3/board%4/flash.bin").arg(m_dir, m_portPrefix).arg(port).arg(board);
    }
    // The sim's port number of a port name in the tool's records, 0 for none.
    int portOf(const QString &name) const;
    int randomMs(int from, int to) { return from + int(m_random() % uint64_t(to - from + 1)); }
    void anomaly(const QString &text) { m_anomalies << text; }
    void check();
    // Every board the line holds, failed ones too (a failure after its factory record went
    // out leaves its numbers on it): no number on two boards, and each in its history.
    void checkNumbersOnEveryBoard(const DownloadSettings &settings, const FlashSpan &fact,
                                  const QStringList &mbsns, const QStringList &psns);
    void printTable(const FaultPlan &plan);

    const Options m_o;
    const QString m_bin;
    const QString m_dir;
    std::mt19937_64 m_random;
    const QString m_portPrefix;  // of the simulator's lines and dumps
    const QRegularExpression m_finishedLine;
    const QRegularExpression m_readyLine;  // a port linked or a socket served
    FaultPlan m_plan;
    QProcess m_sim;
    std::unique_ptr<QProcess> m_tool;
    QByteArray m_simOut;
    QByteArray m_toolOut;
    QSet<QPair<int, int>> m_simFinished;
    int m_finishLines = 0;
    QElapsedTimer m_clock;
    QHash<int, QList<qint64>> m_simFinishTimes;   // per port, in order
    // Every "Finished!" in order: when, the port its record names and its MBSN.
    struct FinishReport {
        qint64 at = 0;
        int port = 0;
        QString mbsn;
    };
    QList<FinishReport> m_toolFinishes;
    QList<qint64> m_signalTimes;                  // every signal sent to the tool
    int m_linkedPorts = 0;  // "COMn /dev/pts/k" or "USBn 1-n" lines
    // USB: the socket plugged in mid-run (0: none), when, and the slow socket.
    int m_lateSocket = 0;
    qint64 m_plugAtMs = 0;
    bool m_plugged = false;
    int m_slowSocket = 0;
    QMap<QString, int> m_failures;   // by text
    QSet<QString> m_finishedBoardNames;  // as the checks name boards
    int m_runs = 0;
    QMap<QString, int> m_killsByMoment;
    int m_sigkills = 0;  // of a tool still running
    QStringList m_anomalies;
    std::optional<QElapsedTimer> m_vanishWait;
};

bool Soak::startSim(QString *error)
{
    m_sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{"--app-dir", m_dir, "--count", QString::number(m_o.ports), "--flash", kFlashType,
                          "--devices", QString::number(m_o.boards), "--seed", QString::number(m_o.seed),
                          "--fault", m_plan.text, "--dump-dir", m_dir + QStringLiteral("/dumps")};
    if (m_o.usb)
        arguments << QStringLiteral("--usb");
    if (m_lateSocket)
        arguments << QStringLiteral("--usb-late") << QString::number(m_lateSocket);
    if (m_slowSocket)
        arguments << QStringLiteral("--usb-slow") << QString::number(m_slowSocket);
    m_sim.start(m_bin + QStringLiteral("/tarsel-sim"), arguments);
    QDeadlineTimer deadline(kLinkWaitMs);
    while (m_linkedPorts < m_o.ports && !deadline.hasExpired() && m_sim.state() != QProcess::NotRunning)
        pump(50);
    if (m_linkedPorts < m_o.ports) {
        *error = QStringLiteral("the simulator did not link its ports");
        return false;
    }
    return true;
}

void Soak::startTool()
{
    m_tool = std::make_unique<QProcess>();
    m_tool->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The single-instance lock lives in the temporary folder: one of this soak's own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), m_dir);
    m_tool->setProcessEnvironment(env);
    QStringList arguments{"--app-dir", m_dir, "--headless", "--json"};
    if (m_o.usb)
        arguments << QStringLiteral("--usb-bus") << m_dir + QStringLiteral("/cfg/usb-bus");
    m_tool->start(m_bin + QStringLiteral("/tarsel-download"), arguments);
    m_tool->waitForStarted();
    ++m_runs;
}

void Soak::pump(int ms)
{
    QDeadlineTimer deadline(ms);
    do {
        if (m_lateSocket && !m_plugged && m_clock.elapsed() >= m_plugAtMs) {
            m_sim.write(QStringLiteral("plug %1\n").arg(m_lateSocket).toLatin1());
            m_plugged = true;
        }
        bool any = false;
        if (m_sim.state() != QProcess::NotRunning)
            any |= m_sim.waitForReadyRead(5);
        readSim();
        if (m_tool && m_tool->state() != QProcess::NotRunning)
            any |= m_tool->waitForReadyRead(5);
        readTool();
        if (!any)
            QThread::msleep(5);
    } while (!deadline.hasExpired());
}

void Soak::pumpLine(int ms)
{
    pump(ms);
    if (m_o.usb && m_tool->state() == QProcess::NotRunning && !lineDone()) {
        checkRoundEnd();
        pump(kUsbRestartPauseMs);
        startTool();
    }
}

// A USB run ends once every port has served its board, with its usual codes.
void Soak::checkRoundEnd()
{
    readTool();
    const int code = m_tool->exitCode();
    if (m_tool->exitStatus() != QProcess::NormalExit || (code != 0 && code != 1 && code != kExitNoDevice))
        anomaly(QStringLiteral("run %1 ended with %2 instead of 0, 1 or %3")
                    .arg(m_runs)
                    .arg(m_tool->exitStatus() == QProcess::NormalExit ? QString::number(code)
                                                                      : QStringLiteral("a crash"))
                    .arg(kExitNoDevice));
}

int Soak::portOf(const QString &name) const
{
    static const QRegularExpression serial(QStringLiteral("^COM(\\d+)$"));
    static const QRegularExpression usb(QStringLiteral("^1-(\\d+)$"));
    const QRegularExpressionMatch m = (m_o.usb ? usb : serial).match(name);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

void Soak::readSim()
{
    m_simOut += m_sim.readAllStandardOutput();
    qsizetype end;
    while ((end = m_simOut.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(m_simOut.left(end)).trimmed();
        m_simOut.remove(0, end + 1);
        const QRegularExpressionMatch m = m_finishedLine.match(line);
        if (m.hasMatch()) {
            m_simFinished.insert({m.captured(1).toInt(), m.captured(2).toInt()});
            m_simFinishTimes[m.captured(1).toInt()] << m_clock.elapsed();
            ++m_finishLines;
        } else if (m_readyLine.match(line).hasMatch()) {
            ++m_linkedPorts;
        }
    }
}

// The tool's JSON lines: each "Finished!" with its record's port and MBSN, each failure by
// its status text. In USB mode a failed board is taken off, as an operator would.
void Soak::readTool()
{
    if (!m_tool)
        return;
    m_toolOut += m_tool->readAllStandardOutput();
    qsizetype end;
    while ((end = m_toolOut.indexOf('\n')) >= 0) {
        const QJsonObject line = QJsonDocument::fromJson(m_toolOut.left(end)).object();
        m_toolOut.remove(0, end + 1);
        const QJsonObject record = line.value(QStringLiteral("record")).toObject();
        const QString result = record.value(QStringLiteral("result")).toString();
        const int port = portOf(record.value(QStringLiteral("port")).toString());
        if (result == QLatin1String("finished")) {
            m_toolFinishes.append({m_clock.elapsed(), port, record.value(QStringLiteral("mbsn")).toString()});
        } else if (result == QLatin1String("failed") && m_o.usb && port > 0) {
            m_sim.write(QStringLiteral("unplug %1\n").arg(port).toLatin1());
        }
        if (line.value(QStringLiteral("code")).toInt() == -1)
            ++m_failures[line.value(QStringLiteral("text")).toString()];
    }
}

bool Soak::waitForFinishLine(int ms)
{
    const int before = m_finishLines;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && (m_o.usb ? !lineDone() : m_tool->state() != QProcess::NotRunning)) {
        pumpLine(5);
        if (m_finishLines > before)
            return true;
    }
    return false;
}

// Waits for the tool to end; SIGTERM first when `interrupt`.
void Soak::endTool(bool interrupt)
{
    if (interrupt) {
        m_signalTimes << m_clock.elapsed();
        m_tool->terminate();
    }
    QDeadlineTimer deadline(kExitWaitMs);
    while (m_tool->state() != QProcess::NotRunning && !deadline.hasExpired())
        pump(20);
    if (m_tool->state() != QProcess::NotRunning) {
        anomaly(QStringLiteral("run %1: the tool did not end within %2 s of SIGTERM").arg(m_runs).arg(kExitWaitMs / 1000));
        m_tool->kill();
        m_tool->waitForFinished();
    }
    readTool();
}

void Soak::kill(Moment moment)
{
    bool term = false;
    switch (moment) {
    case Moment::BoardFinished:
    case Moment::Marking:
        if (!waitForFinishLine(kMomentWaitMs)) {
            moment = Moment::Random;  // no board finished meanwhile: the line is done
            break;
        }
        if (moment == Moment::Marking)
            pumpLine(randomMs(0, 900));
        break;
    case Moment::StartUp:
        pump(randomMs(0, 400));
        break;
    case Moment::CloseDown:
        pumpLine(randomMs(1000, 4000));
        term = true;
        break;
    case Moment::Random:
        pumpLine(randomMs(300, 8000));
        term = m_random() % 2;
        break;
    }
    m_signalTimes << m_clock.elapsed();
    if (term && m_tool->state() != QProcess::NotRunning) {
        m_tool->terminate();
        // Close-down rewrites the histories within moments of the signal.
        pump(moment == Moment::CloseDown ? randomMs(0, 150) : randomMs(0, 2000));
    }
    if (m_tool->state() != QProcess::NotRunning) {
        m_tool->kill();
        ++m_sigkills;
    }
    m_tool->waitForFinished();
    readTool();
    ++m_killsByMoment[QString::fromLatin1(momentName(moment)) + (term ? " (SIGTERM, SIGKILL)" : " (SIGKILL)")];
}

// Every board has been taken off (a vanished serial port's last board shows only at exit).
bool Soak::lineDone()
{
    for (int port = 1; port <= m_o.ports; ++port) {
        for (int board = 1; board <= m_o.boards; ++board) {
            if (QFileInfo::exists(dumpOf(port, board)))
                continue;
            // A vanished USB socket dumps its board at once; only a serial port's shows at exit.
            if (m_o.usb || !m_plan.vanish || m_plan.vanish->port != port || m_plan.vanish->index != board)
                return false;
            if (!m_vanishWait) {
                m_vanishWait.emplace();
                m_vanishWait->start();
            }
            if (m_vanishWait->elapsed() < kVanishSettleMs)
                return false;
        }
    }
    return true;
}

int Soak::run()
{
    m_clock.start();
    QString error;
    if (!prepareDemoStation(m_bin + QStringLiteral("/../sample-installation"), m_dir, kFlashType,
                            uint32_t(m_o.kib) * 1024, m_o.ports, &error)) {
        std::fprintf(stderr, "tarsel-soak: %s\n", qPrintable(error));
        return 2;
    }
    // Numbers for every board, each kill's lost reservations and the failed boards' retries.
    {
        DownloadSettings settings;
        RecordingReporter quiet;
        ConfigFile file(settings, quiet, m_dir);
        // With a ledger, the other stations take their share of the same candidates.
        const int needed = std::min(SerialNumberPool::kCapacity,
                                    m_o.stations * (2 * m_o.ports * m_o.boards + 2 * m_o.kills));
        const bool read = file.readConfigFile();
        settings.MBSNSOURCE_MAX_NUM = std::max(settings.MBSNSOURCE_MAX_NUM, needed);
        settings.PSNSOURCE_MAX_NUM = std::max(settings.PSNSOURCE_MAX_NUM, needed);
        settings.USE_USB = m_o.usb;
        settings.SNLEDGER_URI = m_o.ledger;
        settings.SNLEDGER_STATION = m_o.station;
        if (!read || !file.saveConfigFile()) {
            std::fprintf(stderr, "tarsel-soak: cannot set the mode and pool sizes in the settings\n");
            return 2;
        }
    }
    m_plan = makeFaultPlan(m_o, m_random);
    if (m_o.usb && m_o.ports >= 2) {
        m_lateSocket = int(m_random() % uint64_t(m_o.ports)) + 1;
        m_slowSocket = m_lateSocket % m_o.ports + 1;
        m_plugAtMs = randomMs(kPlugFromMs, kPlugToMs);
    }
    if (!startSim(&error)) {
        std::fprintf(stderr, "tarsel-soak: %s\n", qPrintable(error));
        return 2;
    }
    const qint64 limitMs = std::max(kRunLimitMs, m_o.boards * kRunLimitPerBoardMs);
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; k < m_o.kills; ++k) {
        startTool();
        kill(kMoments[k % std::size(kMoments)]);
    }
    startTool();
    while (!lineDone() && clock.elapsed() < limitMs && (m_o.usb || m_tool->state() != QProcess::NotRunning))
        pumpLine(100);
    // A USB run may have ended by itself with the line's last boards.
    const bool endedItself = m_tool->state() == QProcess::NotRunning;
    if (endedItself && !m_o.usb)
        anomaly(QStringLiteral("the tool ended by itself (exit %1)").arg(m_tool->exitCode()));
    else if (!lineDone())
        anomaly(QStringLiteral("the line did not end within %1 min").arg(limitMs / 60000));
    if (endedItself && m_o.usb)
        checkRoundEnd();
    else
        endTool(true);
    // A USB run that served its last boards may be ending by itself as the signal comes:
    // then it ends as a round does.
    const int lastCode = m_tool->exitCode();
    const bool roundEnd = m_o.usb && (lastCode == 0 || lastCode == 1 || lastCode == kExitNoDevice);
    if (!endedItself && (m_tool->exitStatus() != QProcess::NormalExit || (lastCode != 130 && !roundEnd)))
        anomaly(QStringLiteral("the last run ended with %1 instead of 130 on SIGTERM")
                    .arg(m_tool->exitStatus() == QProcess::NormalExit ? QString::number(m_tool->exitCode())
                                                                      : QStringLiteral("a crash")));
    m_sim.terminate();
    m_sim.waitForFinished(kExitWaitMs);
    readSim();
    const qint64 seconds = clock.elapsed() / 1000;
    check();
    printTable(m_plan);
    std::printf("time                       %lld s\n", seconds);
    return m_anomalies.isEmpty() ? 0 : 1;
}

void Soak::check()
{
    RecordingReporter reporter;
    DownloadSettings settings;
    if (!ConfigFile(settings, reporter, m_dir).readConfigFile())
        anomaly(QStringLiteral("the settings file does not parse"));

    // The firmware's words by flash offset, without the calibration and factory sectors,
    // which hold each board's own data.
    const std::optional<BoardSectors> sectors = boardSectors(m_dir);
    if (!sectors) {
        anomaly(QStringLiteral("the installation's flash list lacks %1").arg(kFlashType));
        return;
    }
    LodImage image;
    if (image.load(m_dir + QStringLiteral("/job.lod")) != LodImage::LoadOk) {
        anomaly(QStringLiteral("the job image does not load"));
        return;
    }
    const auto inSectors = [&](uint32_t offset) { return sectors->calib.contains(offset) || sectors->fact.contains(offset); };

    const auto history = [&](const char *name, int length) {
        const QList<QByteArray> lines = readAll(m_dir + QLatin1String(name)).split('\n');
        if (lines.isEmpty() || !lines.first().startsWith("#History"))
            anomaly(QStringLiteral("%1 lacks its header").arg(name));
        QStringList numbers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (lines[i].isEmpty())
                continue;
            if (lines[i].size() != length)
                anomaly(QStringLiteral("%1 holds a damaged line \"%2\"").arg(name, QString::fromLatin1(lines[i])));
            numbers << QString::fromLatin1(lines[i]);
        }
        return numbers;
    };
    const QStringList mbsns = history("/cfg/mbsn_history.data", settings.BSNLEN);
    const QStringList psns = history("/cfg/psn_history.data", settings.PSNLEN);
    checkNumbersOnEveryBoard(settings, sectors->fact, mbsns, psns);

    QHash<QString, QString> boardOf;  // serial number -> board holding it
    QHash<QString, int> portHolding;  // serial number -> port of the board holding it
    QHash<int, int> goodBoards;       // per port
    for (int port = 1; port <= m_o.ports; ++port) {
        for (int board = 1; board <= m_o.boards; ++board) {
            if (!m_simFinished.contains({port, board}))
                continue;
            const QString where = QStringLiteral("%1%2 board %3").arg(m_portPrefix).arg(port).arg(board);
            const QByteArray bytes = readAll(dumpOf(port, board));
            bool imageOk = !bytes.isEmpty();
            for (const LodBlock &block : image.blocks()) {
                const uint32_t base = block.address & kOffsetMask;
                for (qsizetype i = 0; i < block.words.size() && imageOk; ++i) {
                    const uint32_t offset = base + uint32_t(4 * i);
                    if (inSectors(offset))
                        continue;
                    if (qint64(offset) + 4 > bytes.size()) {
                        imageOk = false;
                        break;
                    }
                    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + offset);
                    const uint32_t word = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
                    imageOk = word == block.words[i];
                }
            }
            const QByteArray record = bytes.mid(sectors->fact.offset, sectors->fact.size);
            int numbers = 0;
            for (const QStringList *list : {&mbsns, &psns}) {
                for (const QString &sn : *list) {
                    if (!record.contains(storedSerial(sn)))
                        continue;
                    ++numbers;
                    if (boardOf.contains(sn))
                        anomaly(QStringLiteral("%1 is on %2 and on %3").arg(sn, boardOf.value(sn), where));
                    boardOf.insert(sn, where);
                    portHolding.insert(sn, port);
                }
            }
            // Its own record: one MBSN and one PSN, each in its history. A board whose
            // programmer finished holds its numbers whatever became of the tool, so they
            // must have reached the histories (at the latest at the next start).
            if (numbers != 2)
                anomaly(QStringLiteral("%1 finished with %2 numbers of the histories instead of 2").arg(where).arg(numbers));
            else if (imageOk)
                ++goodBoards[port];
        }
    }
    // A report counts for the port its record names: the board there holds its MBSN, or a
    // row programmed another port's board.
    QHash<int, int> reportedFinished;
    QHash<int, QList<qint64>> reportTimes;  // per port, in order
    for (const FinishReport &report : std::as_const(m_toolFinishes)) {
        const int holder = portHolding.value(report.mbsn, report.port);
        if (holder != report.port)
            anomaly(QStringLiteral("%1%2 reported a board finished whose MBSN %3 is on %1%4")
                        .arg(m_portPrefix)
                        .arg(report.port)
                        .arg(report.mbsn)
                        .arg(holder));
        ++reportedFinished[report.port];
        reportTimes[report.port] << report.at;
    }
    for (int port = 1; port <= m_o.ports; ++port) {
        if (reportedFinished.value(port) > goodBoards.value(port))
            anomaly(QStringLiteral("%1%2: %3 boards reported finished, %4 hold the image and their own record")
                        .arg(m_portPrefix)
                        .arg(port)
                        .arg(reportedFinished.value(port))
                        .arg(goodBoards.value(port)));
    }
    // Each "Finished!" follows its board's programmer finish on that port. A finish the
    // tool never reported is allowed only just before a signal (killed before it marked
    // the numbers); any other means a board lost between the two.
    for (int port = 1; port <= m_o.ports; ++port) {
        const QList<qint64> &finishes = m_simFinishTimes[port];
        QList<bool> reported(finishes.size(), false);
        for (const qint64 at : std::as_const(reportTimes[port])) {
            // The latest finish before the report that no report took yet.
            qsizetype match = -1;
            for (qsizetype i = 0; i < finishes.size() && finishes[i] <= at + kLineSkewMs; ++i) {
                if (!reported[i])
                    match = i;
            }
            if (match < 0) {
                anomaly(QStringLiteral("%1%2 reported a board finished whose programmer had not finished")
                            .arg(m_portPrefix)
                            .arg(port));
                continue;
            }
            reported[match] = true;
        }
        for (qsizetype i = 0; i < finishes.size(); ++i) {
            if (reported[i])
                continue;
            const bool killed = std::any_of(m_signalTimes.cbegin(), m_signalTimes.cend(), [&](qint64 signal) {
                return signal >= finishes[i] && signal - finishes[i] <= kReportWindowMs;
            });
            if (!killed)
                anomaly(QStringLiteral("%1%2: a board finished at %3 s was never reported finished")
                            .arg(m_portPrefix)
                            .arg(port)
                            .arg(finishes[i] / 1000.0, 0, 'f', 1));
        }
    }
    if (m_failures.contains(QString()))
        anomaly(QStringLiteral("%1 failures without a status text").arg(m_failures.value(QString())));
}

void Soak::checkNumbersOnEveryBoard(const DownloadSettings &settings, const FlashSpan &fact,
                                    const QStringList &mbsns, const QStringList &psns)
{
    const Candidates candidates(settings);
    const QSet<QString> inHistories = QSet<QString>(mbsns.cbegin(), mbsns.cend())
                                      + QSet<QString>(psns.cbegin(), psns.cend());
    QHash<QString, QString> boardOf;  // number -> the first board found holding it
    for (int port = 1; port <= m_o.ports; ++port) {
        for (int board = 1; board <= m_o.boards; ++board) {
            const QByteArray record = readAll(dumpOf(port, board)).mid(fact.offset, fact.size);
            if (record.isEmpty())
                continue;
            const bool finished = m_simFinished.contains({port, board});
            const QString where = QStringLiteral("%1%2 board %3").arg(m_portPrefix).arg(port).arg(board);
            for (const QString &sn : candidates.in(record)) {
                // Finished boards' pairs and histories are the finished check's.
                const auto other = boardOf.constFind(sn);
                if (other != boardOf.cend() && !(finished && m_finishedBoardNames.contains(other.value())))
                    anomaly(QStringLiteral("%1 is on %2 and on %3").arg(sn, other.value(), where));
                if (!finished && !inHistories.contains(sn))
                    anomaly(QStringLiteral("%1 is on the failed %2 but in no history").arg(sn, where));
                boardOf.insert(sn, where);
            }
            if (finished)
                m_finishedBoardNames.insert(where);
        }
    }
}

void Soak::printTable(const FaultPlan &plan)
{
    const qsizetype toolFinished = m_toolFinishes.size();
    std::printf("ports x boards             %d x %d %s, seed %llu, %d KiB firmware\n", m_o.ports, m_o.boards,
                m_o.usb ? "USB" : "serial", static_cast<unsigned long long>(m_o.seed), m_o.kib);
    std::printf("faults                     %s\n", qPrintable(plan.text));
    if (m_lateSocket)
        std::printf("USB sockets                %d plugged in at %.1f s, %d slow to re-enumerate\n", m_lateSocket,
                    double(m_plugAtMs) / 1000.0, m_slowSocket);
    std::printf("boards                     %d\n", m_o.ports * m_o.boards);
    std::printf("finished (tool)            %lld\n", static_cast<long long>(toolFinished));
    std::printf("finished (simulator)       %lld\n", static_cast<long long>(m_simFinished.size()));
    std::printf("failed, by text\n");
    for (auto it = m_failures.cbegin(); it != m_failures.cend(); ++it)
        std::printf("  %5d  %s\n", it.value(), qPrintable(it.key().isEmpty() ? QStringLiteral("(no text)") : it.key()));
    std::printf("tool runs                  %d\n", m_runs);
    std::printf("kills                      %d\n", m_o.kills);
    std::printf("SIGKILLs                   %d\n", m_sigkills);
    for (auto it = m_killsByMoment.cbegin(); it != m_killsByMoment.cend(); ++it)
        std::printf("  %5d  %s\n", it.value(), qPrintable(it.key()));
    std::printf("anomalies                  %lld\n", static_cast<long long>(m_anomalies.size()));
    for (const QString &a : std::as_const(m_anomalies))
        std::printf("  %s\n", qPrintable(a));
}

// Several stations on one ledger, each a soak of its own with its own simulator, run at
// once. Beside each station's own checks: no number on two boards of the line, every
// number on a board recorded used in the ledger, and no reservation left behind once every
// station has closed.
class LineSoak {
public:
    LineSoak(const Options &options, const QString &binDir, const QString &dir)
        : m_o(options), m_bin(binDir), m_dir(dir)
    {
    }
    int run();

private:
    QString stationDir(int station) const { return QStringLiteral("%1/station%2").arg(m_dir).arg(station); }
    QString stationName(int station) const { return QStringLiteral("soak-%1").arg(station); }
    // The ledger's rows: number -> state.
    std::optional<QHash<QString, QString>> ledgerStates(QString *error) const;
    void check();
    void anomaly(const QString &text) { m_anomalies << text; }

    const Options m_o;
    const QString m_bin;
    const QString m_dir;
    int m_sigkills = 0;
    int m_boardsWithNumbers = 0;
    QHash<QString, int> m_ledgerCounts;  // by state
    QStringList m_anomalies;
};

// The longest a station's soak may take: its line, its kills and its checks.
constexpr int kStationWaitMs = 40 * 60 * 1000;

int LineSoak::run()
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QProcess>> stations;
    for (int i = 1; i <= m_o.stations; ++i) {
        QStringList arguments{"--ports", QString::number(m_o.ports), "--boards", QString::number(m_o.boards),
                              "--seed", QString::number(m_o.seed + quint64(i) - 1), "--kill", QString::number(m_o.kills),
                              "--kib", QString::number(m_o.kib), "--ledger", m_o.ledger,
                              "--stations", QString::number(m_o.stations), "--station", stationName(i),
                              "--keep", stationDir(i)};
        if (m_o.usb)
            arguments << QStringLiteral("--usb");
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(m_bin + QStringLiteral("/tarsel-soak"), arguments);
        stations.push_back(std::move(process));
    }
    static const QRegularExpression sigkills(QStringLiteral("^SIGKILLs\\s+(\\d+)$"), QRegularExpression::MultilineOption);
    for (int i = 1; i <= m_o.stations; ++i) {
        QProcess &process = *stations[size_t(i - 1)];
        if (!process.waitForFinished(kStationWaitMs)) {
            anomaly(QStringLiteral("station %1's soak did not end").arg(i));
            process.kill();
            process.waitForFinished();
        }
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        std::printf("station %d (%s)\n%s\n", i, qPrintable(stationName(i)), qPrintable(out));
        m_sigkills += sigkills.match(out).captured(1).toInt();
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            anomaly(QStringLiteral("station %1's soak found anomalies (exit %2)").arg(i).arg(process.exitCode()));
    }
    check();
    std::printf("line: %d stations on one ledger\n", m_o.stations);
    std::printf("SIGKILLs                   %d\n", m_sigkills);
    std::printf("boards holding numbers     %d\n", m_boardsWithNumbers);
    std::printf("ledger numbers used        %d\n", m_ledgerCounts.value(QStringLiteral("used")));
    std::printf("ledger numbers reserved    %d\n", m_ledgerCounts.value(QStringLiteral("reserved")));
    std::printf("anomalies                  %lld\n", static_cast<long long>(m_anomalies.size()));
    for (const QString &a : std::as_const(m_anomalies))
        std::printf("  %s\n", qPrintable(a));
    std::printf("time                       %lld s\n", clock.elapsed() / 1000);
    return m_anomalies.isEmpty() ? 0 : 1;
}

std::optional<QHash<QString, QString>> LineSoak::ledgerStates(QString *error) const
{
    QProcess psql;
    psql.start(QStringLiteral("psql"),
               {"-X", "-A", "-t", "-F", " ", "-v", "ON_ERROR_STOP=1", "-d", m_o.ledger, "-c",
                "SELECT sn, state FROM tarsel_mbsn UNION ALL SELECT sn, state FROM tarsel_psn"});
    if (!psql.waitForFinished(kLinkWaitMs) || psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0) {
        *error = QString::fromLocal8Bit(psql.readAllStandardError()).trimmed();
        return std::nullopt;
    }
    QHash<QString, QString> states;
    for (const QByteArray &line : psql.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() == 2)
            states.insert(QString::fromLatin1(fields[0]), QString::fromLatin1(fields[1]));
    }
    return states;
}

void LineSoak::check()
{
    QString error;
    const std::optional<QHash<QString, QString>> states = ledgerStates(&error);
    if (!states) {
        anomaly(QStringLiteral("the ledger cannot be read: %1").arg(error));
        return;
    }
    for (const QString &state : *states)
        ++m_ledgerCounts[state];
    if (const int reserved = m_ledgerCounts.value(QStringLiteral("reserved")))
        anomaly(QStringLiteral("%1 reservations left behind in the ledger").arg(reserved));

    QHash<QString, QString> boardOf;  // number -> the first board found holding it
    for (int i = 1; i <= m_o.stations; ++i) {
        RecordingReporter reporter;
        DownloadSettings settings;
        const std::optional<BoardSectors> sectors = boardSectors(stationDir(i));
        if (!ConfigFile(settings, reporter, stationDir(i)).readConfigFile() || !sectors) {
            anomaly(QStringLiteral("station %1's installation cannot be read").arg(i));
            continue;
        }
        const Candidates candidates(settings);
        const QString prefix = m_o.usb ? QStringLiteral("USB") : QStringLiteral("COM");
        for (int port = 1; port <= m_o.ports; ++port) {
            for (int board = 1; board <= m_o.boards; ++board) {
                const QString dump = QStringLiteral("%1/dumps/%2%3/board%4/flash.bin").arg(stationDir(i), prefix).arg(port).arg(board);
                const QSet<QString> held = candidates.in(readAll(dump).mid(sectors->fact.offset, sectors->fact.size));
                if (held.isEmpty())
                    continue;
                ++m_boardsWithNumbers;
                const QString where = QStringLiteral("station %1 %2%3 board %4").arg(i).arg(prefix).arg(port).arg(board);
                for (const QString &sn : held) {
                    const auto other = boardOf.constFind(sn);
                    if (other != boardOf.cend())
                        anomaly(QStringLiteral("%1 is on %2 and on %3").arg(sn, other.value(), where));
                    boardOf.insert(sn, where);
                    const QString state = states->value(sn);
                    if (state != QLatin1String("used"))
                        anomaly(QStringLiteral("%1 is on %2 but the ledger shows it %3")
                                    .arg(sn, where, state.isEmpty() ? QStringLiteral("free") : state));
                }
            }
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soaks the headless tool against simulated boards with faults and kills."));
    parser.addHelpOption();
    const QCommandLineOption ports(QStringLiteral("ports"), QStringLiteral("Ports (1 to 16)."), QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption boards(QStringLiteral("boards"), QStringLiteral("Boards per port."), QStringLiteral("M"), QStringLiteral("5"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of boards, faults and kills."), QStringLiteral("S"), QStringLiteral("7"));
    const QCommandLineOption kills(QStringLiteral("kill"), QStringLiteral("Kills of the tool, each followed by a restart."), QStringLiteral("K"), QStringLiteral("0"));
    const QCommandLineOption kib(QStringLiteral("kib"), QStringLiteral("Firmware size in KiB."), QStringLiteral("KIB"), QStringLiteral("64"));
    const QCommandLineOption keep(QStringLiteral("keep"), QStringLiteral("Work in DIR (kept) instead of a temporary folder."), QStringLiteral("DIR"));
    const QCommandLineOption usb(QStringLiteral("usb"), QStringLiteral("USB mode: the boards on the simulator's USB bus."));
    const QCommandLineOption ledger(QStringLiteral("ledger"), QStringLiteral("Reserve the serial numbers in the ledger at URI too."), QStringLiteral("URI"));
    const QCommandLineOption station(QStringLiteral("station"), QStringLiteral("The station's name in the ledger."), QStringLiteral("NAME"), QStringLiteral("soak-1"));
    const QCommandLineOption stations(QStringLiteral("stations"), QStringLiteral("Stations on the ledger at once, each with its own simulator (2 to 8)."), QStringLiteral("N"), QStringLiteral("1"));
    parser.addOptions({usb, ports, boards, seed, kills, kib, keep, ledger, station, stations});
    parser.process(app);

    Options o;
    o.usb = parser.isSet(usb);
    o.ports = qBound(1, parser.value(ports).toInt(), 16);
    o.boards = qMax(1, parser.value(boards).toInt());
    o.seed = parser.value(seed).toULongLong();
    o.kills = qMax(0, parser.value(kills).toInt());
    o.kib = qBound(4, parser.value(kib).toInt(), 8192);
    o.keepDir = parser.value(keep);
    o.ledger = parser.value(ledger);
    o.station = parser.value(station);
    o.stations = qBound(1, parser.value(stations).toInt(), kMaxStations);
    if (o.stations > 1 && o.ledger.isEmpty()) {
        std::fprintf(stderr, "tarsel-soak: several stations need a ledger (--ledger URI)\n");
        return 2;
    }
    // The test suite's wrapper says when the machine has no PostgreSQL server to start.
    if (!o.ledger.isEmpty() && qEnvironmentVariableIsSet("TARSEL_NO_POSTGRES")) {
        std::printf("skipped: no PostgreSQL server on this machine\n");
        return kExitSkipped;
    }

    QTemporaryDir temporary;
    QString dir = temporary.path();
    if (!o.keepDir.isEmpty()) {
        QDir().mkpath(o.keepDir);
        dir = QFileInfo(o.keepDir).absoluteFilePath();
    }
    // The ledger's administrator creates its tables once; stations only use them.
    if (!o.ledger.isEmpty()) {
        PostgresLedger administrator(o.ledger, QStringLiteral("administrator"));
        if (!administrator.initialise()) {
            std::fprintf(stderr, "tarsel-soak: %s\n", qPrintable(administrator.unusableText()));
            return 2;
        }
    }
    // A station of a line soak runs as a soak of its own; --station names it.
    const bool line = o.stations > 1 && !parser.isSet(station);
    if (line)
        return LineSoak(o, QCoreApplication::applicationDirPath(), dir).run();
    return Soak(o, QCoreApplication::applicationDirPath(), dir).run();
}
