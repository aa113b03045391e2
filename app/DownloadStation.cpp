// The station's start-up reading, starts, stops and orderly close.
#include "app/DownloadStation.h"

#include "config/DeviceLists.h"
#include "config/SerialLedger.h"
#include "image/FlashLayout.h"
#include "link/ProtocolClock.h"
#include "link/UsbLink.h"

#include <chrono>
#include <utility>

namespace {
constexpr int kPortStartSpacingMs = 100;
// USB mode: targets plugged in just before "Start all" get this long to enumerate.
constexpr int kUsbScanDelayMs = 2000;
// How often the station tells the ledger it is alive; the line view takes a few missed
// beats for a station stopped or cut off.
constexpr auto kHeartbeatInterval = std::chrono::seconds(5);
} // namespace

DownloadStation::DownloadStation(Reporter &reporter, const QString &appDir)
    : m_reporter(reporter)
    , m_appDir(appDir)
    , m_pools(m_settings, reporter, appDir)
    , m_productionLog(appDir)
    , m_outbox(appDir)
    , m_context{m_settings, m_job, m_pools, m_ports, m_productionLog, m_outbox}
    , m_configFile(m_settings, reporter, appDir)
{
    for (auto &thread : m_serialThreads)
        thread = std::make_unique<QDownloadThread>(m_context);
    for (auto &thread : m_usbThreads)
        thread = std::make_unique<QDownloadUsbThread>(m_context);
    for (int row = 0; row < kPortCount; ++row) {
        m_serialThreads[row]->setup(row, nullptr, nullptr, nullptr, nullptr);
        m_usbThreads[row]->setup(row, nullptr, nullptr, nullptr, nullptr);
    }
    publishRowStates();
    m_startTimer.setSingleShot(true);
    QObject::connect(&m_startTimer, &QTimer::timeout, &m_startContext, [this] {
        if (m_startStage == StartStage::Settling)
            scanAside();
        else
            startNextPort();
    });
}

DownloadStation::~DownloadStation()
{
    // Whatever path led here, no thread may outlive the state it reads.
    if (m_scanThread)
        m_scanThread->wait();
    // All halted first, so that their ends overlap.
    for (auto &thread : m_serialThreads)
        thread->halt();
    for (auto &thread : m_usbThreads)
        thread->halt();
    for (auto &thread : m_serialThreads)
        thread->join();
    for (auto &thread : m_usbThreads)
        thread->join();
}

void DownloadStation::publishRowStates()
{
    for (int row = 0; row < kPortCount; ++row) {
        for (QDownloadWorker *thread : {static_cast<QDownloadWorker *>(m_serialThreads[row].get()),
                                        static_cast<QDownloadWorker *>(m_usbThreads[row].get())}) {
            QObject::connect(thread, &QDownloadWorker::portStarted, &m_publishContext,
                             [this, row](const QString &port) { m_published[row].port = port; });
            QObject::connect(thread, &QDownloadWorker::statusReported, &m_publishContext,
                             [this, row](int code, const QString &text) { publishRow(row, code, text); });
            QObject::connect(thread, &QDownloadWorker::signalProgressValue, &m_publishContext, [this, row](int value) {
                m_published[row].progress = value;
                if (PostgresLedger *ledger = m_pools.ledger())
                    ledger->publishPort(row, m_published[row]);
            });
        }
    }
    QObject::connect(&m_heartbeatTimer, &QTimer::timeout, &m_publishContext, [this] {
        if (PostgresLedger *ledger = m_pools.ledger())
            ledger->publishHeartbeat();
    });
    m_heartbeatTimer.start(kHeartbeatInterval);
}

void DownloadStation::publishRow(int row, int code, const QString &text)
{
    PublishedPort &state = m_published[row];
    // A device's time runs from its first report of work to the report of its end.
    if (code == StatusCode::Downloading && state.code != StatusCode::Downloading) {
        state.deviceStart = QDateTime::currentDateTimeUtc();
        state.deviceEnd = {};
    } else if (code != StatusCode::Downloading && state.code == StatusCode::Downloading) {
        state.deviceEnd = QDateTime::currentDateTimeUtc();
    }
    state.code = code;
    state.text = text;
    if (PostgresLedger *ledger = m_pools.ledger())
        ledger->publishPort(row, state);
}

QDownloadWorker &DownloadStation::activeThread(int row)
{
    if (m_settings.USE_USB)
        return *m_usbThreads[row];
    return *m_serialThreads[row];
}

void DownloadStation::readSettingsAndLayout()
{
    m_configFile.readConfigFile();
    readFlashList(m_flashList, m_reporter, m_appDir);
    readLcdList(m_lcdList, m_reporter, m_appDir);
    for (int row = 0; row < kPortCount; ++row) {
        UsbPortSlot &slot = m_ports.usbSlots[row];
        slot.enabled = false;
        m_ports.usb[row].running = false;
        slot.setDeviceName(QStringLiteral("None"));
    }
    if (readLodHeader(m_settings, m_flashList, m_reporter, m_appDir, m_settings.DOWNLOAD_FILE)) {
        m_manualFlashParameters = false;
    } else {
        m_reporter.report(MessageKind::Warning, tr("Warning"),
                          tr("Failed to get flash info from lod file, we will use the parameters in configure!"));
        setFlashType(m_settings, m_flashList, m_reporter, m_settings.FLASH_TYPE);
        m_manualFlashParameters = true;
    }
}

