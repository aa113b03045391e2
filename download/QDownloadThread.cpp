// The work loop of a serial port row and the failure texts of its steps.
#include "download/QDownloadThread.h"

#include "link/EventPump.h"
#include "link/ProtocolClock.h"
#include "target/TargetData.h"

namespace {

constexpr int kProbeIntervalMs = 100;
constexpr int kEventPumpRounds = 2;
// How long a row shows a failure before it closes or retries.
constexpr int kDeviceFailurePauseMs = 3000;
constexpr int kPortFailurePauseMs = 2000;
// Length of the "COM" prefix of a port name.
constexpr int kComPrefixLength = 3;

} // namespace

QDownloadThread::QDownloadThread(DownloadContext &context, QObject *parent)
    : QDownloadWorker(context, parent)
    , m_target(nullptr)
{
    connect(&m_target, &Fastpf_top::setProgressValue, this, &QDownloadThread::setProgressValue);
}

QDownloadThread::~QDownloadThread()
{
    if (isWorking()) {
        stopFlag().store(true);
        abortTarget();
    }
    join();
}

std::atomic<bool> &QDownloadThread::runningFlag()
{
    return context().settings.PORT_LIST[portIndex()].running;
}

std::atomic<bool> &QDownloadThread::stopFlag()
{
    return context().ports.serialStopFlags[portIndex()];
}

QString QDownloadThread::modeName() const
{
    return QStringLiteral("serial");
}

QString QDownloadThread::portName()
{
    return settings().PORT_LIST[portIndex()].com;
}

void QDownloadThread::abortTarget()
{
    m_target.abortLink();
}

bool QDownloadThread::linkParameters(int &portNumber, uint32_t &baudRate) const
{
    const PortEntry &entry = settings().PORT_LIST[portIndex()];
    bool portOk = false;
    bool baudOk = false;
    portNumber = entry.com.mid(kComPrefixLength).toInt(&portOk);
    baudRate = entry.baud.toUInt(&baudOk);
    return portOk && baudOk;
}

void QDownloadThread::prepare()
{
    runningFlag().store(false);
    const DownloadSettings &s = settings();
    m_target.setParameters(s.calibBase, s.calibSize, s.factBase, s.factSize);
    int portNumber = 0;
    uint32_t baudRate = 0;
    linkParameters(portNumber, baudRate);
    m_target.initLink(portNumber, baudRate, SerialLink::FlowXonXoff);
}

void QDownloadThread::workLoop()
{
    emit portStarted(portName());
    for (;;) {
        Step step = connectPort();
        while (step.done())
            step = serveDevice();
        if (step.kind == Step::DeviceFailed && failDevice(step))
            continue;
        if (step.kind == Step::PortFailed)
            failPort(step);
        break;
    }
    endWork();
}

QDownloadWorker::Step QDownloadThread::connectPort()
{
    reportClosed();
    runningFlag().store(true);
    int portNumber = 0;
    uint32_t baudRate = 0;
    if (!linkParameters(portNumber, baudRate)
        || !m_target.initLink(portNumber, baudRate, SerialLink::FlowXonXoff)) {
        const PortEntry &entry = settings().PORT_LIST[portIndex()];
        return Step::failPort(QT_TR_NOOP("Init uart port failed!"),
                              QStringLiteral("%1, %2").arg(entry.com, entry.baud));
    }
    if (!m_target.openLink())
        return Step::failPort(QT_TR_NOOP("Open uart port failed!"), m_target.link().openError());
    m_target.clearPortLost();
    return stopRequested() ? Step::stopped() : Step::ok();
}

QDownloadWorker::Step QDownloadThread::serveDevice()
{
    uidSlot().store(kNoChipUid);
    forgetSerialNumbers();
    reportIdle();

    Step step = waitForTarget();
    if (step.done())
        step = takeControl();
    if (step.done())
        step = loadProgrammer();
    if (step.done())
        step = readUid(m_target);
    if (step.done())
        step = checkRfCalibration();
    if (step.done())
        step = buildDeviceImage();
    if (step.done())
        step = programmed(m_target, m_target.program());
    if (step.done())
        step = reportFinished();
    if (!step.done())
        return step;
    return waitForRemoval();
}

