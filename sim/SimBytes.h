// Little-endian words in a board's byte images (flash areas, RAM, requests) and the
// simulator's one monotonic clock, shared by the serial ports and the USB bus.
#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>

inline void putWord(QByteArray &b, int offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[offset + i] = char(v >> (8 * i));
}

inline uint32_t getWord(const QByteArray &b, int offset)
{
    return uint8_t(b[offset]) | uint8_t(b[offset + 1]) << 8 | uint8_t(b[offset + 2]) << 16
        | uint32_t(uint8_t(b[offset + 3])) << 24;
}

inline int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
