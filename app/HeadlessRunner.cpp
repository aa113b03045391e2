// The windowless run: status lines on standard output, device limits and signals.
#include "app/HeadlessRunner.h"

#include "app/DownloadStation.h"
#include "download/StatusReport.h"
#include "target/Fastpf_top.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>

namespace {

constexpr int kPollIntervalMs = 50;
// A stopped port ends about this long after the stop: it notices the stop within a slice of
// its pauses or when its aborted exchange returns, then closes its link and lets it settle.
// The time limit stops the ports this much early, so the run ends close to the limit.
constexpr int kPortStopMs = Fastpf_top::kCloseSettleMs;
// A port that takes longer to end than this is left to the close, which waits for it.
constexpr int kStopWaitMs = 2 * kPortStopMs;
constexpr int kMsPerSecond = 1000;
std::atomic<bool> g_interrupted{false};

extern "C" void onTerminationSignal(int)
{
    g_interrupted.store(true);
}

} // namespace

HeadlessRunner::HeadlessRunner(DownloadStation &station, int devicesPerPort, Output output,
                               int timeLimitSeconds,
                               QObject *parent)
    : QObject(parent)
    , m_station(station)
    , m_devicesPerPort(devicesPerPort)
    , m_output(output)
    , m_timeLimitMs(timeLimitSeconds * kMsPerSecond)
{
    for (int row = 0; row < kPortCount; ++row) {
        QDownloadWorker &thread = m_station.activeThread(row);
        connect(&thread, &QDownloadWorker::statusReported, this,
                [this, row](int code, const QString &text) { onStatus(row, code, text); });
        connect(&thread, &QDownloadWorker::signalProgressValue, this, [this, row](int value) {
            if (m_output == Output::Json)
                printJson({{QStringLiteral("row"), row + 1}, {QStringLiteral("progress"), value}});
            else
                printLine(QStringLiteral("P%1 progress %2").arg(row + 1).arg(value));
        });
        connect(&thread, &QDownloadWorker::deviceRecorded, this, &HeadlessRunner::onRecord);
    }
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &HeadlessRunner::poll);
    m_timeLimit.setSingleShot(true);
    m_timeLimit.setTimerType(Qt::PreciseTimer);
    connect(&m_timeLimit, &QTimer::timeout, this, [this] { stopPorts(kExitTimedOut); });
}

void HeadlessRunner::installSignalHandlers()
{
    g_interrupted.store(false);
    std::signal(SIGINT, onTerminationSignal);
    std::signal(SIGTERM, onTerminationSignal);
}

int HeadlessRunner::run()
{
    m_elapsed.start();
    // A signal during start-up ends the run before any port starts.
    if (g_interrupted.load()) {
        m_stopExitCode = kExitInterrupted;
        endRun();
        if (m_output == Output::Text)
            printLine(summary(m_elapsed.elapsed()));
        return m_exitCode;
    }
    m_phase = Phase::Starting;
    DownloadStation::StartHooks hooks;
    hooks.portStarted = [this](int row) { m_started[row] = true; };
    hooks.done = [this] { onStarted(); };
    if (!m_station.startAll(std::move(hooks)))
        return kExitRefused;
    QEventLoop loop;
    m_pollTimer.start();
    // The limit counts from the run's start: "Start all" itself takes time (port spacing,
    // the USB scan delay).
    if (m_timeLimitMs > 0)
        m_timeLimit.start(std::chrono::milliseconds(
            std::max<qint64>(0, m_timeLimitMs - kPortStopMs - m_elapsed.elapsed())));
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
    if (m_output == Output::Text)
        printLine(summary(m_elapsed.elapsed()));
    return m_exitCode;
}

void HeadlessRunner::onStarted()
{
    // A stop while the ports started has already moved the run on.
    if (m_phase != Phase::Starting)
        return;
    m_phase = Phase::Running;
    if (std::find(m_started.cbegin(), m_started.cend(), true) == m_started.cend()) {
        m_station.reporter().report(MessageKind::Warning, tr("Warning"),
                                    m_station.settings().USE_USB
                                        ? tr("No USB target was found: no port was started.")
                                        : tr("No serial port is in use: no port was started."));
    }
}