void DownloadStation::preparePools()
{
    // A log line the last run's crash cut off; should this fail, the first append tries
    // again. Here rather than at construction: it may wait on the folder's lock, and the
    // window does this reading on a thread of its own.
    m_productionLog.closeCutOffLine();
    readHistoriesAndPreparePools(m_pools);
}

void DownloadStation::prepareThreads()
{
    for (auto &thread : m_serialThreads)
        thread->prepare();
    for (auto &thread : m_usbThreads)
        thread->prepare();
}

void DownloadStation::loadJobFiles(const std::function<void()> &beforeMessage)
{
    ::loadJobFiles(m_settings, m_reporter, m_job, beforeMessage);
}

void DownloadStation::applySetup()
{
    for (QString *path : {&m_settings.hostRamrunPath, &m_settings.usbRamrunPath,
                          &m_settings.UPDATE_FILE, &m_settings.DOWNLOAD_FILE,
                          &m_settings.eraseAllPath, &m_settings.eraseCalibPath,
                          &m_settings.eraseFactPath, &m_settings.eraseUserPath})
        *path = QString::fromLocal8Bit(path->toLocal8Bit());
    m_configFile.saveConfigFile();
    prepareThreads();
}

void DownloadStation::reloadJobAndPools()
{
    loadJobFiles();
    m_pools.consultLedger();
    m_pools.reportLedger();
    m_pools.mbsn.prepare();
    m_pools.psn.prepare();
}

bool DownloadStation::startAll(StartHooks hooks, LedgerRetry retry)
{
    m_job.usbStartDelayMs = 0;
    QString refusal = startAllRefusal(m_settings, m_job);
    if (refusal.isEmpty())
        refusal = retry == LedgerRetry::AskAgain ? ledgerRefusalAfterRetry() : m_pools.ledgerRefusal();
    if (!refusal.isEmpty()) {
        m_reporter.report(MessageKind::Critical, tr("Error"), refusal);
        return false;
    }
    // A second "Start all" while this one waits, scans or spaces its starts (a double
    // click) does nothing.
    if (isStarting() || m_closed)
        return true;
    m_startHooks = std::move(hooks);
    m_startCancelled = false;
    m_pendingStarts.clear();
    if (m_settings.USE_USB) {
        m_startStage = StartStage::Settling;
        m_startTimer.start(std::chrono::milliseconds(ProtocolClock::realMs(kUsbScanDelayMs)));
        return true;
    }
    for (int row = 0; row < kPortCount; ++row) {
        if (m_settings.PORT_LIST[row].used && !m_ports.serial[row].running)
            m_pendingStarts.append(row);
    }
    m_startStage = StartStage::Spacing;
    startNextPort();
    return true;
}

void DownloadStation::scanAside()
{
    m_startStage = StartStage::Scanning;
    m_scannedTargets.clear();
    m_scanThread.reset(QThread::create([this] { m_scannedTargets = scanUsbTargets(UsbBus::instance()); }));
    m_scanThread->setObjectName(QStringLiteral("usb-scan"));
    QObject::connect(m_scanThread.get(), &QThread::finished, &m_startContext, [this] { afterScan(); });
    m_scanThread->start();
}

void DownloadStation::afterScan()
{
    m_scanThread->wait();
    m_scanThread.reset();
    if (m_startCancelled || !fillUsbSlots(m_scannedTargets)) {
        const std::function<void()> noTarget =
            m_startCancelled ? std::function<void()>() : m_startHooks.noTargetFound;
        finishStarting();
        if (noTarget)
            noTarget();
        return;
    }
    m_job.usbStartDelayMs = m_usbStartDelaySeconds * 1000;
    for (int row = 0; row < kPortCount; ++row) {
        if (m_ports.usbSlots[row].enabled && !m_ports.usb[row].running)
            m_pendingStarts.append(row);
    }
    m_startStage = StartStage::Spacing;
    startNextPort();
}

void DownloadStation::startNextPort()
{
    if (m_pendingStarts.isEmpty()) {
        finishStarting();
        return;
    }
    const int row = m_pendingStarts.takeFirst();
    QDownloadWorker &thread = activeThread(row);
    thread.start();
    if (m_startHooks.portStarted && thread.isWorking())
        m_startHooks.portStarted(row);
    if (m_pendingStarts.isEmpty())
        finishStarting();
    else
        m_startTimer.start(std::chrono::milliseconds(ProtocolClock::realMs(kPortStartSpacingMs)));
}

void DownloadStation::finishStarting()
{
    m_startTimer.stop();
    m_pendingStarts.clear();
    m_startStage = StartStage::Idle;
    const std::function<void()> done = std::exchange(m_startHooks, {}).done;
    if (done)
        done();
}

