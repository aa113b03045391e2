// How much faster than real time the protocol clock runs in a whole-station test. The
// protocol's reply limits shrink with it, so a sanitized build, several times slower,
// keeps them nearer to real time: a good board must not fail only because the build is
// slow.
#pragma once

#include <QtGlobal>

#include <algorithm>

inline int stationTestSpeedup(int fast)
{
    constexpr int kSanitizedSpeedup = 2;
    return qEnvironmentVariableIsSet("TARSEL_ASAN") ? std::min(fast, kSanitizedSpeedup) : fast;
}
