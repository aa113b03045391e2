// What the simulated boards are: chip families, flash devices and the fixed layout of
// the boards' flash and RAM. One table each, so that the simulator, the sample
// installation and the demo job generator agree.
#pragma once

#include <QString>
#include <cstdint>

// Chip families. The chip identity word carries the model number in its upper 16 bits.
struct SimChipFamily {
    const char *name;
    uint16_t model;
    uint8_t programmerTag;  // which programmer build runs on it (Q74 shares Q52's)
    uint8_t flashWindow;    // top byte of the addresses the flash is read at
};

inline constexpr SimChipFamily kSimChipFamilies[] = {
    {"Q41", 0x8841, 0x41, 0x02},
    {"Q52", 0x8852, 0x52, 0x02},
    {"Q63", 0x8863, 0x63, 0x08},
    {"Q74", 0x8874, 0x52, 0x02},
};

const SimChipFamily *findSimChipFamily(const QString &name);
const SimChipFamily *findSimChipFamilyByTag(uint8_t programmerTag);

// Flash devices: the identity code the flash identity register reports and the size.
// The number in the name is the size in megabits; "x2" doubles it.
struct SimFlashType {
    const char *name;
    uint32_t idCode;
    uint32_t sizeBytes;
};

inline constexpr uint32_t kMiB = 1024 * 1024;

inline constexpr SimFlashType kSimFlashTypes[] = {
    {"flsh_spi8m", 0x00000, 1 * kMiB},       {"flsh_spi8x2m", 0x01000, 2 * kMiB},
    {"flsh_spi16m", 0x02000, 2 * kMiB},      {"flsh_spi16x2m", 0x03000, 4 * kMiB},
    {"flsh_spi32m", 0x04000, 4 * kMiB},      {"flsh_spi32x2m", 0x05000, 8 * kMiB},
    {"flsh_spi64m", 0x06000, 8 * kMiB},      {"flsh_spi64x2m", 0x07000, 16 * kMiB},
    {"flsh_spi128m", 0x10000, 16 * kMiB},    {"flsh_spi128x2m", 0x11000, 32 * kMiB},
    {"flsh_spi256m", 0x12000, 32 * kMiB},    {"flsh_spi256x2m", 0x13000, 64 * kMiB},
};

const SimFlashType *findSimFlashType(const QString &name);

// Flash layout of every board: sixteen 4 KiB sectors, then 64 KiB sectors to the end.
// Calibration and factory settings live in the small sectors, user data in the last
// 64 KiB sector. Offsets are from the flash base.
inline constexpr uint32_t kSimSmallSectorSize = 0x1000;
inline constexpr int kSimSmallSectorCount = 16;
inline constexpr uint32_t kSimLargeSectorSize = 0x10000;
inline constexpr uint32_t kSimCalibOffset = 0x2000;
inline constexpr uint32_t kSimCalibSize = 0x1000;  // per sector; the area spans two
inline constexpr uint32_t kSimFactOffset = 0x4000;
inline constexpr uint32_t kSimFactSize = 0x1000;
inline constexpr uint32_t kSimUserDataSize = 0x10000;
inline uint32_t simUserDataOffset(uint32_t flashSize) { return flashSize - kSimUserDataSize; }

// The sector map as a firmware header writes it, e.g. "(16x4k,63x64k)".
QString simSectorMap(uint32_t flashSize);

// Calibration area: offsets and sizes in bytes from its start.
inline constexpr int kSimRfDataSize = 5000;
inline constexpr int kSimAudioDataSize = 2400;
inline constexpr int kSimGpadcDataSize = 24;
inline constexpr int kSimCalibAreaSize = kSimRfDataSize + kSimAudioDataSize + kSimGpadcDataSize;
inline constexpr int kSimRfCrcCoverage = 4960;
inline constexpr int kSimRfCrcOffset = 7416;
inline constexpr uint32_t kSimRfTag0 = 0xCA1B0204;
inline constexpr uint32_t kSimRfTag0Alt = 0xCA1B0203;
inline constexpr uint32_t kSimRfTag2 = 0xCA11E703;
inline constexpr uint32_t kSimRfTag2Alt = 0xCA11E702;

// Word the boot code expects at flash offset 0 of a bootable image.
inline constexpr uint32_t kSimBootMagic = 0xD9EF0045;
