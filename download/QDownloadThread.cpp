// The serial face: how a serial port is connected, how its target is found and taken
// over, the RF calibration check, and the serial texts.
#include "download/QDownloadThread.h"

#include "link/EventPump.h"
#include "link/PortName.h"
#include "link/ProtocolClock.h"
#include "target/TargetData.h"

namespace {

constexpr int kProbeIntervalMs = 100;

const char *const kUartPortNotFound = QT_TRANSLATE_NOOP("QDownloadThread", "Uart port was not found!");

} // namespace

QDownloadThread::QDownloadThread(DownloadContext &context, QObject *parent)
    : QDownloadWorker(context, context.ports.serial, parent)
    , m_target(nullptr)
{
    connect(&m_target, &Fastpf_top::setProgressValue, this, &QDownloadThread::setProgressValue);
}

QDownloadThread::~QDownloadThread()
{
    shutDown();
}

const QDownloadWorker::FaceTexts &QDownloadThread::texts() const
{
    static const FaceTexts serialTexts{
        QT_TRANSLATE_NOOP("QDownloadThread", "Read Chip ID error!"),
        QT_TRANSLATE_NOOP("QDownloadThread", "Load ramrun failed!"),
        kUartPortNotFound,
    };
    return serialTexts;
}

int QDownloadThread::deviceFailurePauseMs() const
{
    return kDeviceFailurePauseMs;
}

QString QDownloadThread::modeName() const
{
    return QStringLiteral("serial");
}

QString QDownloadThread::portName()
{
    return settings().PORT_LIST[portIndex()].com;
}

bool QDownloadThread::linkParameters(int &portNumber, uint32_t &baudRate) const
{
    const PortEntry &entry = settings().PORT_LIST[portIndex()];
    bool baudOk = false;
    portNumber = PortName::portNumber(entry.com);
    baudRate = entry.baud.toUInt(&baudOk);
    return portNumber >= PortName::kFirstPort && baudOk;
}

void QDownloadThread::prepareLink()
{
    int portNumber = 0;
    uint32_t baudRate = 0;
    linkParameters(portNumber, baudRate);
    m_target.initLink(portNumber, baudRate, SerialLink::FlowXonXoff);
}

void QDownloadThread::beginWork()
{
    emit portStarted(portName());
}

QDownloadWorker::Step QDownloadThread::connectLink()
{
    reportClosed();
    flags().running.store(true);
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

QDownloadWorker::Step QDownloadThread::attachTarget()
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
            return Step::failPort(kUartPortNotFound);
        pumpEvents(kEventPumpRounds);
        ProtocolClock::sleepMs(kProbeIntervalMs);
    }
    return Step::ok();
}

// CPU lock, flash identity, the start of the attempt, host mode.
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
    return stopRequested() ? Step::stopped() : Step::ok();
}

QDownloadWorker::Step QDownloadThread::checkDevice()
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
