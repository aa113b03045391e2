// Start-up of the tool with its window, and the same start-up without one (headless).
#pragma once

#include <QString>

class QApplication;
class QCoreApplication;

struct StartupOptions {
    QString appDir;
    int devicesPerPort = 0;  // headless: each port ends after this many devices; 0 = no limit
    int simulatedTargets = 0;
    int simulatedUsbTargets = 0;  // boards on a simulated USB bus
};

// Name of the single-instance lock: one tool per user logon.
inline constexpr char kSingleInstanceName[] = "BWDownload5E1C7B42-93AD-4c07-9B6E-41F0C2D8A935";

// Shows the splash, builds the window maximized, binds the threads, loads the job and runs
// the event loop. Returns the event loop's result, or -1 when another instance runs.
int runWindow(QApplication &app, const StartupOptions &options);

// The headless runner's exit code (see HeadlessRunner), or -1 when another instance runs.
int runHeadless(QCoreApplication &app, const StartupOptions &options);
