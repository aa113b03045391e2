// Event pumping between protocol steps, plain and throttled.
#include "link/EventPump.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace {

// A stop or a repaint waiting this long is not noticeable; pumping more often is.
constexpr int64_t kThrottleGapNs = 5'000'000;

// The throttle asks the time once per byte, so it takes the cheapest clock there is; a
// coarse clock's few milliseconds of resolution are fine for a 5 ms gap.
int64_t coarseNowNs()
{
#ifdef CLOCK_MONOTONIC_COARSE
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

thread_local int64_t t_lastPumpNs = 0;

} // namespace

void pumpEvents(int times)
{
    if (!QCoreApplication::instance())
        return;
    for (int i = 0; i < times; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    t_lastPumpNs = coarseNowNs();
}

void pumpEventsThrottled(int times)
{
    if (coarseNowNs() - t_lastPumpNs < kThrottleGapNs)
        return;
    pumpEvents(times);
}
