// Finds the serial ports the setup dialog's port chooser offers.
#include "ui/ComPortScan.h"

#include "link/PortName.h"

#include <QFileInfo>

namespace {
// The port numbers a port name "COMn" can carry.
constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 254;
} // namespace

QList<int> scanComPorts(const QString &appDir)
{
    QList<int> ports;
    for (int n = kFirstComPort; n <= kLastComPort; ++n) {
        if (QFileInfo::exists(resolveComPort(appDir, PortName::comName(n))))
            ports.append(n);
    }
    return ports;
}
