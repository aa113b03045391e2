// "Start all" run to its end, for tests that look at what it started: the station's start
// runs on timers (and the USB scan aside), so the caller's event loop has to turn.
#pragma once

#include "app/DownloadStation.h"

#include <QTest>

// The settle wait, the bus scan and 16 spaced starts, with room for a busy machine.
inline constexpr int kStartAllWaitMs = 30000;

inline bool startAllAndWait(DownloadStation &station)
{
    if (!station.startAll())
        return false;
    return QTest::qWaitFor([&station] { return !station.isStarting(); }, kStartAllWaitMs);
}
