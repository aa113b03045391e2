// tarsel-sim: simulated boards on pseudo-terminals, linked as DIR/cfg/ports/COM1..COMN
// so that a tool started with --app-dir DIR finds them. Prints "COMn PATH" for each port,
// then "COMn board K finished" whenever a board's programmer has finished. Runs until
// SIGINT or SIGTERM, then removes its links (and dumps the boards when asked).
//
// With --usb the boards sit on a simulated USB bus served at DIR/cfg/usb-bus instead (a
// tool started with --usb-bus on that path uses it as its bus): "USBn 1-n" for each
// socket once it serves, then "USBn board K finished". An operator's line "unplug N" on
// standard input takes socket N's board off, as a failed board is taken off the line.
#include "sim/SimUsbBus.h"
#include "sim/SimUsbServer.h"
#include "sim/Simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kUsbBusSocket[] = "cfg/usb-bus";
// A slow board stays on the bus this long after a restart, then is off this long: slow,
// but back within the tool's 20 s wait.
constexpr int kSlowDropOffMs = 1000;
constexpr int kSlowOffBusMs = 5000;

QList<int> socketList(const QString &text)
{
    QList<int> sockets;
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        sockets << item.toInt();
    return sockets;
}
constexpr int kStdinPollMs = 100;

int fail(const QString &text)
{
    std::fprintf(stderr, "tarsel-sim: %s\n", qPrintable(text));
    return 2;
}

// Reads the operator's "unplug N" and "plug N" lines until `stop` or the end of standard
// input.
void readOperator(SimUsbBus &bus, const std::atomic<bool> &stop)
{
    QByteArray pending;
    while (!stop.load()) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, kStdinPollMs) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0)
            return;
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).simplified().split(' ');
            pending.remove(0, end + 1);
            if (words.size() == 2 && words[0] == "unplug")
                bus.unplug(words[1].toInt());
            else if (words.size() == 2 && words[0] == "plug")
                bus.holdSocket(words[1].toInt(), false);
        }
    }
}

