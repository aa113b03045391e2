// The process bus: libusb, or the bus a test or demonstration installed.
#include "link/UsbBus.h"

#include "link/LibUsbBus.h"

#include <atomic>

namespace {
std::atomic<UsbBus *> g_installed{nullptr};
} // namespace

UsbBus &UsbBus::instance()
{
    if (UsbBus *bus = g_installed.load())
        return *bus;
    // Created on first use only, so a station that never scans never opens libusb.
    static LibUsbBus libusb;
    return libusb;
}

void UsbBus::install(UsbBus *bus)
{
    g_installed.store(bus);
}
