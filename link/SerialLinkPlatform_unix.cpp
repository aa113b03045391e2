// Terminal settings beyond QSerialPort, and port devices, on POSIX systems.
#include "link/SerialLinkPlatform.h"

#include "link/HostFrame.h"
#include "link/PortName.h"

#include <QFileInfo>
#include <QSerialPort>
#include <termios.h>

bool applyXonXoffCharacters(QSerialPort &port)
{
    // Qt's software flow control also sets IXANY, with which any received byte
    // restarts the output.
    const int fd = static_cast<int>(port.handle());
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXANY);
    settings.c_cc[VSTART] = HostFrame::kXon;
    settings.c_cc[VSTOP] = HostFrame::kXoff;
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool resumeHeldOutput(QSerialPort &port)
{
    // The terminal restarts output held by XOFF when XON/XOFF output control is switched
    // off (tcflow only undoes its own stop); it is switched on again at once.
    const int fd = static_cast<int>(port.handle());
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    termios released = settings;
    released.c_iflag &= ~static_cast<tcflag_t>(IXON);
    return ::tcsetattr(fd, TCSANOW, &released) == 0 && ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

QString platformPortDevice(const QString &appDir, int portNumber)
{
    // A configured link wins even when its target is missing (an unplugged adapter):
    // falling back to a ttyUSB name then could open another row's device.
    const QString linked = appDir + QStringLiteral("/cfg/ports/") + PortName::comName(portNumber);
    const QFileInfo info(linked);
    if (info.exists() || info.isSymLink())
        return linked;
    return QStringLiteral("/dev/ttyUSB%1").arg(portNumber - 1);
}
