// Sleeps and time readings of the protocol clock, scaled by the test speed-ups.
#include "link/ProtocolClock.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>

namespace {
std::atomic<int> g_speedup{1};
std::atomic<int> g_limitSpeedup{1};
constexpr int64_t kNsPerMs = 1000000;

const QElapsedTimer &realTimer()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

int64_t scaledDown(int64_t ms, int factor)
{
    if (ms <= 0)
        return 0;
    const int64_t real = ms / factor;
    return real > 0 ? real : 1;
}
} // namespace

namespace ProtocolClock {

int64_t nowMs()
{
    return realTimer().elapsed() * g_speedup.load(std::memory_order_relaxed);
}

void sleepMs(int64_t ms)
{
    if (ms <= 0)
        return;
    const int factor = g_speedup.load(std::memory_order_relaxed);
    const int64_t realMs = ms / factor;
    if (realMs > 0)
        QThread::msleep(static_cast<unsigned long>(realMs));
    else
        QThread::usleep(static_cast<unsigned long>(ms * 1000 / factor));
}

int64_t realMs(int64_t ms)
{
    return scaledDown(ms, g_speedup.load(std::memory_order_relaxed));
}

void setSpeedup(int factor)
{
    g_speedup.store(factor < 1 ? 1 : factor);
}

int speedup()
{
    return g_speedup.load(std::memory_order_relaxed);
}

int64_t limitRealMs(int64_t ms)
{
    return std::max(scaledDown(ms, g_limitSpeedup.load(std::memory_order_relaxed)),
                    std::min(ms, kLimitFloorMs));
}

void setLimitSpeedup(int factor)
{
    g_limitSpeedup.store(factor < 1 ? 1 : factor);
}

int limitSpeedup()
{
    return g_limitSpeedup.load(std::memory_order_relaxed);
}

Limit::Limit(int64_t ms) : m_endRealNs(realTimer().nsecsElapsed() + limitRealMs(ms) * kNsPerMs) {}

bool Limit::expired() const
{
    return realTimer().nsecsElapsed() >= m_endRealNs;
}

} // namespace ProtocolClock
