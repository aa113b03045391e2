// Runs the tool without a window for automated stations and end-to-end tests: "Start all"
// on the station, every status report printed as "P<row> <code> <text>" and progress as
// "P<row> progress <value>" on standard output, and a summary line at the end. For a
// line's own software, JSON output prints one object per line instead: status reports,
// progress and each device attempt's production record. With a device limit each port is
// stopped after that many finished or failed devices; SIGINT and SIGTERM, and the end of a
// time limit, stop every port as the window's close does.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <array>

#include "config/DownloadSettings.h"
#include "download/ProductionCounters.h"

class DownloadStation;

class HeadlessRunner : public QObject {
    Q_OBJECT
public:
    enum class Output { Text, Json };

    static constexpr int kExitAllFinished = 0;
    static constexpr int kExitSomeFailed = 1;
    static constexpr int kExitRefused = 2;
    static constexpr int kExitInterrupted = 130;
    // The run reached its time limit (the exit code of timeout(1)).
    static constexpr int kExitTimedOut = 124;

    // devicesPerPort 0: no limit, run until interrupted. timeLimitSeconds > 0: the run ends
    // then as on an interruption, with kExitTimedOut.
    HeadlessRunner(DownloadStation &station, int devicesPerPort, Output output = Output::Text,
                   int timeLimitSeconds = 0,
                   QObject *parent = nullptr);

    // Starts the ports and runs the event loop until every started port has ended or a
    // termination signal came; returns the exit code.
    int run();

    // Makes SIGINT and SIGTERM end the run as an interruption.
    static void installSignalHandlers();

    // The counts of this run, from the production records.
    const ProductionCounters &counters() const { return m_counters; }
    // "Summary: finished F, failed N (cause: n; ...), stopped S, elapsed T s".
    QString summary(qint64 elapsedMs) const;

private:
    void onStatus(int row, int code, const QString &text);
    void onRecord(const ProductionRecord &record);
    void printJson(const QJsonObject &object);
    void poll();
    void finish(int exitCode);

    DownloadStation &m_station;
    const int m_devicesPerPort;
    const Output m_output;
    ProductionCounters m_counters;
    int m_stopped = 0;
    QElapsedTimer m_elapsed;
    std::array<int, kPortCount> m_devicesDone{};
    std::array<bool, kPortCount> m_started{};
    bool m_anyFailed = false;
    QTimer m_pollTimer;
    QTimer m_timeLimit;
    int m_exitCode = kExitAllFinished;
    QEventLoop *m_loop = nullptr;
};
