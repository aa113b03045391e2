// Field placement in the factory-setting record.
#include "target/FactoryRecord.h"

#include <QtEndian>
#include <array>

namespace {

constexpr int kFlagsOffset = 0;
constexpr int kPowerOnModeOffset = 2;
constexpr int kCheckByteOffset = 3;
constexpr int kMbsnStart = 41;
constexpr int kMbsnMarker = 44;
constexpr int kPsnStart = 91;
constexpr int kPsnMarker = 94;
constexpr int kUidOffset = 144;
constexpr int kLcdIdOffset = 152;
constexpr int kLcdIdLength = 8;

constexpr uint32_t kCheckedBits = 0x00FFFFFF;
constexpr uint32_t kCheckModulus = 255;
constexpr uint32_t kPowerOnModeMax = 3;
constexpr std::array<uint32_t, 6> kWorksiteFlags{0x01, 0x02, 0x04, 0x08, 0x10, 0x20};

bool isWorksiteFlag(uint32_t flag)
{
    for (uint32_t known : kWorksiteFlags) {
        if (known == flag)
            return true;
    }
    return false;
}

} // namespace

FactoryRecord::FactoryRecord(int size)
    : m_bytes(size, char(0xFF))
{
}

QList<uint32_t> FactoryRecord::words() const
{
    QByteArray padded = m_bytes;
    padded.append((4 - padded.size() % 4) % 4, char(0xFF));
    QList<uint32_t> result(padded.size() / 4);
    for (qsizetype i = 0; i < result.size(); ++i)
        result[i] = qFromLittleEndian<uint32_t>(padded.constData() + 4 * i);
    return result;
}

uint32_t FactoryRecord::word0() const
{
    if (m_bytes.size() < 4)
        return 0;
    return qFromLittleEndian<uint32_t>(m_bytes.constData() + kFlagsOffset);
}

void FactoryRecord::putByte(int offset, uint8_t value)
{
    if (offset >= 0 && offset < m_bytes.size())
        m_bytes[offset] = static_cast<char>(value);
}

void FactoryRecord::updateCheckByte()
{
    putByte(kCheckByteOffset, static_cast<uint8_t>((word0() & kCheckedBits) % kCheckModulus));
}

uint8_t FactoryRecord::flagFromText(const QString &text)
{
    bool ok = false;
    const qulonglong value = text.trimmed().toULongLong(&ok, 16);
    return ok ? static_cast<uint8_t>(value & 0xFF) : 0;
}

bool FactoryRecord::checkWorksiteFlag(uint32_t flag) const
{
    const uint32_t w = word0();
    if ((w & kCheckedBits) % kCheckModulus != (w >> 24))
        return false;
    return isWorksiteFlag(flag) && (w & flag) == 0;
}

void FactoryRecord::setWorksiteFlag(uint32_t flag)
{
    uint16_t flags = static_cast<uint16_t>(word0() & 0xFFFF);
    if (isWorksiteFlag(flag))
        flags &= static_cast<uint16_t>(~flag);
    putByte(kFlagsOffset, static_cast<uint8_t>(flags & 0xFF));
    putByte(kFlagsOffset + 1, static_cast<uint8_t>(flags >> 8));
    updateCheckByte();
}

void FactoryRecord::setPowerOnMode(uint32_t mode)
{
    putByte(kPowerOnModeOffset, static_cast<uint8_t>(mode <= kPowerOnModeMax ? mode : 0));
    updateCheckByte();
}

void FactoryRecord::placeSerial(const QString &text, int length, int start, int marker)
{
    // The marker sits after the third character, so shorter fields have no valid form.
    if (length < marker - start || text.size() < length)
        return;
    const QByteArray ascii = text.left(length).toLatin1();
    int next = 0;
    for (int p = start; p <= start + length; ++p) {
        if (p == marker)
            putByte(p, static_cast<uint8_t>(length + 1));
        else
            putByte(p, static_cast<uint8_t>(ascii.at(next++)));
    }
}

void FactoryRecord::placeMbsn(const QString &text, int length)
{
    placeSerial(text, length, kMbsnStart, kMbsnMarker);
}

void FactoryRecord::placePsn(const QString &text, int length)
{
    placeSerial(text, length, kPsnStart, kPsnMarker);
}

void FactoryRecord::placeLcdId(const QString &text)
{
    const QByteArray ascii = text.left(kLcdIdLength).toLatin1();
    for (int i = 0; i < ascii.size(); ++i)
        putByte(kLcdIdOffset + i, static_cast<uint8_t>(ascii.at(i)));
}

void FactoryRecord::placeUid(uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        putByte(kUidOffset + i, static_cast<uint8_t>(value >> (8 * i)));
}
