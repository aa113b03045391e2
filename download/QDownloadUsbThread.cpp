// The work loop of a USB row and the failure texts of its steps.
#include "download/QDownloadUsbThread.h"

#include "link/EventPump.h"
#include "link/ProtocolClock.h"
#include "link/UsbLink.h"
#include "target/FlashProgrammer.h"

namespace {

constexpr int kOpenRetryMs = 500;
// A board that cannot be opened (another program holds it, no access to it, gone since
// the scan) fails its row after this long instead of leaving it idle with no reason.
constexpr int kOpenLimitMs = 20000;
constexpr int kProbeIntervalMs = 100;
constexpr int kEventPumpRounds = 2;
// How long a row shows a failure before it closes.
constexpr int kDeviceFailurePauseMs = 2000;

} // namespace

QDownloadUsbThread::QDownloadUsbThread(DownloadContext &context, QObject *parent)
    : QDownloadWorker(context, parent)
{
    connect(&m_target, &Fastpf_usb::setProgressValue, this, &QDownloadUsbThread::setProgressValue);
}

QDownloadUsbThread::~QDownloadUsbThread()
{
    if (isWorking()) {
        stopFlag().store(true);
        abortTarget();
    }
    join();
}

UsbPortSlot &QDownloadUsbThread::slot()
{
    return context().settings.usbPorts[portIndex()];
}

std::atomic<bool> &QDownloadUsbThread::runningFlag()
{
    return slot().running;
}

std::atomic<bool> &QDownloadUsbThread::stopFlag()
{
    return context().ports.usbStopFlags[portIndex()];
}

QString QDownloadUsbThread::modeName() const
{
    return QStringLiteral("usb");
}

QString QDownloadUsbThread::portName()
{
    return slot().deviceName();
}

void QDownloadUsbThread::abortTarget()
{
    m_target.abortLink();
}

void QDownloadUsbThread::prepare()
{
    runningFlag().store(false);
    const DownloadSettings &s = settings();
    m_target.setParameters(s.calibBase, s.calibSize, s.factBase, s.factSize);
    m_target.setDevice(slot().deviceName());
}

void QDownloadUsbThread::workLoop()
{
    reportClosed();
    // The device is taken once, here: nothing done to the slot later changes the board
    // this run serves.
    const QString device = slot().deviceName();
    m_target.setDevice(device);
    emit portStarted(device);
    // A stop as well as a failure returns the numbers this device took and did not keep.
    const Step step = serveDevice();
    if (!step.done())
        failDevice(step);
    endWork();
}

QDownloadWorker::Step QDownloadUsbThread::serveDevice()
{
    uidSlot().store(kNoChipUid);
    forgetSerialNumbers();
    reportIdle();

    bool firmwareMode = true;
    Step step = openTarget();
    if (step.done())
        step = identify();
    if (step.done())
        step = loadProgrammer();
    if (step.done())
        step = readUid(m_target);
    if (step.done())
        step = buildDeviceImage(firmwareMode);
    if (step.done())
        step = programmed(m_target, m_target.program(firmwareMode, settings().ISRFCRC));
    if (step.done())
        step = reportFinished();
    if (!step.done())
        return step;
    return waitForRemoval();
}

QDownloadWorker::Step QDownloadUsbThread::openTarget()
{
    m_target.resetRetries();
    const ProtocolClock::Limit limit(kOpenLimitMs);
    while (!m_target.openDevice()) {
        if (stopRequested())
            return Step::stopped();
        if (limit.expired())
            return Step::failDevice(QT_TR_NOOP("Open USB device failed!"));
        pumpEvents(kEventPumpRounds);
        ProtocolClock::sleepMs(kOpenRetryMs);
    }
    reportDownloading();
    return Step::ok();
}

// The start delay, the job's working copy, chip identity and family.
QDownloadWorker::Step QDownloadUsbThread::identify()
{
    if (stopRequested() || !sleepUnlessStopped(job().usbStartDelayMs))
        return Step::stopped();
    m_target.readFlashName();
    m_target.copyJobImage(job().image);
    if (stopRequested())
        return Step::stopped();
    uint32_t chipId = 0;
    if (!m_target.readChipId(chipId))
        return Step::failDevice(QT_TR_NOOP("Read Chip ID error!"));
    return applyChipFamily(m_target, chipId, settings().usbRamrunPath);
}

QDownloadWorker::Step QDownloadUsbThread::loadProgrammer()
{
    if (stopRequested())
        return Step::stopped();
    if (!m_target.loadProgrammer())
        return Step::failDevice(QT_TR_NOOP("Load ramrun error!"));
    return Step::ok();
}

// The device's own copy. A calibration-only job writes no factory record and leaves the
// start of the flash alone.
QDownloadWorker::Step QDownloadUsbThread::buildDeviceImage(bool &firmwareMode)
{
    firmwareMode = !job().firmwareIsCalibFile;
    Step step;
    if (firmwareMode)
        step = buildFactoryRecord(m_target);
    if (step.done())
        step = keepDeviceCalibration(m_target);
    if (!step.done())
        return step;
    if (stopRequested())
        return Step::stopped();
    prepareImage(m_target);
    return Step::ok();
}

QDownloadWorker::Step QDownloadUsbThread::waitForRemoval()
{
    while (m_target.probeTarget()) {
        if (stopRequested())
            return Step::stopped();
        ProtocolClock::sleepMs(kProbeIntervalMs);
    }
    return Step::ok();
}

void QDownloadUsbThread::failDevice(const Step &failure)
{
    releaseSerialNumbers();
    if (stopRequested())
        return;
    reportFailed(failure, true);
    m_target.closeDevice();
    // The port still runs through the pause: a "Start all" meanwhile leaves its slot alone.
    sleepUnlessStopped(kDeviceFailurePauseMs);
}

void QDownloadUsbThread::endWork()
{
    recordStopped();
    reportClosed();
    emit stopTimer();
    m_target.closeDevice();
    stopFlag().store(true);
    uidSlot().store(kNoChipUid);
    UsbPortSlot &s = slot();
    s.enabled = false;
    s.setDeviceName(QLatin1String(UsbFrame::kNoDevice));
    // Last: from here on a scan may give the slot to another board.
    s.running = false;
}
