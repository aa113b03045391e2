// The flash layout of the download settings: the flash base, the calibration and
// factory-setting sectors, the flash programmer paths and the four erase images. It is
// set from the header of the firmware file (readLodHeader, which also generates the
// erase images from the header's sector map) or from an entry of the flash list
// (setFlashType).
#pragma once

#include "config/DownloadSettings.h"
#include "config/FlashDescriptor.h"
#include "config/Reporter.h"

#include <QString>

#include <cstdint>

inline constexpr uint32_t kFlashBaseHigh = 0x08000000;
inline constexpr uint32_t kFlashBaseLow = 0x02000000;
// Flash offsets in the flash programmer's commands are 24 bits wide: it reaches this many
// bytes above the flash base.
inline constexpr uint32_t kFlashOffsetSpan = 0x01000000;

// Values of a header that the settings do not keep.
struct LodHeaderDetails {
    uint32_t userDataBase = 0;
    uint32_t userDataSize = 0;
};

// Applies the flash list entry `name` to the layout, using the current flash base; the
// flash size becomes unknown. Reports "The flash you had selected was not existed in our flash list" and changes
// nothing when the list has no such entry.
bool setFlashType(DownloadSettings &settings, const FlashList &flashList, Reporter &reporter,
                  const QString &name);

// Reads the header of a firmware file: the flash layout with the flash size, the checksum
// (the wrapping sum of the data words against a "#checksum=" line; settings.checksumOk),
// and the erase images, written to <appDir>/tmperase. True when the header was complete
// and the layout was applied. The flash base follows the file's address lines even when
// it fails.
bool readLodHeader(DownloadSettings &settings, const FlashList &flashList, Reporter &reporter,
                   const QString &appDir, const QString &path,
                   LodHeaderDetails *details = nullptr);

// Moves the flash base to the one `address` lies in, taking the calibration and factory
// sectors along (their offsets stay). Used by the calibration file loader.
void moveFlashLayoutTo(DownloadSettings &settings, uint32_t address);
