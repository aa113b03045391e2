// Start-up of the tool with its window, and the same start-up without one (headless).
#pragma once

#include <QString>

class QApplication;
class QCoreApplication;
class QTranslator;

// The language of one start: Automatic is Chinese exactly when the tool's catalogue is
// installed beside the executable; --language en|zh overrides that.
enum class Language { Automatic, English, Chinese };

struct StartupOptions {
    QString appDir;
    int devicesPerPort = 0;  // headless: each port ends after this many devices; 0 = no limit
    bool json = false;       // headless: JSON lines on standard output
    int timeLimitSeconds = 0;  // headless: the whole run ends after this long; 0 = no limit
    int simulatedTargets = 0;
    Language language = Language::Automatic;
    int simulatedUsbTargets = 0;  // boards on a simulated USB bus
    QString usbBusPath;           // a simulated USB bus served by another process
};

// Name of the single-instance lock: one tool per user logon.
inline constexpr char kSingleInstanceName[] = "BWDownload5E1C7B42-93AD-4c07-9B6E-41F0C2D8A935";

// The lock file, in the user's runtime folder.
QString singleInstanceLockPath();

// Installs the tool's catalogue `trDir`/download_usb_chs and the toolkit's `trDir`/qt_zh_CN
// unless English is asked for. Returns whether the window speaks Chinese (its manual is
// then the Chinese one).
bool installLanguage(QCoreApplication &app, const QString &trDir, Language language,
                     QTranslator &toolTranslator, QTranslator &toolkitTranslator);

// Shows the splash, builds the window maximized, binds the threads, loads the job and runs
// the event loop. Returns the event loop's result, or -1 when another instance runs.
int runWindow(QApplication &app, const StartupOptions &options);

// The headless runner's exit code (see HeadlessRunner), or -1 when another instance runs.
int runHeadless(QCoreApplication &app, const StartupOptions &options);
