// The USB bus seam on libusb-1.0: the real boards.
#pragma once

#include "link/UsbBus.h"

struct libusb_context;

class LibUsbBus : public UsbBus {
public:
    LibUsbBus();
    ~LibUsbBus() override;
    LibUsbBus(const LibUsbBus &) = delete;
    LibUsbBus &operator=(const LibUsbBus &) = delete;

    QList<UsbDeviceEntry> devices() override;
    std::unique_ptr<UsbHandle> open(const QString &name, int configuration,
                                    int interfaceNumber) override;

private:
    libusb_context *m_context = nullptr;
};
