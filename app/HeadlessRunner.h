// Runs the tool without a window for automated stations and end-to-end tests: "Start all"
// on the station, every status report printed as "P<row> <code> <text>" and progress as
// "P<row> progress <value>" on standard output, and a summary line at the end. For a
// line's own software, JSON output prints one object per line instead: status reports,
// progress and each device attempt's production record. With a device limit each port is
// stopped after that many finished or failed devices; SIGINT and SIGTERM, and the end of a
// time limit, stop every port as the window's close does, and what the ports report while
// they stop is still printed and counted.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <array>
#include <cstdio>
#include <optional>

#include "config/DownloadSettings.h"
#include "config/ProductionRecord.h"

class DownloadStation;

class HeadlessRunner : public QObject {
    Q_OBJECT
public:
    enum class Output { Text, Json };

    static constexpr int kExitAllFinished = 0;
    static constexpr int kExitSomeFailed = 1;
    static constexpr int kExitRefused = 2;
    // The ports ended without serving any device (no port could start, for example no
    // USB target on the bus).
    static constexpr int kExitNoDevice = 3;
    // A serial-number history could not be rewritten at the close (a full disk): the old
    // file is kept and the numbers in it are safe, but the station needs looking at before
    // it runs again. Said whatever else happened.
    static constexpr int kExitHistoryNotWritten = 4;
    static constexpr int kExitInterrupted = 130;
    // The run reached its time limit (the exit code of timeout(1)).
    static constexpr int kExitTimedOut = 124;

    // How the attempts of this run ended, from the ports' own reports: a failure of a port
    // before any device (it cannot be opened) counts as a failure too.
    struct Outcomes {
        int finished = 0;
        int failed = 0;
        int stopped = 0;
        QMap<QString, int> failuresByCause;
    };

    // devicesPerPort 0: no limit, run until interrupted. timeLimitSeconds > 0: the run ends
    // within a second of that long after run() began, as on an interruption, with
    // kExitTimedOut (the ports are stopped shortly before, as they take a moment to end).
    HeadlessRunner(DownloadStation &station, int devicesPerPort, Output output = Output::Text,
                   int timeLimitSeconds = 0,
                   QObject *parent = nullptr);

    // Where the lines go; standard output unless set.
    void printTo(std::FILE *out) { m_out = out; }

    // Starts the ports and runs the event loop until every started port has ended or a
    // termination signal came; returns the exit code.
    int run();

    // Makes SIGINT and SIGTERM from now on end the run as an interruption.
    static void installSignalHandlers();

    const Outcomes &outcomes() const { return m_outcomes; }
    // "Summary: finished F, failed N (cause: n; ...), stopped S, elapsed T s".
    QString summary(qint64 elapsedMs) const;

private:
    void onStatus(int row, int code, const QString &text);
    void onRecord(const ProductionRecord &record);
    void printLine(const QString &line);
    void printJson(const QJsonObject &object);
    void poll();
    bool anyStartedPortWorking() const;
    // Stops every port; the run ends once they have all ended (or the wait for them ran out).
    void stopPorts(int exitCode);
    void endRun();

    // "Start all" has started every port it could.
    void onStarted();

    enum class Phase { Starting, Running, Stopping, Closing, Closed };

    DownloadStation &m_station;
    const int m_devicesPerPort;
    const Output m_output;
    const int m_timeLimitMs;
    std::FILE *m_out = stdout;
    Outcomes m_outcomes;
    QElapsedTimer m_elapsed;
    std::array<int, kPortCount> m_devicesDone{};
    std::array<bool, kPortCount> m_started{};
    Phase m_phase = Phase::Starting;
    std::optional<int> m_stopExitCode;
    QDeadlineTimer m_stopWait;
    QTimer m_pollTimer;
    QTimer m_timeLimit;
    int m_exitCode = kExitAllFinished;
    QEventLoop *m_loop = nullptr;
};
