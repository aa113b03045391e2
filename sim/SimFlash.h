// A NOR flash: erasing sets bytes to 0xFF, programming can only clear bits, so writing
// over data that was not erased leaves the AND of old and new. Storage is allocated per
// 4 KiB page on first write, so a 64 MiB device costs nothing until it is programmed.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <vector>

class SimFlash {
public:
    explicit SimFlash(uint32_t sizeBytes);

    uint32_t size() const { return m_size; }

    // Start and size of the sector holding the offset (the board's sector map).
    uint32_t sectorStart(uint32_t offset) const;
    uint32_t sectorSize(uint32_t offset) const;

    // False when the range leaves the device.
    bool contains(uint32_t offset, uint32_t length) const;
    bool erase(uint32_t offset, uint32_t length);
    bool program(uint32_t offset, const uint8_t *data, uint32_t length);
    // Sets bytes as they are, bypassing NOR rules: how a board leaves the factory.
    bool load(uint32_t offset, const QByteArray &bytes);

    QByteArray read(uint32_t offset, uint32_t length) const;
    uint32_t readWord(uint32_t offset) const;

private:
    static constexpr uint32_t kPageSize = 0x1000;
    uint8_t *page(uint32_t index);

    uint32_t m_size;
    std::vector<std::unique_ptr<uint8_t[]>> m_pages;
};
