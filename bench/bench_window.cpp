// How late the window's event loop runs: the real main window on 16 simulated ports (a
// `tarsel-sim` process of their own, serial ports or a USB bus), driven phase by phase as
// an operator does, while a 10 ms timer on the GUI thread records how late each of its
// ticks comes. A tick held up by work on the GUI thread (a sleep, a join, a nested loop)
// comes late by that work's length. For each phase the benchmark prints the maximum and
// the 99th percentile lateness and the machine's load over the phase; the idle window,
// measured first in the same run, is the baseline.
//
//   build/bin/bench_window [--usb] [--kib N]   (USB bus instead of serial ports; firmware
//                                               per board, default 512)
//   pg_virtualenv build/bin/bench_window --ledger [--ledger-delay-ms MS]
//       also keeps the serial numbers in a ledger of 100 000 numbers on the PostgreSQL
//       server the PG* variables name, reached through a loopback proxy that holds every
//       chunk MS milliseconds (default 20) each way
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM or a display says otherwise.
#include "app/DownloadStation.h"
#include "app/MainWindow.h"
#include "app/SocketUsbBus.h"
#include "config/ConfigFile.h"
#include "config/Reporter.h"
#include "link/PortName.h"
#include "link/UsbBus.h"
#include "tests/support/DemoStation.h"
#include "ui/QColorLineEdit.h"
#include "ui/QSetupDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "config/SerialLedger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kStationPorts = 16;
constexpr int kBaud = 921600;
constexpr int kDefaultFirmwareKiB = 512;
const char kFlashType[] = "flsh_spi32m";
constexpr int kProbeIntervalMs = 10;
constexpr int kLinkWaitMs = 10000;
constexpr int kIdleMs = 2000;
constexpr int kSteadyMs = 5000;
// A phase that waits for the rows ends after this long at the latest.
constexpr int kPhaseLimitMs = 20000;
// How often the driver looks whether a phase's outcome has come.
constexpr int kDriverPollMs = 5;
constexpr double kMaxGoalMs = 100;
constexpr double kSteadyP99GoalMs = 20;
constexpr double kPercentile = 0.99;
// The MBSNs come from a workbook as full as the .xls format allows (65 536 rows a sheet;
// the pools themselves hold up to 100 000).
constexpr int kWorkbookRows = 65536;
constexpr int kPoolCapacity = 100000;
constexpr int kSourceWorkbook = 1;
constexpr int kWorkbookWriteMs = 120000;

// Writes the MBSN sheet with Debian's python3-xlwt; false where that is missing.
bool writeWorkbook(const QString &path, int length)
{
    const QString script = QStringLiteral(
        "import sys, xlwt\n"
        "book = xlwt.Workbook()\n"
        "sheet = book.add_sheet('MBSN')\n"
        "rows, length = int(sys.argv[2]), int(sys.argv[3])\n"
        "for i in range(rows):\n"
        "    sheet.write(i, 0, 'WB' + str(i).rjust(length - 2, '0'))\n"
        "book.save(sys.argv[1])\n");
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, path, QString::number(kWorkbookRows),
                  QString::number(length)});
    return writer.waitForFinished(kWorkbookWriteMs) && writer.exitStatus() == QProcess::NormalExit
           && writer.exitCode() == 0;
}

// The ledger of the start-up phase: this many numbers, the first of them the workbook's own.
constexpr int kLedgerNumbers = 100000;
constexpr int kLedgerWorkbookNumbers = 32768;
constexpr int kDefaultLedgerDelayMs = 20;
constexpr int kLedgerFillMs = 120000;
constexpr int kProxyChunk = 65536;

