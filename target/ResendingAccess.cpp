// Bounded resends of reads and the device's retry budget.
#include "target/ResendingAccess.h"

#include "link/ProtocolClock.h"

#include <QElapsedTimer>

namespace {

// A try that took at least this share of its limit ran out rather than met damage.
constexpr qint64 kSilenceShareTenths = 9;

} // namespace

ResendingAccess::ResendingAccess(TargetAccess &inner)
    : m_inner(inner)
{
}

void ResendingAccess::resetRetries()
{
    m_retries = 0;
    m_silentTries = 0;
    m_earlyResendsBefore = m_inner.earlyResends();
}

bool ResendingAccess::spendRetry()
{
    if (m_retries >= kRetryBudget || m_silentTries >= kSilentTriesLimit)
        return false;
    ++m_retries;
    return true;
}

void ResendingAccess::noteTry(bool succeeded, int timeoutMs, qint64 elapsedMs)
{
    if (succeeded)
        m_silentTries = 0;
    else if (10 * elapsedMs >= kSilenceShareTenths * ProtocolClock::limitRealMs(timeoutMs))
        ++m_silentTries;
}

template <class Attempt>
bool ResendingAccess::withResends(int timeoutMs, Attempt attempt)
{
    for (int resend = 0;; ++resend) {
        QElapsedTimer timer;
        timer.start();
        const bool ok = attempt();
        noteTry(ok, timeoutMs, timer.elapsed());
        if (ok)
            return true;
        if (resend == kResendLimit || !spendRetry())
            return false;
    }
}

bool ResendingAccess::readWord(uint32_t address, int timeoutMs, uint32_t &value)
{
    return withResends(timeoutMs, [&] { return m_inner.readWord(address, timeoutMs, value); });
}

bool ResendingAccess::readWordKeepingEvents(uint32_t address, int timeoutMs, uint32_t &value)
{
    return withResends(timeoutMs, [&] {
        return m_inner.readWordKeepingEvents(address, timeoutMs, value);
    });
}

int ResendingAccess::probeWord(uint32_t address, int timeoutMs, uint32_t &value)
{
    const int result = m_inner.probeWord(address, timeoutMs, value);
    if (result == 1)
        m_silentTries = 0;
    return result;
}

bool ResendingAccess::readWords(uint32_t address, int count, int timeoutMs, QList<uint32_t> &values)
{
    // The whole batch again: replies carry no address, so a gap cannot be filled alone.
    return withResends(timeoutMs, [&] { return m_inner.readWords(address, count, timeoutMs, values); });
}

bool ResendingAccess::readByte(uint32_t hostRegister, int timeoutMs, uint8_t &value)
{
    return withResends(timeoutMs, [&] { return m_inner.readByte(hostRegister, timeoutMs, value); });
}

bool ResendingAccess::writeWord(uint32_t address, uint32_t value)
{
    return m_inner.writeWord(address, value);
}

bool ResendingAccess::writeByte(uint32_t hostRegister, uint8_t value)
{
    return m_inner.writeByte(hostRegister, value);
}

bool ResendingAccess::writeBlock(uint32_t address, const uint8_t *bytes, int n)
{
    return m_inner.writeBlock(address, bytes, n);
}

bool ResendingAccess::waitEvent(uint32_t expected, int timeoutMs)
{
    const bool ok = m_inner.waitEvent(expected, timeoutMs);
    if (ok)
        m_silentTries = 0;
    return ok;
}

bool ResendingAccess::waitAnyEvent(int timeoutMs, uint32_t &value)
{
    const bool ok = m_inner.waitAnyEvent(timeoutMs, value);
    if (ok)
        m_silentTries = 0;
    return ok;
}

void ResendingAccess::purge()
{
    m_inner.purge();
}

void ResendingAccess::abort()
{
    m_inner.abort();
}
