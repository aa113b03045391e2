// CRC-24 of image and calibration data: width 24, polynomial 0xBBA1B5, initial value and
// final XOR 0xFFFFFF, reflected input and output. The same 24 bits travel in two byte
// orders: the calibration area stores the standard reflected value, the flash programmer
// compares chunk checksums with the three bytes swapped.
#pragma once

#include <cstddef>
#include <cstdint>

// Standard reflected value; "123456789" gives 0x4E86CB. The RF calibration checksum.
uint32_t crc24CalibForm(const uint8_t *data, size_t length);

// The calibration form with its low and high bytes swapped; the chunk checksums of a
// LOD block.
uint32_t crc24ChunkForm(const uint8_t *data, size_t length);
