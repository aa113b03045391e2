// The windowless run: status lines on standard output, device limits and signals.
#include "app/HeadlessRunner.h"

#include "app/DownloadStation.h"
#include "download/StatusReport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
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

HeadlessRunner::HeadlessRunner(DownloadStation &station, int devicesPerPort, Output output,
                               int timeLimitSeconds,
                               QObject *parent)
    : QObject(parent)
    , m_station(station)
    , m_devicesPerPort(devicesPerPort)
    , m_output(output)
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
    m_elapsed.start();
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
    if (m_output == Output::Text)
        printLine(summary(m_elapsed.elapsed()));
    return m_exitCode;
}

QString HeadlessRunner::summary(qint64 elapsedMs) const
{
    const ProductionCounters::Tally &total = m_counters.station();
    QStringList causes;
    for (auto cause = total.failuresByCause.cbegin(); cause != total.failuresByCause.cend();
         ++cause)
        causes << QStringLiteral("%1: %2").arg(cause.key()).arg(cause.value());
    const QString byCause =
        causes.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(causes.join(QLatin1String("; ")));
    return tr("Summary: finished %1, failed %2%3, stopped %4, elapsed %5 s")
        .arg(total.passed)
        .arg(total.failed)
        .arg(byCause)
        .arg(m_stopped)
        .arg(double(elapsedMs) / 1000.0, 0, 'f', 1);
}

void HeadlessRunner::onRecord(const ProductionRecord &record)
{
    m_counters.add(record);
    if (record.result == ProductionRecord::Result::Stopped)
        ++m_stopped;
    if (m_output == Output::Json)
        printJson({{QStringLiteral("row"), record.row}, {QStringLiteral("record"), record.toJson()}});
}

void HeadlessRunner::printJson(const QJsonObject &object)
{
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void HeadlessRunner::onStatus(int row, int code, const QString &text)
{
    // Rows that were never started only echo the close handling's resets.
    if (!m_started[row])
        return;
    if (m_output == Output::Json)
        printJson({{QStringLiteral("row"), row + 1},
                   {QStringLiteral("code"), code},
                   {QStringLiteral("text"), text}});
    else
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
