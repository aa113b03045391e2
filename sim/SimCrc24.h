// CRC-24 as the boards compute it: polynomial 0xBBA1B5, reflected, initial value and
// final XOR 0xFFFFFF. The calibration form is the plain reflected value; the chunk form
// (what the flash programmer compares) has its three bytes in the opposite order.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t simCrc24CalibForm(const uint8_t *data, size_t length);
uint32_t simCrc24ChunkForm(const uint8_t *data, size_t length);
