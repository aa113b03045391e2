// Entry point of the Tarsel download tool: the window, or with --headless the same job
// without one.
#include "app/Startup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <cstdio>

int main(int argc, char *argv[])
{
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--headless") == 0)
            headless = true;
    }
    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption appDirOption(QStringLiteral("app-dir"),
                                          QStringLiteral("Application directory."), QStringLiteral("DIR"));
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
                                            QStringLiteral("Start all ports without a window."));
    const QCommandLineOption devicesOption(QStringLiteral("devices"),
                                           QStringLiteral("Headless: end each port after K devices."),
                                           QStringLiteral("K"));
    const QCommandLineOption simulateOption(QStringLiteral("simulate"),
                                            QStringLiteral("Attach N simulated targets as COM1 ... COMN."),
                                            QStringLiteral("N"));
    parser.addOptions({appDirOption, headlessOption, devicesOption, simulateOption});
    parser.addHelpOption();
    parser.process(*app);

    StartupOptions options;
    options.appDir = parser.isSet(appDirOption) ? QDir(parser.value(appDirOption)).absolutePath()
                                                : QCoreApplication::applicationDirPath();
    options.devicesPerPort = parser.value(devicesOption).toInt();
    options.simulatedTargets = parser.value(simulateOption).toInt();

    if (headless)
        return runHeadless(*app, options);
    return runWindow(static_cast<QApplication &>(*app), options);
}
