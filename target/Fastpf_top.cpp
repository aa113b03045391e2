// Serial target object: link handling and the serial forms of the procedures.
#include "target/Fastpf_top.h"

#include "link/ProtocolClock.h"
#include "target/FlashProgrammer.h"
#include "target/TargetProcedures.h"

Fastpf_top::Fastpf_top(QObject *parent)
    : QObject(parent)
    , m_serial(m_link)
    , m_access(m_serial)
{
}

Fastpf_top::~Fastpf_top() = default;

bool Fastpf_top::initLink(int portNumber, uint32_t baudRate, int flowMode)
{
    return m_link.configure(portNumber, baudRate, flowMode);
}

bool Fastpf_top::openLink()
{
    return m_link.reopen();
}

void Fastpf_top::closeLink()
{
    m_link.shutdown();
    ProtocolClock::sleepMs(kCloseSettleMs);
}

void Fastpf_top::abortLink()
{
    m_link.abort();
}

bool Fastpf_top::probeTarget()
{
    uint32_t value = 0;
    switch (m_access.probeWord(m_probeAddress, kProbeTimeoutMs, value)) {
    case -1:
        m_portLost = true;
        return false;
    case 1:
        return TargetProcedures::isPresenceValue(value, m_probeValue);
    default:
        return false;
    }
}

bool Fastpf_top::waitTargetEvent()
{
    return m_access.waitEvent(TargetProcedures::kEventTargetReady, kWaitTargetTimeoutMs);
}

bool Fastpf_top::lockCpu()
{
    m_savedBootMode.reset();
    return TargetProcedures::lockCpu(m_access);
}

bool Fastpf_top::enterHostMode()
{
    for (int restart = 0;; ++restart) {
        if (TargetProcedures::enterHostMode(m_access, m_savedBootMode))
            return true;
        if (restart == kRestartLimit || !m_access.spendRetry()
            || !TargetProcedures::lockCpu(m_access))
            return false;
    }
}

bool Fastpf_top::loadProgrammer()
{
    m_programmerState = kProgrammerOk;
    for (int restart = 0;; ++restart) {
        if (startProgrammer())
            break;
        if (restart == kRestartLimit || !m_access.spendRetry()) {
            m_programmerState = kProgrammerFailed;
            return false;
        }
    }
    m_progress = 1.0f;
    return true;
}

bool Fastpf_top::startProgrammer()
{
    return TargetProcedures::sendProgrammerImage(m_access, m_image)
        && TargetProcedures::startProgrammer(m_access,
                                             {TargetProcedures::kEventProgrammerStarted,
                                              TargetProcedures::kEventProgrammerBooted,
                                              TargetProcedures::kEventProgrammerReady});
}

int Fastpf_top::programFlash()
{
    // The serial run: the defaults, two commands in flight and every check the host makes.
    FlashProgrammer::RunOptions options;
    options.restartProgrammer = [this] { return startProgrammer(); };
    return FlashProgrammer::programFlash(
        m_access, m_image, m_progress, [this](int percent) { emit setProgressValue(percent); },
        options, [this](const LodBlock &block) { noteBlockSending(block); });
}

int Fastpf_top::program()
{
    m_programmerState = kProgrammerOk;
    int result = programFlash();
    // A wrong magic word is the image's own, and a chunk that failed verify had its repairs
    // in the run; a lost command is the line's.
    for (int restart = 0; result < 0 && result != FlashProgrammer::MagicMismatch
                          && result != FlashProgrammer::VerifyFailed && restart < kRestartLimit
                          && m_access.spendRetry();
         ++restart) {
        if (!loadProgrammer())
            break;
        result = programFlash();
    }
    if (result < 0) {
        m_programmerState = kProgrammerFailed;
        return result;
    }
    return 0;
}
