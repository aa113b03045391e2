// NOR flash storage.
#include "sim/SimFlash.h"

#include "sim/SimHardware.h"

#include <algorithm>
#include <cstring>

SimFlash::SimFlash(uint32_t sizeBytes)
    : m_size(sizeBytes), m_pages(sizeBytes / kPageSize)
{
}

uint32_t SimFlash::sectorStart(uint32_t offset) const
{
    const uint32_t smallEnd = kSimSmallSectorCount * kSimSmallSectorSize;
    if (offset < smallEnd)
        return offset & ~(kSimSmallSectorSize - 1);
    return offset & ~(kSimLargeSectorSize - 1);
}

uint32_t SimFlash::sectorSize(uint32_t offset) const
{
    return offset < kSimSmallSectorCount * kSimSmallSectorSize ? kSimSmallSectorSize : kSimLargeSectorSize;
}

bool SimFlash::contains(uint32_t offset, uint32_t length) const
{
    return offset <= m_size && length <= m_size - offset;
}

uint8_t *SimFlash::page(uint32_t index)
{
    auto &p = m_pages[index];
    if (!p) {
        p.reset(new uint8_t[kPageSize]);
        std::memset(p.get(), 0xFF, kPageSize);
    }
    return p.get();
}

bool SimFlash::erase(uint32_t offset, uint32_t length)
{
    if (!contains(offset, length))
        return false;
    for (uint32_t pos = offset; pos < offset + length;) {
        const uint32_t index = pos / kPageSize;
        const uint32_t inPage = pos % kPageSize;
        const uint32_t n = std::min(kPageSize - inPage, offset + length - pos);
        if (inPage == 0 && n == kPageSize)
            m_pages[index].reset();
        else if (m_pages[index])
            std::memset(m_pages[index].get() + inPage, 0xFF, n);
        pos += n;
    }
    return true;
}

bool SimFlash::program(uint32_t offset, const uint8_t *data, uint32_t length)
{
    if (!contains(offset, length))
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t pos = offset + i;
        if (data[i] == 0xFF)
            continue;  // leaves the cell as it is; no need to allocate a page
        page(pos / kPageSize)[pos % kPageSize] &= data[i];
    }
    return true;
}

bool SimFlash::load(uint32_t offset, const QByteArray &bytes)
{
    if (!contains(offset, uint32_t(bytes.size())))
        return false;
    for (int i = 0; i < bytes.size(); ++i) {
        const uint32_t pos = offset + uint32_t(i);
        page(pos / kPageSize)[pos % kPageSize] = uint8_t(bytes[i]);
    }
    return true;
}

QByteArray SimFlash::read(uint32_t offset, uint32_t length) const
{
    if (!contains(offset, length))
        return {};
    QByteArray out(int(length), char(0xFF));
    for (uint32_t pos = offset; pos < offset + length;) {
        const uint32_t index = pos / kPageSize;
        const uint32_t inPage = pos % kPageSize;
        const uint32_t n = std::min(kPageSize - inPage, offset + length - pos);
        if (m_pages[index])
            std::memcpy(out.data() + (pos - offset), m_pages[index].get() + inPage, n);
        pos += n;
    }
    return out;
}

uint32_t SimFlash::readWord(uint32_t offset) const
{
    const QByteArray b = read(offset, 4);
    if (b.size() != 4)
        return 0xFFFFFFFF;
    return uint8_t(b[0]) | uint8_t(b[1]) << 8 | uint8_t(b[2]) << 16 | uint32_t(uint8_t(b[3])) << 24;
}
