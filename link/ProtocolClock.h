// The one clock behind every fixed wait and time limit of the target protocol. The
// product always runs at real time. Tests may speed up the fixed waits (the hardware's
// settle times and poll intervals) so that a run passes in a fraction of the time; limits
// on what a healthy board does (a reply, a re-enumeration) keep to real time whatever
// that speed-up, so that a slow or busy machine never fails a good board. Only a test of
// a board that stays silent shortens the limits, on their own scale.
#pragma once

#include <cstdint>

namespace ProtocolClock {

// Milliseconds on the fixed waits' time scale since an arbitrary start.
int64_t nowMs();

// Sleeps for the given protocol milliseconds (scaled down when sped up).
void sleepMs(int64_t ms);

// The real milliseconds a wait of `ms` protocol milliseconds lasts; at least 1 for a
// positive wait, so that a sped-up poll still yields the processor.
int64_t realMs(int64_t ms);

// The fixed waits run `factor` times faster than real time (1 = real time).
void setSpeedup(int factor);
int speedup();

// However sped up, a limit lasts at least this long in real time (or its own length when
// shorter): far longer than a healthy board's reply takes on a loaded machine.
inline constexpr int64_t kLimitFloorMs = 2000;

// The real milliseconds a limit of `ms` protocol milliseconds lasts: `ms` itself unless a
// limit speed-up is set, and never less than the floor.
int64_t limitRealMs(int64_t ms);

// Limits run `factor` times faster than real time (1 = real time), down to the floor: for
// tests of boards that never answer or come back late, so that they end sooner.
void setLimitSpeedup(int factor);
int limitSpeedup();

// A limit that starts when it is made and runs on the limits' scale.
class Limit {
public:
    explicit Limit(int64_t ms);
    bool expired() const;

private:
    int64_t m_endRealNs;
};

} // namespace ProtocolClock
