// Communication settings beyond QSerialPort on Windows.
#include "link/SerialLinkPlatform.h"

bool resumeOutputOnXonOnly(QSerialPort &)
{
    // A Windows port in XON/XOFF mode resumes its output at the XON character only.
    return true;
}
