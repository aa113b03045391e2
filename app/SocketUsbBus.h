// A USB bus served by another process on a Unix-domain socket (tarsel-sim --usb), behind
// the link's bus seam: the same boards as with --simulate-usb, but in a process of their
// own, so they outlive the tool when it is killed and restarted. Installed only by the
// developer option --usb-bus. Each open handle is a connection of its own; closing it (or
// the end of the process) releases the board.
#pragma once

#include "link/UsbBus.h"

class SocketUsbBus : public UsbBus {
public:
    explicit SocketUsbBus(const QString &path);

    // Empty when the server cannot be reached.
    QList<UsbDeviceEntry> devices() override;
    std::unique_ptr<UsbHandle> open(const QString &name, int configuration,
                                    int interfaceNumber) override;

private:
    const QString m_path;
};