// The PostgreSQL server the PG* variables name, connected afresh; -1 when it cannot be.
int connectServer()
{
    const QByteArray host = qgetenv("PGHOST").isEmpty() ? QByteArrayLiteral("/var/run/postgresql") : qgetenv("PGHOST");
    const QByteArray port = qgetenv("PGPORT").isEmpty() ? QByteArrayLiteral("5432") : qgetenv("PGPORT");
    if (host.startsWith('/')) {
        const QByteArray path = host + "/.s.PGSQL." + port;
        sockaddr_un address{};
        if (size_t(path.size()) >= sizeof address.sun_path)
            return -1;
        address.sun_family = AF_UNIX;
        std::copy(path.cbegin(), path.cend(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// A loopback TCP proxy to the server that holds every chunk it forwards for a while, as a
// slow network between a station and its ledger does.
class SlowProxy {
public:
    explicit SlowProxy(int delayMs)
        : m_delay(delayMs)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0
            || ::listen(m_listener, 16) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~SlowProxy()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_acceptor.joinable())
            m_acceptor.join();
        // No pump is added any more.
        for (int fd : m_sockets)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread &pump : m_pumps)
            pump.join();
        for (int fd : m_sockets)
            ::close(fd);
        ::close(m_listener);
    }
    SlowProxy(const SlowProxy &) = delete;
    SlowProxy &operator=(const SlowProxy &) = delete;
    // 0 when the proxy could not listen.
    int port() const { return m_port; }

private:
    void acceptLoop()
    {
        while (!m_stop) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int server = connectServer();
            std::lock_guard lock(m_mutex);
            m_sockets.push_back(client);
            if (server < 0) {
                ::shutdown(client, SHUT_RDWR);
                continue;
            }
            m_sockets.push_back(server);
            m_pumps.emplace_back([this, client, server] { pump(client, server); });
            m_pumps.emplace_back([this, client, server] { pump(server, client); });
        }
    }
    void pump(int from, int to) const
    {
        std::vector<char> buffer(kProxyChunk);
        for (;;) {
            const ssize_t got = ::read(from, buffer.data(), buffer.size());
            if (got <= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delay));
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t n = ::write(to, buffer.data() + sent, size_t(got - sent));
                if (n <= 0)
                    return;
                sent += n;
            }
        }
        ::shutdown(to, SHUT_WR);
    }

    const int m_delay;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    // Added by the accepting thread, under the mutex; read once it has ended.
    std::vector<int> m_sockets;
    std::vector<std::thread> m_pumps;
    std::thread m_acceptor;
};

