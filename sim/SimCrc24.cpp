// Table-driven reflected CRC-24, written independently of the host's.
#include "sim/SimCrc24.h"

#include <array>

namespace {

constexpr uint32_t reflect24(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 24; ++i)
        if (v & (1u << i))
            r |= 1u << (23 - i);
    return r;
}

constexpr uint32_t kReflectedPoly = reflect24(0xBBA1B5);
constexpr uint32_t kInit = 0xFFFFFF;
constexpr uint32_t kFinalXor = 0xFFFFFF;

constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? (c >> 1) ^ kReflectedPoly : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

} // namespace

uint32_t simCrc24CalibForm(const uint8_t *data, size_t length)
{
    uint32_t crc = kInit;
    for (size_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF];
    return (crc ^ kFinalXor) & 0xFFFFFF;
}

uint32_t simCrc24ChunkForm(const uint8_t *data, size_t length)
{
    const uint32_t c = simCrc24CalibForm(data, length);
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
