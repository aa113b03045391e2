// The device's factory-setting record as the tool builds it before programming: worksite
// flags, power-on mode and their check byte, the two serial numbers, the LCD identity and
// the encrypted chip UID, each at its fixed offset. Bytes no operation touches keep what
// the record was started from (the device's record, or all 0xFF).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

class FactoryRecord {
public:
    // A record of `size` bytes, all 0xFF (an erased sector).
    explicit FactoryRecord(int size = 0);

    QByteArray &bytes() { return m_bytes; }
    const QByteArray &bytes() const { return m_bytes; }
    int size() const { return static_cast<int>(m_bytes.size()); }

    // The record as flash words, least significant byte first; a partial last word is
    // padded with 0xFF.
    QList<uint32_t> words() const;

    // A flag setting's hexadecimal text ("0x01", "3") as a flag or mode value: its low 8
    // bits, or 0 when it is not hexadecimal.
    static uint8_t flagFromText(const QString &text);

    // True when the check byte matches and `flag` (one of bits 0x01 ... 0x20) is clear,
    // that is, the station it stands for has been passed.
    bool checkWorksiteFlag(uint32_t flag) const;
    void setWorksiteFlag(uint32_t flag);
    void setPowerOnMode(uint32_t mode);

    // A serial number is placed only whole: a text shorter than `length` (an exhausted
    // pool gives an empty one) leaves the field as it was, marker included.
    void placeMbsn(const QString &text, int length);
    void placePsn(const QString &text, int length);
    // At most the first eight characters; bytes beyond a shorter text stay as they were.
    void placeLcdId(const QString &text);
    void placeUid(uint32_t value);

private:
    uint32_t word0() const;
    void updateCheckByte();
    void placeSerial(const QString &text, int length, int start, int marker);
    void putByte(int offset, uint8_t value);

    QByteArray m_bytes;
};