// The boards on a USB bus served to other processes, until a stop signal.
int runUsb(int count, const SimOptions &options, const QList<int> &lateSockets,
           const QList<int> &slowSockets, const QString &appDir, sigset_t &stopSignals)
{
    const QString path = QDir(appDir).absoluteFilePath(QLatin1String(kUsbBusSocket));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath()));
    SimUsbBus bus;
    for (int socket : lateSockets)
        bus.holdSocket(socket, true);
    QString error;
    if (!bus.start(count, options, &error))
        return fail(error);
    for (int socket : slowSockets)
        bus.setReenumeration(socket, kSlowDropOffMs, kSlowOffBusMs);
    SimUsbServer server(bus);
    if (!server.listen(path, &error))
        return fail(error);
    for (int i = 1; i <= count; ++i)
        std::printf("USB%d %s\n", i, qPrintable(bus.deviceName(i)));
    std::fflush(stdout);

    std::atomic<bool> stop{false};
    std::thread operatorThread([&] { readOperator(bus, stop); });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stop.store(true);
    operatorThread.join();

    // The bus first, so that reads waiting on a board return at once.
    bus.stop();
    server.stop();
    if (!options.dumpDir.isEmpty() && !bus.dump(options.dumpDir, &error))
        return fail(error);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Blocked before any port thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated target boards on pseudo-terminals or a USB bus."));
    parser.addHelpOption();
    const QCommandLineOption appDir(QStringLiteral("app-dir"), QStringLiteral("Application directory to link the ports into."), QStringLiteral("DIR"));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("Number of ports."), QStringLiteral("N"));
    const QCommandLineOption family(QStringLiteral("family"), QStringLiteral("Chip family: Q41, Q52, Q63 or Q74."), QStringLiteral("F"), QStringLiteral("Q41"));
    const QCommandLineOption flash(QStringLiteral("flash"), QStringLiteral("Flash type name."), QStringLiteral("TYPE"), QStringLiteral("flsh_spi32m"));
    const QCommandLineOption pace(QStringLiteral("pace"), QStringLiteral("Line at the baud rate, flash at real speed."));
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("Baud rate for pacing."), QStringLiteral("B"), QStringLiteral("921600"));
    const QCommandLineOption devices(QStringLiteral("devices"), QStringLiteral("Boards per port (0: no end)."), QStringLiteral("K"), QStringLiteral("0"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of board data and faults."), QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption fault(QStringLiteral("fault"), QStringLiteral("Fault plan, e.g. \"silent=program@2:1;corrupt=0.0001\"."), QStringLiteral("PLAN"));
    const QCommandLineOption bufferSize(QStringLiteral("buffer-size"), QStringLiteral("Programmer data buffer size in bytes."), QStringLiteral("BYTES"), QStringLiteral("4096"));
    const QCommandLineOption dumpDir(QStringLiteral("dump-dir"), QStringLiteral("Dump every board removed, and all boards at exit, below D."), QStringLiteral("D"));
    const QCommandLineOption usb(QStringLiteral("usb"), QStringLiteral("Boards on a simulated USB bus served at DIR/cfg/usb-bus."));
    const QCommandLineOption usbLate(QStringLiteral("usb-late"), QStringLiteral("USB sockets (comma-separated) that get their first board only on the operator's \"plug N\"."), QStringLiteral("LIST"));
    const QCommandLineOption usbSlow(QStringLiteral("usb-slow"), QStringLiteral("USB sockets whose boards are slow to re-enumerate."), QStringLiteral("LIST"));
    parser.addOptions({appDir, count, family, flash, pace, baud, devices, seed, fault, bufferSize, dumpDir, usb,
                       usbLate, usbSlow});
    parser.process(app);

    if (!parser.isSet(appDir) || !parser.isSet(count))
        return fail(QStringLiteral("--app-dir and --count are required"));
    bool ok = false;
    const int n = parser.value(count).toInt(&ok);
    if (!ok || n < 1 || n > 254)
        return fail(QStringLiteral("--count must be 1 to 254"));

    SimOptions o;
    o.family = parser.value(family);
    o.flashType = parser.value(flash);
    o.pace = parser.isSet(pace);
    o.baud = parser.value(baud).toInt();
    o.devicesPerPort = parser.value(devices).toInt();
    o.seed = parser.value(seed).toULongLong();
    o.faults = parser.value(fault);
    o.bufferSize = parser.value(bufferSize).toUInt();
    o.dumpDir = parser.value(dumpDir);
    const bool onUsb = parser.isSet(usb);
    o.onFinished = [onUsb](int port, int board) {
        std::printf("%s%d board %d finished\n", onUsb ? "USB" : "COM", port, board);
        std::fflush(stdout);
    };
    if (onUsb)
        return runUsb(n, o, socketList(parser.value(usbLate)), socketList(parser.value(usbSlow)),
                      parser.value(appDir), stopSignals);

    const QString portsDir = QDir(parser.value(appDir)).absoluteFilePath(QStringLiteral("cfg/ports"));
    if (!QDir().mkpath(portsDir))
        return fail(QStringLiteral("cannot create %1").arg(portsDir));

    Simulator sim;
    QString error;
    if (!sim.start(n, o, &error))
        return fail(error);

    QStringList links;
    for (int i = 1; i <= n; ++i) {
        const QString link = QStringLiteral("%1/COM%2").arg(portsDir).arg(i);
        const QFileInfo info(link);
        if (info.isSymLink())
            QFile::remove(link);
        else if (info.exists())
            return fail(QStringLiteral("%1 exists and is not a link").arg(link));
        if (!QFile::link(sim.devicePath(i), link))
            return fail(QStringLiteral("cannot link %1").arg(link));
        links << link;
        std::printf("COM%d %s\n", i, qPrintable(sim.devicePath(i)));
    }
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);

    sim.stop();
    for (int i = 1; i <= n; ++i)
        if (QFileInfo(links[i - 1]).symLinkTarget() == sim.devicePath(i))
            QFile::remove(links[i - 1]);
    if (!o.dumpDir.isEmpty() && !sim.dump(o.dumpDir, &error))
        return fail(error);
    return 0;
}