QDownloadWorker::Step QDownloadThread::waitForTarget()
{
    if (settings().ISWAIT) {
        while (!m_target.waitTargetEvent()) {
            if (stopRequested())
                return Step::stopped();
        }
        return Step::ok();
    }
    while (!m_target.probeTarget()) {
        if (stopRequested())
            return Step::stopped();
        if (m_target.portLost())
            return Step::failPort(QT_TR_NOOP("Uart port was not found!"));
        pumpEvents(kEventPumpRounds);
        ProtocolClock::sleepMs(kProbeIntervalMs);
    }
    return Step::ok();
}

// CPU lock, flash identity, host mode, the job's working copy, chip identity and family.
QDownloadWorker::Step QDownloadThread::takeControl()
{
    if (stopRequested())
        return Step::stopped();
    m_target.resetRetries();
    if (!m_target.lockCpu())
        return Step::failDevice(QT_TR_NOOP("Lock the XCPU failed!"));
    if (stopRequested())
        return Step::stopped();
    m_target.readFlashName();
    reportDownloading();
    if (!m_target.enterHostMode())
        return Step::failDevice(QT_TR_NOOP("Enter host mode failed!"));
    if (stopRequested())
        return Step::stopped();
    m_target.copyJobImage(job().image);
    uint32_t chipId = 0;
    if (!m_target.readChipId(chipId))
        return Step::failDevice(QT_TR_NOOP("Read Chip ID error!"));
    return applyChipFamily(m_target, chipId, settings().hostRamrunPath);
}

QDownloadWorker::Step QDownloadThread::loadProgrammer()
{
    if (stopRequested())
        return Step::stopped();
    if (!m_target.loadProgrammer())
        return Step::failDevice(QT_TR_NOOP("Load ramrun failed!"));
    return Step::ok();
}

QDownloadWorker::Step QDownloadThread::checkRfCalibration()
{
    if (!settings().ISRFCHK)
        return Step::ok();
    switch (m_target.checkRfCalibration()) {
    case TargetData::RfCalibrationIntact:
        return Step::ok();
    case TargetData::RfReadFailed:
        return Step::failDevice(QT_TR_NOOP("Read RF data error!"));
    case TargetData::RfTagMissing:
    case TargetData::RfSecondTagMissing:
        return Step::failDevice(
            QT_TR_NOOP("Had not been calibrated or calibration data was destroied!"));
    case TargetData::RfChecksumReadFailed:
        return Step::failDevice(QT_TR_NOOP("Read RF CRC error!"));
    default:
        return Step::failDevice(QT_TR_NOOP("Check RF CRC failed!"));
    }
}

// The device's own copy: factory record and kept calibration parts, then checksums.
QDownloadWorker::Step QDownloadThread::buildDeviceImage()
{
    Step step;
    if (!job().firmwareIsCalibFile)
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

QDownloadWorker::Step QDownloadThread::waitForRemoval()
{
    while (m_target.probeTarget()) {
        if (stopRequested())
            return Step::stopped();
        if (m_target.portLost())
            return Step::failPort(QT_TR_NOOP("Uart port was not found!"));
        ProtocolClock::sleepMs(kProbeIntervalMs);
    }
    return stopRequested() ? Step::stopped() : Step::ok();
}

bool QDownloadThread::failDevice(const Step &failure)
{
    releaseSerialNumbers();
    if (stopRequested())
        return false;
    reportFailed(failure, true);
    if (stopRequested())
        return false;
    m_target.closeLink();
    // The port stays marked running through the pause: the thread still owns it.
    return sleepUnlessStopped(kDeviceFailurePauseMs);
}

void QDownloadThread::failPort(const Step &failure)
{
    reportFailed(failure, false);
    sleepUnlessStopped(kPortFailurePauseMs);
}

void QDownloadThread::endWork()
{
    // A stop may have come between take and program.
    releaseSerialNumbers();
    m_target.closeLink();
    recordStopped();
    reportClosed();
    emit stopTimer();
    uidSlot().store(kNoChipUid);
    runningFlag().store(false);
}
