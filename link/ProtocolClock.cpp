// Sleeps and time readings of the protocol clock, scaled by the test speed-up.
#include "link/ProtocolClock.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>

namespace {
std::atomic<int> g_speedup{1};

const QElapsedTimer &realTimer()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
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
    if (ms <= 0)
        return 0;
    const int64_t real = ms / g_speedup.load(std::memory_order_relaxed);
    return real > 0 ? real : 1;
}

void setSpeedup(int factor)
{
    g_speedup.store(factor < 1 ? 1 : factor);
}

int speedup()
{
    return g_speedup.load(std::memory_order_relaxed);
}

} // namespace ProtocolClock
