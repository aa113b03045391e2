// Communication settings beyond QSerialPort, and port devices, on Windows.
#include "link/SerialLinkPlatform.h"

#include "link/PortName.h"

#include <QSerialPort>
#include <windows.h>

bool applyXonXoffCharacters(QSerialPort &)
{
    // A Windows port in XON/XOFF mode keeps the driver's XON and XOFF characters and
    // resumes its output at the XON character only.
    return true;
}

bool resumeHeldOutput(QSerialPort &port)
{
    return ::EscapeCommFunction(static_cast<HANDLE>(port.handle()), SETXON) != 0;
}

QString platformPortDevice(const QString &, int portNumber)
{
    return PortName::windowsDeviceName(portNumber);
}
