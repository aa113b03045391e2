// Communication settings beyond QSerialPort, and port devices, on Windows.
#include "link/SerialLinkPlatform.h"

#include "link/PortName.h"

bool resumeOutputOnXonOnly(QSerialPort &)
{
    // A Windows port in XON/XOFF mode resumes its output at the XON character only.
    return true;
}

QString platformPortDevice(const QString &, int portNumber)
{
    return PortName::windowsDeviceName(portNumber);
}
