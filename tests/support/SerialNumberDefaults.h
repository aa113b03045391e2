// The serial-number settings of a new settings file, with both kinds in use and generated:
// what the pool tests start from.
#pragma once

#include "config/DownloadSettings.h"

inline void setSerialNumberDefaults(DownloadSettings &s)
{
    s.USEMBSN = true;
    s.MBSNSOURCE_SOURCE_TYPE = 3;
    s.MBSNSOURCE_INIT_NUM = QStringLiteral("T10MZZZ201010001");
    s.MBSNSOURCE_MASK_NUM = QStringLiteral("T10MZZZ20101****");
    s.MBSNSOURCE_MAX_NUM = 10000;
    s.USEPSN = true;
    s.PSNSOURCE_SOURCE_TYPE = 3;
    s.PSNSOURCE_INIT_NUM = QString(20, QLatin1Char('0'));
    s.PSNSOURCE_MASK_NUM = QString(12, QLatin1Char('0')) + QString(8, QLatin1Char('*'));
    s.PSNSOURCE_MAX_NUM = 10000;
    s.BSNLEN = 16;
    s.PSNLEN = 20;
}
