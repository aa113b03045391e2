// Start-up with and without the window: single-instance lock, translators, simulated targets.
#include "app/Startup.h"

#include "app/DownloadStation.h"
#include "app/HeadlessRunner.h"
#include "app/MainWindow.h"
#include "link/PortName.h"
#include "app/SimulatedUsbBus.h"
#include "app/SocketUsbBus.h"
#include "sim/Simulator.h"
#include "ui/MessageBoxReporter.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QScreen>
#include <QMessageBox>
#include <QSplashScreen>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTranslator>
#include <memory>
#include <optional>

namespace {

std::unique_ptr<QLockFile> takeSingleInstanceLock()
{
    auto lock = std::make_unique<QLockFile>(singleInstanceLockPath());
    // Held until the process ends; a lock left by a crashed instance is taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock())
        return nullptr;
    return lock;
}

// Simulated targets in this process, attached as COM1 ... COMn for this process only. The
// chip family follows the job's flash base, so the boards accept the job.
SimOptions simulatorOptions(const DownloadSettings &settings)
{
    SimOptions options;
    options.family = settings.flashBaseFlag ? QStringLiteral("Q63") : QStringLiteral("Q41");
    if (!settings.FLASH_TYPE.isEmpty())
        options.flashType = settings.FLASH_TYPE;
    return options;
}

std::unique_ptr<Simulator> attachSimulatedTargets(int count, const DownloadSettings &settings,
                                                  Reporter &reporter)
{
    if (count <= 0)
        return nullptr;
    auto simulator = std::make_unique<Simulator>();
    QString error;
    if (!simulator->start(count, simulatorOptions(settings), &error)) {
        reporter.report(MessageKind::Warning, QCoreApplication::translate("main", "Error"), error);
        return nullptr;
    }
    for (int port = 1; port <= count; ++port)
        PortName::setOverride(port, simulator->devicePath(port));
    return simulator;
}

// Simulated targets on a USB bus of their own, installed as this process's bus.
struct SimulatedUsbTargets {
    SimUsbBus bus;
    std::optional<ScopedSimulatedUsbBus> installed;
};

std::unique_ptr<SimulatedUsbTargets> attachSimulatedUsbTargets(int count,
                                                               const DownloadSettings &settings,
                                                               Reporter &reporter)
{
    if (count <= 0)
        return nullptr;
    auto simulated = std::make_unique<SimulatedUsbTargets>();
    QString error;
    if (!simulated->bus.start(count, simulatorOptions(settings), &error)) {
        reporter.report(MessageKind::Warning, QCoreApplication::translate("main", "Error"), error);
        return nullptr;
    }
    simulated->installed.emplace(simulated->bus);
    return simulated;
}

// The simulated USB bus another process serves at `path`, installed as this process's bus
// for its lifetime.
class ServedUsbBus {
public:
    explicit ServedUsbBus(const QString &path)
        : m_bus(path)
    {
        UsbBus::install(&m_bus);
    }
    ~ServedUsbBus() { UsbBus::install(nullptr); }
    ServedUsbBus(const ServedUsbBus &) = delete;
    ServedUsbBus &operator=(const ServedUsbBus &) = delete;

private:
    SocketUsbBus m_bus;
};

std::unique_ptr<ServedUsbBus> attachServedUsbBus(const QString &path)
{
    return path.isEmpty() ? nullptr : std::make_unique<ServedUsbBus>(path);
}

// Job paths in the settings are relative to the application directory.
void enterAppDir(const QString &appDir)
{
    QDir::setCurrent(appDir);
    PortName::setAppDir(appDir);
}

} // namespace

QString singleInstanceLockPath()
{
    // The user's own runtime folder: a lock in the shared temporary folder would refuse a
    // second operator account on the same PC.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QString::fromLatin1(kSingleInstanceName) + QStringLiteral(".lock"));
}

