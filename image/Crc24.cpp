// Table-driven CRC-24, eight bytes per step so that the checksums of a whole image cost
// milliseconds.
#include "image/Crc24.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xBBA1B5;
constexpr uint32_t kInitial = 0xFFFFFF;
constexpr uint32_t kFinalXor = 0xFFFFFF;

constexpr uint32_t reflect24(uint32_t value)
{
    uint32_t result = 0;
    for (int bit = 0; bit < 24; ++bit)
        if (value & (1u << bit))
            result |= 1u << (23 - bit);
    return result;
}

// tables[k][b]: the register after byte b followed by k zero bytes, starting from 0.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables makeTables()
{
    SliceTables tables{};
    const uint32_t reflected = reflect24(kPolynomial);
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b;
        for (int i = 0; i < 8; ++i)
            r = (r & 1) ? (r >> 1) ^ reflected : r >> 1;
        tables[0][b] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t prev = tables[k - 1][b];
            tables[k][b] = (prev >> 8) ^ tables[0][prev & 0xFF];
        }
    return tables;
}

constexpr SliceTables kTables = makeTables();

uint32_t load32le(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t crc24Reflected(const uint8_t *data, size_t length)
{
    const auto &t = kTables;
    uint32_t r = kInitial;
    while (length >= 8) {
        // The register is 24 bits wide, so its top byte is zero and the first word's
        // fourth byte enters the table unmixed.
        const uint32_t a = load32le(data) ^ r;
        const uint32_t b = load32le(data + 4);
        r = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24]
            ^ t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
        data += 8;
        length -= 8;
    }
    while (length--)
        r = (r >> 8) ^ t[0][(r ^ *data++) & 0xFF];
    return r ^ kFinalXor;
}

} // namespace

uint32_t crc24CalibForm(const uint8_t *data, size_t length)
{
    return crc24Reflected(data, length);
}

uint32_t crc24ChunkForm(const uint8_t *data, size_t length)
{
    const uint32_t value = crc24Reflected(data, length);
    return (value & 0xFF) << 16 | (value & 0xFF00) | value >> 16;
}
