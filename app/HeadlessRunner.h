// Runs the tool without a window for automated stations and end-to-end tests: "Start all"
// on the station, every status report printed as "P<row> <code> <text>" and progress as
// "P<row> progress <value>" on standard output. With a device limit each port is stopped
// after that many finished or failed devices; SIGINT and SIGTERM, and the end of a time
// limit, stop every port as the window's close does.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <array>

#include "config/DownloadSettings.h"

class DownloadStation;

class HeadlessRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kExitAllFinished = 0;
    static constexpr int kExitSomeFailed = 1;
    static constexpr int kExitRefused = 2;
    static constexpr int kExitInterrupted = 130;
    // The run reached its time limit (the exit code of timeout(1)).
    static constexpr int kExitTimedOut = 124;

    // devicesPerPort 0: no limit, run until interrupted. timeLimitSeconds > 0: the run ends
    // then as on an interruption, with kExitTimedOut.
    HeadlessRunner(DownloadStation &station, int devicesPerPort, int timeLimitSeconds = 0,
                   QObject *parent = nullptr);

    // Starts the ports and runs the event loop until every started port has ended or a
    // termination signal came; returns the exit code.
    int run();

    // Makes SIGINT and SIGTERM end the run as an interruption.
    static void installSignalHandlers();

private:
    void onStatus(int row, int code, const QString &text);
    void poll();
    void finish(int exitCode);

    DownloadStation &m_station;
    const int m_devicesPerPort;
    std::array<int, kPortCount> m_devicesDone{};
    std::array<bool, kPortCount> m_started{};
    bool m_anyFailed = false;
    QTimer m_pollTimer;
    QTimer m_timeLimit;
    int m_exitCode = kExitAllFinished;
    QEventLoop *m_loop = nullptr;
};
