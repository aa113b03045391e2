// Entries of the flash list (cfg/flashlist.cfg) and the LCD list (cfg/lcdlist.cfg).
// Fields stay text as in the files; numbers are converted where a flash type is applied.
#pragma once

#include <QList>
#include <QString>

struct FlashDescriptor {
    QString NAME;
    QString ERASECALIB;
    QString ERASEFACT;
    QString ERASEUSR;
    QString ERASEALL;
    QString FACTADDR;
    QString FACTSIZE;
    QString CALIBADDR;
    QString CALIBSIZE;
    QString HSTRAMRUN;
    QString USBRAMRUN;
};

struct LcdEntry {
    QString ID;
    QString VALUE;
};

using FlashList = QList<FlashDescriptor>;
using LcdList = QList<LcdEntry>;
