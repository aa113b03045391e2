// Entry point of the Tarsel download tool: chooses the kind of application from the
// command line, settles the application directory, then runs the start-up check, the
// headless runner or the window.
#include "app/Startup.h"
#include "app/StartupCheck.h"
#include "config/Reporter.h"
#include "config/SerialLedger.h"
#include "link/PortName.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

struct Options {
    QString appDir;
    bool check = false;
    bool headless = false;
    bool json = false;
    int devicesPerPort = 0;
    int timeLimitSeconds = 0;
    int simulatedTargets = 0;
    int simulatedUsbTargets = 0;
    QString usbBusPath;
    QString ledgerInitUri;  // --ledger-init: the administrator's step, nothing else
    Language language = Language::Automatic;
    QString error;  // a value the command line cannot take
};

// Translation context of the command line's texts.
struct CommandLine {
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
};

// Modes without a window must also run where there is no display, so the kind of
// application is chosen from argv before any application object exists.
bool needsWindow(int argc, char *argv[])
{
    for (const char *windowless : {"--check", "--headless", "--ledger-init", "--help", "-h", "--help-all", "--version", "-v"}) {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], windowless) == 0)
                return false;
        }
    }
    return true;
}

std::unique_ptr<QCoreApplication> createApplication(int &argc, char *argv[])
{
    if (needsWindow(argc, argv))
        return std::make_unique<QApplication>(argc, argv);
    return std::make_unique<QCoreApplication>(argc, argv);
}

Options parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        CommandLine::tr("Writes firmware into baseband chips on a factory line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption appDirOption(
        QStringLiteral("app-dir"),
        CommandLine::tr("Application directory holding cfg/, ramrun/ and erase/ (default: the "
                        "executable's folder)."),
        CommandLine::tr("DIR"));
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        CommandLine::tr("Do the start-up reading without a window, print its messages on "
                        "standard error and a summary on standard output."));
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        CommandLine::tr("Start all ports without a window; print every status report on "
                        "standard output as \"P<row> <code> <text>\"."));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        CommandLine::tr("With --headless: print one JSON object per line instead: status "
                        "reports, progress and each device attempt's production record."));
    const QCommandLineOption devicesOption(
        QStringLiteral("devices"),
        CommandLine::tr("With --headless: each port ends after its K-th finished or failed "
                        "device."),
        CommandLine::tr("K"));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"),
        CommandLine::tr("With --headless: end the run within a second of SECONDS and exit "
                        "with 124."),
        CommandLine::tr("SECONDS"));
    const QCommandLineOption simulateOption(
        QStringLiteral("simulate"),
        CommandLine::tr("Attach N simulated targets as COM1 ... COMN for this process only."),
        CommandLine::tr("N"));
    const QCommandLineOption languageOption(
        QStringLiteral("language"),
        CommandLine::tr("Choose the language for this start: en (English) or zh (Chinese)."),
        CommandLine::tr("LANGUAGE"));
    const QCommandLineOption simulateUsbOption(
        QStringLiteral("simulate-usb"),
        CommandLine::tr("Attach N simulated targets on a USB bus of this process only."),
        CommandLine::tr("N"));
    const QCommandLineOption usbBusOption(
        QStringLiteral("usb-bus"),
        CommandLine::tr("Use the simulated USB bus that another process serves at PATH "
                        "(tarsel-sim --usb) instead of the real one."),
        CommandLine::tr("PATH"));
    const QCommandLineOption ledgerInitOption(
        QStringLiteral("ledger-init"),
        CommandLine::tr("Create the serial-number ledger's tables in the database at URI, or "
                        "bring them to this version, and print what was done (once per "
                        "ledger, as a role that may create tables; stations need only read "
                        "and write rows)."),
        CommandLine::tr("URI"));
    parser.addOptions({appDirOption, checkOption, headlessOption, jsonOption, devicesOption,
                       timeoutOption, simulateOption, simulateUsbOption, usbBusOption,
                       languageOption, ledgerInitOption});
    parser.process(app);

    Options options;
    options.appDir = QDir(parser.isSet(appDirOption) ? parser.value(appDirOption)
                                                     : QCoreApplication::applicationDirPath())
                         .absolutePath();
    options.check = parser.isSet(checkOption);
    options.ledgerInitUri = parser.value(ledgerInitOption);
    options.headless = parser.isSet(headlessOption);
    options.json = parser.isSet(jsonOption);
    options.devicesPerPort = qMax(0, parser.value(devicesOption).toInt());
    options.timeLimitSeconds = qBound(0, parser.value(timeoutOption).toInt(), std::numeric_limits<int>::max() / 1000);
    options.simulatedTargets = qBound(0, parser.value(simulateOption).toInt(), kPortCount);
    options.simulatedUsbTargets = qBound(0, parser.value(simulateUsbOption).toInt(), kPortCount);
    if (parser.isSet(usbBusOption))
        options.usbBusPath = QFileInfo(parser.value(usbBusOption)).absoluteFilePath();
    if (parser.isSet(languageOption)) {
        const QString language = parser.value(languageOption);
        if (language == QLatin1String("en"))
            options.language = Language::English;
        else if (language == QLatin1String("zh"))
            options.language = Language::Chinese;
        else
            options.error = CommandLine::tr("Unknown language %1: use en or zh.").arg(language);
    }
    return options;
}

int runCheck(const QString &appDir)
{
    StderrReporter reporter;
    QTextStream out(stdout);
    return StartupCheck(appDir, reporter).run(out);
}

int runLedgerInit(const QString &uri)
{
    PostgresLedger ledger(uri, QString());
    const std::optional<QString> done = ledger.initialise();
    if (!done) {
        std::fprintf(stderr, "%s\n", ledger.unusableText().toLocal8Bit().constData());
        return 2;
    }
    std::printf("%s\n", done->toLocal8Bit().constData());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("tarsel-download"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.00.02"));
    const std::unique_ptr<QCoreApplication> app = createApplication(argc, argv);
    const Options options = parseOptions(*app);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", options.error.toLocal8Bit().constData());
        return 2;
    }
    if (!options.ledgerInitUri.isEmpty())
        return runLedgerInit(options.ledgerInitUri);

    // Job files named relative in the settings resolve against the application directory.
    if (!QFileInfo(options.appDir).isDir() || !QDir::setCurrent(options.appDir)) {
        const QByteArray message = CommandLine::tr("Application directory %1 does not exist.")
                                       .arg(options.appDir)
                                       .toLocal8Bit();
        std::fprintf(stderr, "%s\n", message.constData());
        return 2;
    }
    PortName::setAppDir(options.appDir);

    if (options.check)
        return runCheck(options.appDir);
    StartupOptions startup;
    startup.appDir = options.appDir;
    startup.devicesPerPort = options.devicesPerPort;
    startup.json = options.json;
    startup.timeLimitSeconds = options.timeLimitSeconds;
    startup.simulatedTargets = options.simulatedTargets;
    startup.language = options.language;
    startup.simulatedUsbTargets = options.simulatedUsbTargets;
    startup.usbBusPath = options.usbBusPath;
    if (options.headless)
        return runHeadless(*app, startup);
    return runWindow(static_cast<QApplication &>(*app), startup);
}
