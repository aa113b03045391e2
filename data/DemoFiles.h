// Files of the sample installation and of demo jobs, built from the simulator's hardware
// tables so that tool, installation and simulated boards agree:
// flash programmer images, shipped erase images, a demo firmware and a calibration file.
#pragma once

#include "sim/SimHardware.h"

#include <QString>
#include <cstdint>

// Writes ramrun/ and erase/Q41/, erase/Q63/ below `dir`.
bool writeInstallationImages(const QString &dir, QString *error);

struct DemoFirmware {
    const SimFlashType *flash = nullptr;
    const SimChipFamily *family = nullptr;
    uint32_t sizeBytes = 256 * 1024;
    uint64_t seed = 1;
};

// A bootable firmware: an 8 KiB boot block at the flash base (starting with the boot
// magic) and the rest from the first large sector on, clear of the calibration,
// factory and user-data sectors; the header names the flash layout and ends with the
// checksum line.
bool writeDemoFirmware(const DemoFirmware &job, const QString &path, QString *error);

// A calibration parameter file: one address line (the calibration base) and the words
// of a complete, valid calibration area.
bool writeDemoCalibration(const SimChipFamily &family, uint64_t seed, const QString &path, QString *error);

inline uint32_t flashBaseOf(const SimChipFamily &family) { return uint32_t(family.flashWindow) << 24; }
