// The USB bus seam on libusb-1.0: the real boards.
#pragma once

#include "link/UsbBus.h"

#include <mutex>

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
    QString readError() const override;

private:
    libusb_context *m_context = nullptr;
    QString m_initError;
    // Port threads list the bus while a scan does.
    mutable std::mutex m_readErrorMutex;
    QString m_readError;
};
