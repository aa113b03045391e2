// Compound file and BIFF8 record reading for XlsNumberFormats; see XlsNumberFormats.h.
#include "config/XlsNumberFormats.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cmath>

namespace {

// Compound file (the container of an .xls workbook).
constexpr char kCfbMagic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr int kCfbHeaderSize = 512;
constexpr int kHeaderDifatEntries = 109;
constexpr int kDirEntrySize = 128;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr int kDirTypeStream = 2;

// BIFF8 records.
constexpr uint16_t kRecBof = 0x0809;
constexpr uint16_t kRecEof = 0x000A;
constexpr uint16_t kRecFormat = 0x041E;
constexpr uint16_t kRecXf = 0x00E0;
constexpr uint16_t kRecBoundSheet = 0x0085;
constexpr uint16_t kRecNumber = 0x0203;
constexpr uint16_t kRecRk = 0x027E;
constexpr uint16_t kRecMulRk = 0x00BD;
constexpr uint16_t kBiff8Version = 0x0600;

// Built-in number formats that need no FORMAT record.
constexpr uint16_t kFormatGeneral = 0;
constexpr uint16_t kFormatZero = 1;
constexpr uint16_t kFormatText = 49;

// General shows a whole number in full up to this many digits.
constexpr double kGeneralWholeLimit = 1e11;
// Excel shows at most 15 significant digits.
constexpr double kSignificantLimit = 1e15;

uint16_t u16(const QByteArray &b, qsizetype at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

uint32_t u32(const QByteArray &b, qsizetype at)
{
    return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16;
}

class CompoundFile {
public:
    explicit CompoundFile(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // The named stream's bytes; nothing when the container does not add up.
    std::optional<QByteArray> stream(const QString &name)
    {
        if (m_bytes.size() < kCfbHeaderSize || !m_bytes.startsWith(QByteArray(kCfbMagic, 8)))
            return std::nullopt;
        const int shift = u16(m_bytes, 0x1E);
        const int miniShift = u16(m_bytes, 0x20);
        if ((shift != 9 && shift != 12) || miniShift != 6)
            return std::nullopt;
        m_sectorSize = 1 << shift;
        m_miniSectorSize = 1 << miniShift;
        if (!readFat())
            return std::nullopt;
        const std::optional<QByteArray> directory = chain(u32(m_bytes, 0x30));
        if (!directory || directory->size() < kDirEntrySize)
            return std::nullopt;
        const uint32_t miniCutoff = u32(m_bytes, 0x38);
        for (qsizetype at = 0; at + kDirEntrySize <= directory->size(); at += kDirEntrySize) {
            const int nameBytes = u16(*directory, at + 0x40);
            if (nameBytes < 2 || nameBytes > 64 || (*directory)[at + 0x42] != kDirTypeStream)
                continue;
            const QString entryName = QString::fromUtf16(
                reinterpret_cast<const char16_t *>(directory->constData() + at), nameBytes / 2 - 1);
            if (entryName.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            const uint32_t start = u32(*directory, at + 0x74);
            const uint32_t size = u32(*directory, at + 0x78);
            std::optional<QByteArray> data;
            if (size < miniCutoff) {
                const std::optional<QByteArray> miniStream = chain(u32(*directory, 0x74));
                const std::optional<QByteArray> miniFat = chain(u32(m_bytes, 0x3C));
                if (miniStream && miniFat)
                    data = miniChain(*miniStream, *miniFat, start);
            } else {
                data = chain(start);
            }
            if (!data || data->size() < qsizetype(size))
                return std::nullopt;
            return data->left(size);
        }
        return std::nullopt;
    }

private:
    qsizetype sectorOffset(uint32_t sector) const { return (qsizetype(sector) + 1) * m_sectorSize; }
    bool sectorInFile(uint32_t sector) const
    {
        return sector <= kMaxRegularSector && sectorOffset(sector) + m_sectorSize <= m_bytes.size();
    }

    bool readFat()
    {
        const uint32_t fatSectors = u32(m_bytes, 0x2C);
        QList<uint32_t> fatIds;
        for (int i = 0; i < kHeaderDifatEntries && uint32_t(fatIds.size()) < fatSectors; ++i)
            fatIds.append(u32(m_bytes, 0x4C + 4 * i));
        uint32_t difat = u32(m_bytes, 0x44);
        const int perDifat = m_sectorSize / 4 - 1;
        for (uint32_t guard = 0; uint32_t(fatIds.size()) < fatSectors; ++guard) {
            if (!sectorInFile(difat) || guard > uint32_t(m_bytes.size() / m_sectorSize))
                return false;
            const qsizetype at = sectorOffset(difat);
            for (int i = 0; i < perDifat && uint32_t(fatIds.size()) < fatSectors; ++i)
                fatIds.append(u32(m_bytes, at + 4 * i));
            difat = u32(m_bytes, at + 4 * perDifat);
        }
        for (const uint32_t id : std::as_const(fatIds)) {
            if (!sectorInFile(id))
                return false;
            const qsizetype at = sectorOffset(id);
            for (int i = 0; i < m_sectorSize / 4; ++i)
                m_fat.append(u32(m_bytes, at + 4 * i));
        }
        return true;
    }

    std::optional<QByteArray> chain(uint32_t sector) const
    {
        QByteArray data;
        for (qsizetype steps = 0; sector != kEndOfChain; ++steps) {
            if (!sectorInFile(sector) || sector >= uint32_t(m_fat.size()) || steps > m_fat.size())
                return std::nullopt;
            data += m_bytes.mid(sectorOffset(sector), m_sectorSize);
            sector = m_fat[sector];
        }
        return data;
    }

    std::optional<QByteArray> miniChain(const QByteArray &miniStream, const QByteArray &miniFat,
                                        uint32_t sector) const
    {
        QByteArray data;
        const qsizetype entries = miniFat.size() / 4;
        for (qsizetype steps = 0; sector != kEndOfChain; ++steps) {
            const qsizetype at = qsizetype(sector) * m_miniSectorSize;
            if (qsizetype(sector) >= entries || steps > entries
                || at + m_miniSectorSize > miniStream.size())
                return std::nullopt;
            data += miniStream.mid(at, m_miniSectorSize);
            sector = u32(miniFat, 4 * qsizetype(sector));
        }
        return data;
    }

    QByteArray m_bytes;
    int m_sectorSize = 0;
    int m_miniSectorSize = 0;
    QList<uint32_t> m_fat;
};

struct Record {
    uint16_t type = 0;
    QByteArray data;
};

// Reads the record at offset and advances it; false at the end or on a record that overruns.
bool nextRecord(const QByteArray &stream, qsizetype &offset, Record &record)
{
    if (offset + 4 > stream.size())
        return false;
    const uint16_t length = u16(stream, offset + 2);
    if (offset + 4 + length > stream.size())
        return false;
    record.type = u16(stream, offset);
    record.data = stream.mid(offset + 4, length);
    offset += 4 + length;
    return true;
}

// An unformatted string of count characters at `at` (BIFF8: a flags byte, then Latin-1
// or UTF-16LE characters); nothing for rich or extended strings, which formats never are.
std::optional<QString> biffString(const QByteArray &data, qsizetype at, int count)
{
    if (at >= data.size())
        return std::nullopt;
    const uint8_t flags = uint8_t(data[at]);
    if (flags & 0x0C)
        return std::nullopt;
    ++at;
    if (flags & 0x01) {
        if (at + 2 * count > data.size())
            return std::nullopt;
        QString text(count, Qt::Uninitialized);
        for (int i = 0; i < count; ++i)
            text[i] = QChar(u16(data, at + 2 * i));
        return text;
    }
    if (at + count > data.size())
        return std::nullopt;
    return QString::fromLatin1(data.constData() + at, count);
}

}  // namespace

XlsNumberFormats XlsNumberFormats::read(const QString &path, const QString &sheetName)
{
    XlsNumberFormats formats;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return formats;
    CompoundFile container(file.readAll());
    const std::optional<QByteArray> stream = container.stream(QStringLiteral("Workbook"));
    if (!stream)
        return formats;

    QHash<uint16_t, QString> formatCodes{{kFormatGeneral, QStringLiteral("General")},
                                         {kFormatZero, QStringLiteral("0")},
                                         {kFormatText, QStringLiteral("@")}};
    QList<uint16_t> xfFormats;
    std::optional<qsizetype> sheetOffset;
    qsizetype offset = 0;
    Record record;
    if (!nextRecord(*stream, offset, record) || record.type != kRecBof || record.data.size() < 2
        || u16(record.data, 0) != kBiff8Version)
        return formats;
    bool ended = false;
    while (!ended && nextRecord(*stream, offset, record)) {
        const QByteArray &d = record.data;
        ended = record.type == kRecEof;
        if (record.type == kRecFormat && d.size() >= 5) {
            if (const std::optional<QString> code = biffString(d, 4, u16(d, 2)))
                formatCodes.insert(u16(d, 0), *code);
            else
                formatCodes.remove(u16(d, 0));
        } else if (record.type == kRecXf && d.size() >= 4) {
            xfFormats.append(u16(d, 2));
        } else if (record.type == kRecBoundSheet && d.size() >= 8) {
            const std::optional<QString> name = biffString(d, 7, uint8_t(d[6]));
            if (name && name->compare(sheetName, Qt::CaseInsensitive) == 0 && !sheetOffset)
                sheetOffset = u32(d, 0);
        }
    }
    if (!ended || !sheetOffset)
        return formats;

    auto noteCell = [&](uint16_t row, uint16_t column, uint16_t xf) {
        if (column != 0)
            return;
        if (xf < xfFormats.size() && formatCodes.contains(xfFormats[xf]))
            formats.m_columnA.insert(row, formatCodes.value(xfFormats[xf]));
        else
            formats.m_columnA.remove(row);
    };
    offset = *sheetOffset;
    if (!nextRecord(*stream, offset, record) || record.type != kRecBof)
        return formats;
    while (nextRecord(*stream, offset, record) && record.type != kRecEof) {
        const QByteArray &d = record.data;
        if ((record.type == kRecNumber || record.type == kRecRk) && d.size() >= 6) {
            noteCell(u16(d, 0), u16(d, 2), u16(d, 4));
        } else if (record.type == kRecMulRk && d.size() >= 12) {
            // Row, first column, then (XF, value) pairs of 6 bytes, then the last column.
            if (u16(d, 2) == 0)
                noteCell(u16(d, 0), 0, u16(d, 4));
        }
    }
    return formats;
}

std::optional<QString> XlsNumberFormats::columnAFormat(unsigned row) const
{
    const auto it = m_columnA.constFind(row);
    if (it == m_columnA.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> displayedNumber(double value, const QString &formatCode)
{
    if (!std::isfinite(value) || std::trunc(value) != value)
        return std::nullopt;
    if (formatCode.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0
        || formatCode == QLatin1String("@")) {
        if (std::fabs(value) >= kGeneralWholeLimit)
            return std::nullopt;
        return QString::number(value + 0.0, 'f', 0);
    }
    const bool zerosOnly = !formatCode.isEmpty()
        && std::all_of(formatCode.cbegin(), formatCode.cend(),
                       [](QChar c) { return c == QLatin1Char('0'); });
    if (!zerosOnly || value < 0 || value >= kSignificantLimit)
        return std::nullopt;
    return QString::number(value + 0.0, 'f', 0).rightJustified(formatCode.size(), QLatin1Char('0'));
}
