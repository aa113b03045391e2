// Terminal settings beyond QSerialPort on POSIX systems.
#include "link/SerialLinkPlatform.h"

#include <QSerialPort>
#include <termios.h>

bool resumeOutputOnXonOnly(QSerialPort &port)
{
    // Qt's software flow control also sets IXANY, with which any received byte
    // restarts the output.
    const int fd = static_cast<int>(port.handle());
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXANY);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}
