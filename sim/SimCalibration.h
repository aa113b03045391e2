// The calibration area a board carries from the calibration station: RF data with its
// two tags, audio data, GPADC data holding the RF checksum. Each seed gives its own
// values, each part its own recognisable pattern.
#pragma once

#include <QByteArray>
#include <cstdint>

QByteArray simCalibrationArea(uint64_t seed);
// The RF checksum as stored: CRC-24 (calibration form) over the covered RF bytes.
uint32_t simRfChecksum(const QByteArray &area);