// The administrator's step and the ledger's numbers: kLedgerNumbers of the pool's length,
// the first kLedgerWorkbookNumbers of them the workbook's own (held by other stations).
bool fillLedger(const QString &uri, int length)
{
    PostgresLedger administrator(uri, QStringLiteral("administrator"));
    if (!administrator.initialise()) {
        std::fprintf(stderr, "bench_window: %s\n", qPrintable(administrator.unusableText()));
        return false;
    }
    const QString sql = QStringLiteral(
        "TRUNCATE tarsel_mbsn; "
        "INSERT INTO tarsel_mbsn (sn, state, station) "
        "SELECT CASE WHEN g < %1 THEN 'WB' ELSE 'LG' END || lpad(g::text, %2, '0'), 'used', 'elsewhere' "
        "FROM generate_series(0, %3) AS g")
                            .arg(kLedgerWorkbookNumbers)
                            .arg(length - 2)
                            .arg(kLedgerNumbers - 1);
    QProcess psql;
    psql.setProcessChannelMode(QProcess::ForwardedChannels);
    psql.start(QStringLiteral("psql"), {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", uri, "-c", sql});
    return psql.waitForFinished(kLedgerFillMs) && psql.exitStatus() == QProcess::NormalExit && psql.exitCode() == 0;
}

// CPU ticks of the whole machine, busy and all, for the load over a phase.
struct MachineTicks {
    double busy = 0;
    double total = 0;

    static MachineTicks now()
    {
        QFile stat(QStringLiteral("/proc/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        // "cpu user nice system idle iowait irq softirq steal ..."
        const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
        MachineTicks ticks;
        for (qsizetype i = 1; i < fields.size() && i <= 8; ++i) {
            ticks.total += fields.at(i).toDouble();
            if (i != 4 && i != 5)
                ticks.busy += fields.at(i).toDouble();
        }
        return ticks;
    }
};

// The 10 ms timer and the lateness of each tick, per phase.
class LatenessProbe : public QObject {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kProbeIntervalMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_samples.append(std::max(0.0, double(now - m_last) / 1e6 - kProbeIntervalMs));
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void beginPhase(const char *name)
    {
        m_name = name;
        m_samples.clear();
        m_load = MachineTicks::now();
        m_phaseClock.start();
    }
    // Prints the phase's figures; returns its maximum.
    double endPhase(double baselineMaxMs, double p99GoalMs)
    {
        // A phase whose work still holds the loop at its end (a close that blocks until the
        // window is gone) has a tick that has not come yet: it is at least this late.
        const double pending = double(m_clock.nsecsElapsed() - m_last) / 1e6 - kProbeIntervalMs;
        if (pending > 0)
            m_samples.append(pending);
        const MachineTicks load = MachineTicks::now();
        const double busy = load.busy - m_load.busy;
        const double total = load.total - m_load.total;
        QList<double> sorted = m_samples;
        std::sort(sorted.begin(), sorted.end());
        const double max = sorted.isEmpty() ? 0 : sorted.last();
        const double p99 = sorted.isEmpty()
                               ? 0
                               : sorted.at(std::min(sorted.size() - 1,
                                                    qsizetype(double(sorted.size()) * kPercentile)));
        const bool met = max <= kMaxGoalMs && (p99GoalMs <= 0 || p99 <= p99GoalMs);
        std::printf("%-34s %6lld ms %6lld ticks  max %8.1f ms  p99 %7.1f ms  max/idle %7.1f  load %5.1f %%  %s\n",
                    m_name, m_phaseClock.elapsed(), qlonglong(m_samples.size()), max, p99,
                    baselineMaxMs > 0 ? max / baselineMaxMs : 0.0,
                    total > 0 ? 100.0 * busy / total : 0.0, met ? "ok" : "GOAL MISSED");
        std::fflush(stdout);
        return max;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    QElapsedTimer m_phaseClock;
    qint64 m_last = 0;
    QList<double> m_samples;
    const char *m_name = "";
    MachineTicks m_load;
};

// Runs the event loop until `done` or the phase limit.
bool runUntil(const std::function<bool()> &done, int limitMs = kPhaseLimitMs)
{
    return QTest::qWaitFor(done, limitMs);
}

int rowsShowing(MainWindow &window, bool usb, const QString &text)
{
    int rows = 0;
    for (int row = 0; row < kStationPorts; ++row) {
        QColorLineEdit *status = usb ? window.usbStatus(row) : window.serialStatus(row);
        rows += status->toPlainText() == text;
    }
    return rows;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool usb = args.contains(QStringLiteral("--usb"));
    int firmwareKiB = kDefaultFirmwareKiB;
    if (const qsizetype at = args.indexOf(QStringLiteral("--kib")); at >= 0 && at + 1 < args.size())
        firmwareKiB = std::max(1, args.at(at + 1).toInt());
    const bool ledger = args.contains(QStringLiteral("--ledger"));
    int ledgerDelayMs = kDefaultLedgerDelayMs;
    if (const qsizetype at = args.indexOf(QStringLiteral("--ledger-delay-ms")); at >= 0 && at + 1 < args.size())
        ledgerDelayMs = std::max(0, args.at(at + 1).toInt());
    const QString binDir = QCoreApplication::applicationDirPath();

    QTemporaryDir dir;
    QString error;
    int workbookRows = 0;
    std::unique_ptr<SlowProxy> proxy;
    if (!prepareDemoStation(binDir + QStringLiteral("/../sample-installation"), dir.path(), kFlashType,
                            uint32_t(firmwareKiB) * 1024, kStationPorts, &error)) {
        std::fprintf(stderr, "bench_window: %s\n", qPrintable(error));
        return 1;
    }
    {
        DownloadSettings settings;
        RecordingReporter quiet;
        ConfigFile file(settings, quiet, dir.path());
        file.readConfigFile();
        settings.USE_USB = usb;
        if (ledger) {
            const QString direct = QStringLiteral("postgresql:///") + qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres"));
            proxy = std::make_unique<SlowProxy>(ledgerDelayMs);
            if (!fillLedger(direct, settings.BSNLEN) || proxy->port() == 0) {
                std::fprintf(stderr, "bench_window: the ledger could not be prepared\n");
                return 1;
            }
            settings.SNLEDGER_URI = QStringLiteral("postgresql://127.0.0.1:%1/%2")
                                        .arg(proxy->port())
                                        .arg(qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres")));
            settings.SNLEDGER_STATION = QStringLiteral("bench");
        }
        // Masks as the setup dialog writes them, so that its OK takes them.
        settings.MBSNSOURCE_MASK_NUM = settings.MBSNSOURCE_INIT_NUM.left(6) + QStringLiteral("****");
        settings.PSNSOURCE_MASK_NUM = settings.PSNSOURCE_INIT_NUM.left(6) + QStringLiteral("****");
        const QString workbook = dir.filePath(QStringLiteral("mbsn.xls"));
        if (writeWorkbook(workbook, settings.BSNLEN)) {
            settings.MBSNSOURCE_SOURCE_TYPE = kSourceWorkbook;
            settings.MBSNSOURCE_FROM_EXCEL = workbook;
            settings.MBSNSOURCE_MAX_NUM = kPoolCapacity;
            workbookRows = kWorkbookRows;
        }
        file.saveConfigFile();
    }
    QStringList simArgs{QStringLiteral("--app-dir"), dir.path(), QStringLiteral("--count"),
                        QString::number(kStationPorts), QStringLiteral("--flash"),
                        QString::fromLatin1(kFlashType), QStringLiteral("--pace"),
                        QStringLiteral("--baud"), QString::number(kBaud), QStringLiteral("--devices"),
                        QStringLiteral("0")};
    if (usb)
        simArgs << QStringLiteral("--usb");
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(binDir + QStringLiteral("/tarsel-sim"), simArgs);
    const QString ready = usb ? dir.filePath(QStringLiteral("cfg/usb-bus"))
                              : dir.filePath(QStringLiteral("cfg/ports/COM%1").arg(kStationPorts));
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(ready) && waited.elapsed() < kLinkWaitMs
           && sim.state() != QProcess::NotRunning)
        QThread::msleep(20);
    if (!QFileInfo::exists(ready)) {
        std::fprintf(stderr, "bench_window: the simulator did not link its ports\n");
        return 1;
    }
    QDir::setCurrent(dir.path());
    PortName::setAppDir(dir.path());
    std::unique_ptr<SocketUsbBus> bus;
    if (usb) {
        bus = std::make_unique<SocketUsbBus>(ready);
        UsbBus::install(bus.get());
    }

    std::printf("bench_window: %s, %d ports, %d KiB a board, platform %s, %ld cores\n",
                usb ? "USB" : "serial", kStationPorts, firmwareKiB,
                qPrintable(QGuiApplication::platformName()), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("MBSNs: %s\n", workbookRows > 0
                                    ? qPrintable(QStringLiteral("a workbook of %1 rows").arg(workbookRows))
                                    : "generated (no python3-xlwt to write a workbook)");
    std::printf("goal: max <= %.0f ms in every phase, p99 <= %.0f ms while the rows program\n",
                kMaxGoalMs, kSteadyP99GoalMs);
    LatenessProbe probe;
    probe.start();

    RecordingReporter reporter;
    if (ledger)
        std::printf("ledger: %d numbers (%d of them the workbook's), %d ms each way through a proxy\n",
                    kLedgerNumbers, kLedgerWorkbookNumbers, ledgerDelayMs);
    probe.beginPhase(ledger ? "start-up (workbook, slow ledger)" : "start-up (workbook, no ledger)");
    auto station = std::make_unique<DownloadStation>(reporter, dir.path());
    auto window = std::make_unique<MainWindow>(*station, false);
    window->show();
    window->bindThreads();
    window->loadJob();
    runUntil([&] { return !window->isBusy(); });
    probe.endPhase(0, 0);

    probe.beginPhase("idle (baseline)");
    runUntil([] { return false; }, kIdleMs);
    const double idleMax = std::max(probe.endPhase(0, 0), 1.0);

    probe.beginPhase("Start all");
    window->actionStart_all->trigger();
    runUntil([&] { return rowsShowing(*window, usb, QStringLiteral("Downloading...")) == kStationPorts; });
    probe.endPhase(idleMax, 0);

    probe.beginPhase("16 rows programming");
    runUntil([] { return false; }, kSteadyMs);
    probe.endPhase(idleMax, kSteadyP99GoalMs);

    probe.beginPhase("Stop all");
    window->actionStop_all->trigger();
    runUntil([&] { return !station->anyThreadWorking(); });
    probe.endPhase(idleMax, 0);

    probe.beginPhase("setup accepted (workbook)");
    QTimer accept;
    accept.setInterval(kDriverPollMs);
    QPointer<QSetupDialog> accepted;
    QElapsedTimer sinceOk;
    QObject::connect(&accept, &QTimer::timeout, [&accepted, &sinceOk, &reporter] {
        auto *dialog = qobject_cast<QSetupDialog *>(QApplication::activeModalWidget());
        if (dialog && dialog != accepted) {
            accepted = dialog;
            sinceOk.start();
            dialog->pushButtonOk->click();
        } else if (dialog && sinceOk.hasExpired(kPhaseLimitMs / 4)) {
            // OK was refused: the figures of this phase do not count.
            std::printf("the setup dialog did not take OK: %s\n",
                        reporter.messages.isEmpty() ? "" : qPrintable(reporter.messages.last().text));
            dialog->reject();
        }
    });
    accept.start();
    bool setupDone = false;
    QTimer::singleShot(0, [&] {
        window->actionSetup->trigger();
        setupDone = true;
    });
    runUntil([&] { return setupDone && window->actionStart_all->isEnabled(); });
    if (!setupDone)
        std::printf("the setup did not end\n");
    accept.stop();
    probe.endPhase(idleMax, 0);

    window->actionStart_all->trigger();
    runUntil([&] { return rowsShowing(*window, usb, QStringLiteral("Downloading...")) == kStationPorts; });
    probe.beginPhase("close with 16 rows working");
    window->actionQuit->trigger();
    runUntil([&] { return !window->isVisible(); });
    probe.endPhase(idleMax, 0);

    window.reset();
    station.reset();
    UsbBus::install(nullptr);
    sim.terminate();
    sim.waitForFinished();
    for (const ReportedMessage &message : std::as_const(reporter.messages))
        std::printf("message: %s: %s\n", qPrintable(message.title), qPrintable(message.text));
    if (!ledger)
        std::printf("without a ledger: run under pg_virtualenv with --ledger for the start-up beside a slow one\n");
    return 0;
}
