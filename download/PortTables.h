// Per-port state shared between the station (GUI thread) and the port workers, one entry
// per port index: whether each mode's worker holds its port, the stop it is asked for, the
// USB board a USB row serves and the chip UID of the device on it. Each worker writes only
// its own entries. Atomics, or a lock held for one access, so nothing else is needed.
#pragma once

#include "config/DownloadSettings.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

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

// One row of the USB port table; filled by the bus scan of "Start all" and emptied by
// the port's worker when it ends, while the window may read it.
struct UsbPortSlot {
    std::atomic<bool> enabled{false};

    QString deviceName() const
    {
        std::lock_guard lock(m_mutex);
        return m_deviceName;
    }
    void setDeviceName(const QString &name)
    {
        std::lock_guard lock(m_mutex);
        m_deviceName = name;
    }

private:
    mutable std::mutex m_mutex;
    QString m_deviceName;
};

struct PortTables {
    PortTables()
    {
        for (auto &slot : uidSlots)
            slot.store(kNoChipUid);
    }

    PortFlagTable serial;
    PortFlagTable usb;
    std::array<UsbPortSlot, kPortCount> usbSlots;
    // Encrypted chip UID of the device on each port index, shared by both modes.
    std::array<std::atomic<uint32_t>, kPortCount> uidSlots;
};
