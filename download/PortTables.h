// Per-port state shared between the window (GUI thread) and the download threads, one
// entry per port index. Each thread touches only its own entries; the window writes the
// stop flag and the chip UID slot. Atomics, so no lock is needed.
#pragma once

#include "config/DownloadSettings.h"

#include <array>
#include <atomic>
#include <cstdint>

inline constexpr uint32_t kNoChipUid = 0xFFFFFFFF;

struct PortTables {
    PortTables()
    {
        for (auto &slot : uidSlots)
            slot.store(kNoChipUid);
    }

    std::array<std::atomic<bool>, kPortCount> serialStopFlags{};
    std::array<std::atomic<bool>, kPortCount> usbStopFlags{};
    // Encrypted chip UID of the device on each port index, shared by both modes.
    std::array<std::atomic<uint32_t>, kPortCount> uidSlots;
};