bool installLanguage(QCoreApplication &app, const QString &trDir, Language language,
                     QTranslator &toolTranslator, QTranslator &toolkitTranslator)
{
    if (language == Language::English)
        return false;
    const bool catalogue = toolTranslator.load(trDir + QStringLiteral("/download_usb_chs"));
    if (catalogue) {
        if (toolkitTranslator.load(trDir + QStringLiteral("/qt_zh_CN")))
            app.installTranslator(&toolkitTranslator);
        app.installTranslator(&toolTranslator);
    }
    return catalogue || language == Language::Chinese;
}

int runWindow(QApplication &app, const StartupOptions &options)
{
    QPixmap splashImage(QStringLiteral(":/new/prefix1/images/brimwell_en.png"));
    const std::unique_ptr<QLockFile> instanceLock = takeSingleInstanceLock();
    if (!instanceLock) {
        QMessageBox::warning(nullptr, QCoreApplication::translate("main", "Error"),
                             QCoreApplication::translate("main", "You have already run an application."),
                             QMessageBox::Ok);
        return -1;
    }

    QTranslator toolTranslator;
    QTranslator toolkitTranslator;
    const bool languageChinese =
        installLanguage(app, QCoreApplication::applicationDirPath() + QStringLiteral("/tr"),
                        options.language, toolTranslator, toolkitTranslator);
    if (languageChinese)
        splashImage.load(QStringLiteral(":/new/prefix1/images/brimwell_cn.png"));

    QSplashScreen splash(splashImage);
    splash.show();
    app.setStyle(QStyleFactory::create(QStringLiteral("Windows")));

    enterAppDir(options.appDir);
    MessageBoxReporter reporter;
    DownloadStation station(reporter, options.appDir);
    MainWindow window(station, languageChinese);
    reporter.setFallbackParent(&window);
    const std::unique_ptr<Simulator> simulator =
        attachSimulatedTargets(options.simulatedTargets, station.settings(), reporter);
    const std::unique_ptr<SimulatedUsbTargets> usbSimulator =
        attachSimulatedUsbTargets(options.simulatedUsbTargets, station.settings(), reporter);
    const std::unique_ptr<ServedUsbBus> servedBus = attachServedUsbBus(options.usbBusPath);
    if (simulator || usbSimulator || servedBus)
        window.setWindowTitle(window.windowTitle()
                              + QCoreApplication::translate("main", " (simulated targets)"));
    // Without a window manager (a kiosk session, a virtual display) maximizing does
    // nothing, so the window first takes the whole screen itself.
    if (const QScreen *screen = window.screen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    splash.finish(&window);
    window.bindThreads();
    window.loadJob();
    return app.exec();
}

int runHeadless(QCoreApplication &, const StartupOptions &options)
{
    StderrReporter reporter;
    const std::unique_ptr<QLockFile> instanceLock = takeSingleInstanceLock();
    if (!instanceLock) {
        reporter.report(MessageKind::Warning, QCoreApplication::translate("main", "Error"),
                        QCoreApplication::translate("main", "You have already run an application."));
        return -1;
    }
    // Before start-up, which may wait on the ledger: a signal meanwhile ends the run as
    // one during the run does, instead of killing the process mid-settlement.
    HeadlessRunner::installSignalHandlers();
    enterAppDir(options.appDir);
    DownloadStation station(reporter, options.appDir);
    station.readSettingsAndLayout();
    station.preparePools();
    const std::unique_ptr<Simulator> simulator =
        attachSimulatedTargets(options.simulatedTargets, station.settings(), reporter);
    const std::unique_ptr<SimulatedUsbTargets> usbSimulator =
        attachSimulatedUsbTargets(options.simulatedUsbTargets, station.settings(), reporter);
    const std::unique_ptr<ServedUsbBus> servedBus = attachServedUsbBus(options.usbBusPath);
    station.prepareThreads();
    station.loadJobFiles();
    HeadlessRunner runner(station, options.devicesPerPort,
                          options.json ? HeadlessRunner::Output::Json : HeadlessRunner::Output::Text,
                          options.timeLimitSeconds);
    return runner.run();
}
