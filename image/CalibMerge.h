// Which parts of a device's calibration area survive a calibration parameter update.
// The image carries the file's whole area; the download thread reads back the parts
// that are not selected for update and patches them over the file's values, then
// recomputes the RF checksum when the RF data may have changed.
#pragma once

#include "config/DownloadSettings.h"

#include <QString>
#include <cstdint>

// Calibration area: offsets from the calibration base and sizes in bytes.
namespace CalibArea {
inline constexpr uint32_t kRfOffset = 0;
inline constexpr uint32_t kRfSize = 5000;
inline constexpr uint32_t kAudioOffset = 5000;
inline constexpr uint32_t kAudioSize = 2400;
inline constexpr uint32_t kGpadcOffset = kRfSize + kAudioSize;
inline constexpr uint32_t kGpadcSize = 24;
} // namespace CalibArea

// Whether a job path names a calibration parameter file (".cfp", any case).
bool isCalibrationFilePath(const QString &path);

enum class CalibVariant {
    None,               // no calibration parameters in the job
    CalibrationOnly,    // the firmware file is a .cfp: only calibration is written
    FirmwareWithUpdate, // a .cfp update file follows the firmware
};

struct CalibPartSelection {
    CalibVariant variant = CalibVariant::None;
    // Read from the device and patched into the image.
    bool keepRf = false;
    bool keepAudio = false;
    bool keepGpadc = false;
    bool recomputeRfCrc = false;
};

// The variant follows the job (firmwareIsCalibFile is the job flag of that name); the
// selection follows the settings of that variant.
CalibPartSelection calibPartSelection(const DownloadSettings &settings, bool firmwareIsCalibFile);
