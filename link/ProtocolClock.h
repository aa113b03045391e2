// The one clock behind every fixed wait and time limit of the target protocol. The
// product always runs at real time; tests may speed it up so that a 3000 ms limit
// passes in a fraction of that without changing any protocol constant.
#pragma once

#include <cstdint>

namespace ProtocolClock {

// Milliseconds on the protocol's time scale since an arbitrary start.
int64_t nowMs();

// Sleeps for the given protocol milliseconds (scaled down when sped up).
void sleepMs(int64_t ms);

// The real milliseconds a wait of `ms` protocol milliseconds lasts; at least 1 for a
// positive wait, so that a sped-up poll still yields the processor.
int64_t realMs(int64_t ms);

// Protocol time runs `factor` times faster than real time (1 = real time).
void setSpeedup(int factor);
int speedup();

} // namespace ProtocolClock