void DownloadStation::cancelStarting()
{
    if (!isStarting())
        return;
    m_pendingStarts.clear();
    m_startCancelled = true;
    // A scan under way ends on its own; its result is then dropped.
    if (m_startStage != StartStage::Scanning)
        finishStarting();
}

QString DownloadStation::ledgerRefusalAfterRetry()
{
    if (ledgerToAskAgain())
        askLedgerAgain();
    return m_pools.ledgerRefusal();
}

bool DownloadStation::ledgerToAskAgain() const
{
    // Only while no port works, as the ledger's start-up requires.
    return !m_pools.ledgerRefusal().isEmpty() && !anyThreadWorking();
}

void DownloadStation::askLedgerAgain()
{
    // A ledger that was away is asked again, so a server back from an outage needs no
    // restart; numbers other stations issued meanwhile are skipped as the pools take them.
    m_pools.consultLedger();
}

bool DownloadStation::fillUsbSlots(const QStringList &targets)
{
    if (targets.isEmpty())
        return false;
    // A running port keeps its board, and a board a link still holds open is nobody
    // else's: the boards left go, in bus order, to the ports that do not run. A slot the
    // scan does not fill is disabled, so it is never started with a device that is gone.
    QStringList held;
    for (int row = 0; row < kPortCount; ++row) {
        if (m_ports.usb[row].running)
            held << m_ports.usbSlots[row].deviceName();
    }
    QStringList free;
    for (const QString &target : targets) {
        if (!held.contains(target) && !UsbClaims::isClaimed(target))
            free << target;
    }
    qsizetype next = 0;
    for (int row = 0; row < kPortCount; ++row) {
        if (m_ports.usb[row].running)
            continue;
        UsbPortSlot &slot = m_ports.usbSlots[row];
        const bool found = next < free.size();
        slot.setDeviceName(found ? free[next++] : QLatin1String(UsbFrame::kNoDevice));
        slot.enabled = found;
    }
    return true;
}

bool DownloadStation::startPort(int row, LedgerRetry retry)
{
    QString refusal = singlePortRefusal(m_settings, m_job);
    if (refusal.isEmpty())
        refusal = retry == LedgerRetry::AskAgain ? ledgerRefusalAfterRetry() : m_pools.ledgerRefusal();
    if (!refusal.isEmpty()) {
        m_reporter.report(MessageKind::Critical, tr("Error"), refusal);
        return false;
    }
    if (!m_settings.USE_USB && m_settings.PORT_LIST[row].used && !m_ports.serial[row].running)
        m_serialThreads[row]->start();
    return true;
}

void DownloadStation::stopPort(int row)
{
    m_pendingStarts.removeAll(row);
    activeThread(row).stop();
}

void DownloadStation::stopAll()
{
    cancelStarting();
    for (int row = 0; row < kPortCount; ++row)
        activeThread(row).stop();
}

bool DownloadStation::closeDown()
{
    beginClose();
    joinThreads();
    return writeHistories();
}

void DownloadStation::beginClose()
{
    if (m_closed)
        return;
    m_closed = true;
    cancelStarting();
    // A thread waiting on a ledger that does not answer gives up at once.
    if (PostgresLedger *ledger = m_pools.ledger())
        ledger->abortExchanges();
    // Every port, whatever the mode: a thread of either kind must not outlive the close.
    for (int row = 0; row < kPortCount; ++row) {
        m_serialThreads[row]->stop();
        m_usbThreads[row]->stop();
    }
}

bool DownloadStation::threadsEnded() const
{
    return !anyThreadWorking() && !(m_scanThread && m_scanThread->isRunning());
}

void DownloadStation::joinThreads()
{
    // Stopped and aborted, the threads end on their own; joining them waits no longer than
    // that, so no extra grace is slept on top.
    if (m_scanThread)
        m_scanThread->wait();
    for (auto &thread : m_serialThreads)
        thread->join();
    for (auto &thread : m_usbThreads)
        thread->join();
}

bool DownloadStation::writeHistories()
{
    // Once, whoever asks first; a second caller waits for that writing and gets its result.
    const std::lock_guard lock(m_historiesMutex);
    if (!m_historiesWritten) {
        m_pools.returnLeases();
        // Both, even when the first fails.
        const bool mbsnWritten = m_pools.mbsn.writeHistory();
        const bool psnWritten = m_pools.psn.writeHistory();
        m_historiesWritten = mbsnWritten && psnWritten;
    }
    return *m_historiesWritten;
}

bool DownloadStation::anyPortRunning() const
{
    for (int row = 0; row < kPortCount; ++row) {
        if (m_ports.serial[row].running || m_ports.usb[row].running)
            return true;
    }
    return false;
}

QStringList DownloadStation::usbDevices() const
{
    QStringList devices;
    for (const UsbPortSlot &slot : m_ports.usbSlots)
        devices << slot.deviceName();
    return devices;
}

bool DownloadStation::anyThreadWorking() const
{
    for (const auto &thread : m_serialThreads) {
        if (thread->isWorking())
            return true;
    }
    for (const auto &thread : m_usbThreads) {
        if (thread->isWorking())
            return true;
    }
    return false;
}
