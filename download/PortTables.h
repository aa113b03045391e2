// Per-port state shared between the station (GUI thread) and the port workers, one entry
// per port index: whether each mode's worker holds its port, the stop it is asked for,
// and the chip UID of the device it serves. Each worker writes only its own entries; the
// station reads them. Atomics, so no lock is needed.
#pragma once

#include "config/DownloadSettings.h"

#include <array>
#include <atomic>
#include <cstdint>

inline constexpr uint32_t kNoChipUid = 0xFFFFFFFF;

// The flags of one port's worker.
struct PortFlags {
    // The worker holds the port: set by a start, cleared once the port may start again
    // (a serial port at its stop, a USB board when its worker has let go of it).
    std::atomic<bool> running{false};
    // A stop was asked for: the work loop ends at its next look.
    std::atomic<bool> stop{false};
};

using PortFlagTable = std::array<PortFlags, kPortCount>;

struct PortTables {
    PortTables()
    {
        for (auto &slot : uidSlots)
            slot.store(kNoChipUid);
    }

    PortFlagTable serial;
    PortFlagTable usb;
    // Encrypted chip UID of the device on each port index, shared by both modes.
    std::array<std::atomic<uint32_t>, kPortCount> uidSlots;
};
