// The windowless run: status lines on standard output, device limits and signals.
#include "app/HeadlessRunner.h"

#include "app/DownloadStation.h"
#include "download/StatusReport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

constexpr int kPollIntervalMs = 50;
std::atomic<bool> g_interrupted{false};

extern "C" void onTerminationSignal(int)
{
    g_interrupted.store(true);
}

void printLine(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

HeadlessRunner::HeadlessRunner(DownloadStation &station, int devicesPerPort, int timeLimitSeconds,
                               QObject *parent)
    : QObject(parent)
    , m_station(station)
    , m_devicesPerPort(devicesPerPort)
{
    for (int row = 0; row < kPortCount; ++row) {
        QDownloadWorker &thread = m_station.activeThread(row);
        connect(&thread, &QDownloadWorker::statusReported, this,
                [this, row](int code, const QString &text) { onStatus(row, code, text); });
        connect(&thread, &QDownloadWorker::signalProgressValue, this, [row](int value) {
            printLine(QStringLiteral("P%1 progress %2").arg(row + 1).arg(value));
        });
    }
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &HeadlessRunner::poll);
    if (timeLimitSeconds > 0) {
        m_timeLimit.setSingleShot(true);
        m_timeLimit.setInterval(std::chrono::seconds(timeLimitSeconds));
        connect(&m_timeLimit, &QTimer::timeout, this, [this] {
            m_station.closeDown();
            finish(kExitTimedOut);
        });
    }
}

void HeadlessRunner::installSignalHandlers()
{
    std::signal(SIGINT, onTerminationSignal);
    std::signal(SIGTERM, onTerminationSignal);
}

int HeadlessRunner::run()
{
    if (!m_station.startAll())
        return kExitRefused;
    for (int row = 0; row < kPortCount; ++row)
        m_started[row] = m_station.activeThread(row).isWorking();
    QEventLoop loop;
    m_pollTimer.start();
    if (m_timeLimit.interval() > 0)
        m_timeLimit.start();
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
    return m_exitCode;
}

void HeadlessRunner::onStatus(int row, int code, const QString &text)
{
    // Rows that were never started only echo the close handling's resets.
    if (!m_started[row])
        return;
    printLine(QStringLiteral("P%1 %2 %3").arg(row + 1).arg(code).arg(text));
    if (code != StatusCode::Finished && code != StatusCode::Failed)
        return;
    if (code == StatusCode::Failed)
        m_anyFailed = true;
    ++m_devicesDone[row];
    if (m_devicesPerPort > 0 && m_devicesDone[row] == m_devicesPerPort)
        m_station.stopPort(row);
}

void HeadlessRunner::poll()
{
    if (g_interrupted.load()) {
        m_station.closeDown();
        finish(kExitInterrupted);
        return;
    }
    for (int row = 0; row < kPortCount; ++row) {
        if (m_started[row] && m_station.activeThread(row).isWorking())
            return;
    }
    // Reports still queued from the threads' last moments are printed before the end.
    QCoreApplication::sendPostedEvents();
    // Every port has already reported its end; the close handling's resets add nothing.
    for (int row = 0; row < kPortCount; ++row)
        disconnect(&m_station.activeThread(row), nullptr, this, nullptr);
    m_station.closeDown();
    finish(m_anyFailed ? kExitSomeFailed : kExitAllFinished);
}

void HeadlessRunner::finish(int exitCode)
{
    m_pollTimer.stop();
    m_timeLimit.stop();
    m_exitCode = exitCode;
    if (m_loop)
        m_loop->quit();
}
