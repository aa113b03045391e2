// The USB face: the board of the row's slot, how it is opened and taken over, how its
// slot is emptied, and the USB texts.
#include "download/QDownloadUsbThread.h"

#include "link/EventPump.h"
#include "link/ProtocolClock.h"
#include "link/UsbLink.h"

namespace {

constexpr int kOpenRetryMs = 500;
// A board that cannot be opened (another program holds it, no access to it, gone since
// the scan) fails its row after this long instead of leaving it idle with no reason.
constexpr int kOpenLimitMs = 20000;

} // namespace

QDownloadUsbThread::QDownloadUsbThread(DownloadContext &context, QObject *parent)
    : QDownloadWorker(context, context.ports.usb, parent)
{
    connect(&m_target, &Fastpf_usb::setProgressValue, this, &QDownloadUsbThread::setProgressValue);
}

QDownloadUsbThread::~QDownloadUsbThread()
{
    shutDown();
}

const QDownloadWorker::FaceTexts &QDownloadUsbThread::texts() const
{
    // A USB board's removal is seen by its probe alone: no text for a lost port.
    static const FaceTexts usbTexts{
        QT_TRANSLATE_NOOP("QDownloadUsbThread", "Read Chip ID error!"),
        QT_TRANSLATE_NOOP("QDownloadUsbThread", "Load ramrun error!"),
        nullptr,
    };
    return usbTexts;
}

int QDownloadUsbThread::deviceFailurePauseMs() const
{
    return kDeviceFailurePauseMs;
}

UsbPortSlot &QDownloadUsbThread::slot()
{
    return context().ports.usbSlots[portIndex()];
}

QString QDownloadUsbThread::modeName() const
{
    return QStringLiteral("usb");
}

QString QDownloadUsbThread::portName()
{
    return slot().deviceName();
}

void QDownloadUsbThread::prepareLink()
{
    m_target.setDevice(slot().deviceName());
}

void QDownloadUsbThread::beginWork()
{
    reportClosed();
    // The device is taken once, here: nothing done to the slot later changes the board
    // this run serves.
    const QString device = slot().deviceName();
    m_target.setDevice(device);
    emit portStarted(device);
}

QDownloadWorker::Step QDownloadUsbThread::attachTarget()
{
    m_target.resetRetries();
    const ProtocolClock::Limit limit(kOpenLimitMs);
    while (!m_target.openLink()) {
        if (stopRequested())
            return Step::stopped();
        if (limit.expired())
            return Step::failDevice(QT_TR_NOOP("Open USB device failed!"));
        pumpEvents(kEventPumpRounds);
        ProtocolClock::sleepMs(kOpenRetryMs);
    }
    return Step::ok();
}

// The start of the attempt, the start delay and the flash identity. The USB boot monitor
// needs no CPU lock; host mode comes with the boot preparation of the programmer load.
QDownloadWorker::Step QDownloadUsbThread::takeControl()
{
    reportDownloading();
    if (stopRequested() || !sleepUnlessStopped(job().usbStartDelayMs))
        return Step::stopped();
    m_target.readFlashName();
    return Step::ok();
}

void QDownloadUsbThread::releasePort()
{
    flags().stop.store(true);
    UsbPortSlot &s = slot();
    s.enabled = false;
    s.setDeviceName(QLatin1String(UsbFrame::kNoDevice));
}
