// tarsel-sim: simulated boards on pseudo-terminals, linked as DIR/cfg/ports/COM1..COMN
// so that a tool started with --app-dir DIR finds them. Prints "COMn PATH" for each port,
// then "COMn board K finished" whenever a board's programmer has finished. Runs until
// SIGINT or SIGTERM, then removes its links (and dumps the boards when asked).
#include "sim/Simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

namespace {

int fail(const QString &text)
{
    std::fprintf(stderr, "tarsel-sim: %s\n", qPrintable(text));
    return 2;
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
    parser.setApplicationDescription(QStringLiteral("Simulated target boards on pseudo-terminals."));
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
    parser.addOptions({appDir, count, family, flash, pace, baud, devices, seed, fault, bufferSize, dumpDir});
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
    o.onFinished = [](int port, int board) {
        std::printf("COM%d board %d finished\n", port, board);
        std::fflush(stdout);
    };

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
