#include "link/EventPump.h"

#include <QCoreApplication>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// A stop or a repaint waiting this long is not noticeable; pumping more often is.
constexpr auto kThrottleGap = std::chrono::milliseconds(5);

thread_local Clock::time_point t_lastPump{};

} // namespace

void pumpEvents(int times)
{
    if (!QCoreApplication::instance())
        return;
    for (int i = 0; i < times; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    t_lastPump = Clock::now();
}

void pumpEventsThrottled(int times)
{
    if (Clock::now() - t_lastPump < kThrottleGap)
        return;
    pumpEvents(times);
}