QString HeadlessRunner::summary(qint64 elapsedMs) const
{
    QStringList causes;
    for (auto cause = m_outcomes.failuresByCause.cbegin();
         cause != m_outcomes.failuresByCause.cend(); ++cause)
        causes << QStringLiteral("%1: %2").arg(cause.key()).arg(cause.value());
    const QString byCause =
        causes.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(causes.join(QLatin1String("; ")));
    return tr("Summary: finished %1, failed %2%3, stopped %4, elapsed %5 s")
        .arg(m_outcomes.finished)
        .arg(m_outcomes.failed)
        .arg(byCause)
        .arg(m_outcomes.stopped)
        .arg(double(elapsedMs) / kMsPerSecond, 0, 'f', 1);
}

void HeadlessRunner::onRecord(const ProductionRecord &record)
{
    // Finished and failed attempts are counted from the status reports, which a port
    // failure before any device also gives; only the record tells a stopped attempt.
    if (record.result == ProductionRecord::Result::Stopped)
        ++m_outcomes.stopped;
    if (m_output == Output::Json)
        printJson({{QStringLiteral("row"), record.row}, {QStringLiteral("record"), record.toJson()}});
}

void HeadlessRunner::printLine(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
}

void HeadlessRunner::printJson(const QJsonObject &object)
{
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
}

void HeadlessRunner::onStatus(int row, int code, const QString &text)
{
    // Rows that were never started only echo the close handling's resets, and the close's
    // resets of the started rows add nothing to what their ports reported.
    if (!m_started[row] || m_phase == Phase::Closing)
        return;
    if (m_output == Output::Json)
        printJson({{QStringLiteral("row"), row + 1},
                   {QStringLiteral("code"), code},
                   {QStringLiteral("text"), text}});
    else
        printLine(QStringLiteral("P%1 %2 %3").arg(row + 1).arg(code).arg(text));
    if (code == StatusCode::Finished) {
        ++m_outcomes.finished;
    } else if (code == StatusCode::Failed) {
        ++m_outcomes.failed;
        ++m_outcomes.failuresByCause[text];
    } else {
        return;
    }
    ++m_devicesDone[row];
    if ((m_phase == Phase::Running || m_phase == Phase::Starting) && m_devicesPerPort > 0 && m_devicesDone[row] == m_devicesPerPort)
        m_station.stopPort(row);
}

bool HeadlessRunner::anyStartedPortWorking() const
{
    for (int row = 0; row < kPortCount; ++row) {
        if (m_started[row] && m_station.activeThread(row).isWorking())
            return true;
    }
    return false;
}

void HeadlessRunner::poll()
{
    if (g_interrupted.load())
        stopPorts(kExitInterrupted);
    if (m_phase == Phase::Starting)
        return;
    if (anyStartedPortWorking() && !(m_phase == Phase::Stopping && m_stopWait.hasExpired()))
        return;
    endRun();
}

void HeadlessRunner::stopPorts(int exitCode)
{
    if (m_phase != Phase::Running && m_phase != Phase::Starting)
        return;
    m_phase = Phase::Stopping;
    m_stopExitCode = exitCode;
    m_stopWait.setRemainingTime(kStopWaitMs);
    m_timeLimit.stop();
    // The event loop keeps running meanwhile, so the ports' last reports and records are
    // printed and counted as they come.
    m_station.stopAll();
}

void HeadlessRunner::endRun()
{
    m_pollTimer.stop();
    m_timeLimit.stop();
    m_phase = Phase::Closing;
    // Without a thread still working this writes the histories and returns at once.
    const bool historiesWritten = m_station.closeDown();
    m_phase = Phase::Closed;
    // What the threads queued in their last moments, a stopped attempt's record among it.
    QCoreApplication::sendPostedEvents();
    if (!historiesWritten)
        m_exitCode = kExitHistoryNotWritten;
    else if (m_stopExitCode)
        m_exitCode = *m_stopExitCode;
    else if (m_outcomes.failed > 0)
        m_exitCode = kExitSomeFailed;
    else
        m_exitCode = m_outcomes.finished > 0 ? kExitAllFinished : kExitNoDevice;
    if (m_loop)
        m_loop->quit();
}
