// Per-device data read from the target: the calibration area (RF, audio and the other
// part with the stored RF checksum) and the factory-setting record.
#pragma once

#include <QList>
#include <cstdint>

class TargetAccess;

namespace TargetData {

enum RfCheckResult : int {
    RfCalibrationIntact = 0,
    RfReadFailed = -1,
    RfTagMissing = -2,
    RfSecondTagMissing = -3,
    RfChecksumReadFailed = -4,
    RfChecksumMismatch = -5,
};

inline constexpr int kOtherCalibrationBytes = 24;
inline constexpr int kFactoryReadBytes = 1024;

// Whether words read from flash can be real data: an area of one repeated value other
// than all ones is what a target answers when the read did not really happen.
bool isPlausible(const QList<uint32_t> &words);

// Reads `count` words from `address` in pieces the link handles well. With
// `checkPlausible` an implausible area fails the read.
bool readArea(TargetAccess &access, uint32_t address, int count, QList<uint32_t> &words,
              bool pumpBetweenPieces, bool checkPlausible);

int checkRfCalibration(TargetAccess &access, uint32_t calibBase, int rfDataSize);

} // namespace TargetData
