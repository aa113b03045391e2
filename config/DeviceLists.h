// Reads the installation's lists of supported flash devices (cfg/flashlist.cfg) and LCD
// panels (cfg/lcdlist.cfg). The program never writes them. Each read appends to the list.
#pragma once

#include "config/FlashDescriptor.h"
#include "config/Reporter.h"

#include <QString>

bool readFlashList(FlashList &list, Reporter &reporter, const QString &appDir);
bool readLcdList(LcdList &list, Reporter &reporter, const QString &appDir);

// The first descriptor whose NAME equals `name` exactly, or nullptr.
const FlashDescriptor *findFlashDescriptor(const FlashList &list, const QString &name);
