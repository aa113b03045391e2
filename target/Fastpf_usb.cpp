// USB target object: boot preparation with the re-enumeration, programmer start and the
// stepwise programming run.
#include "target/Fastpf_usb.h"

#include "target/FlashProgrammer.h"
#include "target/TargetProcedures.h"

#include <mutex>

using namespace TargetProcedures;

Fastpf_usb::Fastpf_usb(QObject *parent)
    : QObject(parent)
    , m_usb(m_link)
    , m_access(m_usb)
{
}

Fastpf_usb::~Fastpf_usb() = default;

bool Fastpf_usb::setDevice(const QString &name)
{
    m_link.setDevice(name);
    return true;
}

bool Fastpf_usb::openLink()
{
    return m_link.openDevice();
}

void Fastpf_usb::closeLink()
{
    m_link.close();
}

void Fastpf_usb::abortLink()
{
    m_access.abort();
}

bool Fastpf_usb::probeTarget()
{
    uint32_t value = 0;
    return m_access.probeWord(m_probeAddress, 0, value) == 1 && value != kEventTargetReady
        && isPresenceValue(value, m_probeValue);
}

bool Fastpf_usb::prepareBoot()
{
    uint32_t bootInfo = 0;
    uint32_t monitorState = 0;
    uint32_t monitor = 0;
    if (!m_access.readWord(kBootInfoPointerAddress, kReplyTimeoutMs, bootInfo)
        || !m_access.readWord(bootInfo + kMonitorStateOffset, kReplyTimeoutMs, monitorState)
        || !m_access.readWord(monitorState, kReplyTimeoutMs, monitor))
        return false;
    // No restart was asked for: the board the monitor runs on is taken as it is.
    if (monitor == kMonitorRunning)
        return m_link.reattach(UsbLink::Instance::Any) && m_link.pause(kReattachedSettleMs);

    uint32_t savedBootMode = 0;
    if (!m_access.readWord(kBootModeAddress, kReplyTimeoutMs, savedBootMode))
        return false;
    // The restart's own result is not examined: a target that did not come back fails
    // the host mode entry that follows.
    if (unlockWatchdog(m_access)) {
        bool restarted = false;
        {
            std::lock_guard lock(UsbLink::reenumerationLock());
            restarted = m_access.writeByte(kRegCommand, kCommandUsbRestart);
        }
        // Only the instance that enumerates after the restart is this board's next one.
        if (restarted && m_link.pause(kRestartSettleMs)
            && m_link.reattach(UsbLink::Instance::Next))
            m_link.pause(kReattachedSettleMs);
    }

    uint32_t bootMode = 0;
    if (!unlockWatchdog(m_access) || !m_access.writeByte(kRegCommand, kCommandEnterHost)
        || !m_access.waitEvent(kEventHostModeEntered, kCommandEventTimeoutMs)
        || !m_access.writeWord(kBootModeAddress, savedBootMode)
        || !m_access.readWord(kBootModeAddress, kReplyTimeoutMs, bootMode))
        return false;
    return !(bootMode & kBootRecordEnableBit) || applyBootRecord(m_access);
}

bool Fastpf_usb::loadProgrammer()
{
    if (!prepareBoot())
        return false;
    m_programmerState = kProgrammerOk;
    if (!startProgrammer()) {
        m_programmerState = kProgrammerFailed;
        return false;
    }
    m_progress = 1.0f;
    return true;
}

bool Fastpf_usb::startProgrammer()
{
    return sendProgrammerImage(m_access, m_image)
        && TargetProcedures::startProgrammer(m_access, {kEventProgrammerStarted, kEventProgrammerReady});
}

int Fastpf_usb::program(bool firmwareMode, bool rfCrcCheck)
{
    m_programmerState = kProgrammerOk;
    // Every command awaited before the next, buffers sent as they are, no settling pause
    // and no magic word check; the programmer checks the RF calibration when asked.
    FlashProgrammer::RunOptions options;
    options.commandsInFlight = 1;
    options.flashStart = firmwareMode;
    options.confirmBuffers = false;
    options.settleMs = 0;
    options.magicCheck = false;
    if (rfCrcCheck)
        options.rfCrcCheckAt = m_calibBase;
    options.restartProgrammer = [this] { return startProgrammer(); };
    const int result = FlashProgrammer::programFlash(
        m_access, m_image, m_progress, [this](int percent) { emit setProgressValue(percent); },
        options, [this](const LodBlock &block) { noteBlockSending(block); });
    if (result < 0) {
        m_programmerState = kProgrammerFailed;
        return result;
    }
    return 0;
}
