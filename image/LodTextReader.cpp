// Chunked line reading and hexadecimal scanning of LOD text files.
#include "image/LodTextReader.h"

#include "image/FlashLayout.h"

#include <QFileInfo>
#include <QtEndian>

#include <array>
#include <cstring>

namespace {

constexpr size_t kChunkSize = 1 << 20;

constexpr std::array<int8_t, 256> makeHexTable()
{
    std::array<int8_t, 256> table{};
    for (auto &entry : table)
        entry = -1;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = int8_t(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = int8_t(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = int8_t(c - 'A' + 10);
    return table;
}

constexpr std::array<int8_t, 256> kHexTable = makeHexTable();

// True when one of the eight bytes of `word` equals `byte`.
bool hasByte(uint64_t word, char byte)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t x = word ^ (kOnes * uint8_t(byte));
    return ((x - kOnes) & ~x & (kOnes << 7)) != 0;
}

// Eight hexadecimal digits at p as their value; false when one of them is no digit.
bool parseEightDigits(const char *p, uint32_t &value)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = kOnes * 0x80;
    const uint64_t raw = qFromLittleEndian<uint64_t>(p);
    // Per byte, without carries between bytes (every byte is below 0x80): fold letters
    // to lower case and test the digit and letter ranges. A folded byte in the digit
    // range must have been a digit already, not a control character.
    const uint64_t folded = raw | kOnes * 0x20;
    const uint64_t isDigit = (folded + kOnes * (0x80 - '0')) & ~(folded + kOnes * (0x7F - '9'))
        & (raw << 2) & kHigh;
    const uint64_t isLetter = (folded + kOnes * (0x80 - 'a')) & ~(folded + kOnes * (0x7F - 'f')) & kHigh;
    if ((raw & kHigh) || (isDigit | isLetter) != kHigh)
        return false;
    const uint64_t nibbles = (folded & kOnes * 0x0F) + ((folded >> 6) & kOnes) * 9;
    // The first character is the lowest byte and the most significant digit.
    const uint64_t pairs = ((nibbles & 0x000F000F000F000Full) << 4) | ((nibbles >> 8) & 0x000F000F000F000Full);
    const uint64_t quads = ((pairs & 0x000000FF000000FFull) << 8) | ((pairs >> 16) & 0x000000FF000000FFull);
    value = uint32_t((quads & 0xFFFF) << 16 | ((quads >> 32) & 0xFFFF));
    return true;
}

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

namespace {
constexpr qint64 kWordLineBytes = 10;
constexpr qint64 kTextMargin = 4;
} // namespace

const qint64 LodTextReader::kMaxFileBytes =
    qint64(kFlashOffsetSpan) / 4 * kWordLineBytes * kTextMargin;

LodTextReader::FileCheck LodTextReader::checkFile(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return FileCheck::Missing;
    if (!info.isFile())
        return FileCheck::NotRegular;
    return info.size() > kMaxFileBytes ? FileCheck::TooLarge : FileCheck::Readable;
}

LodTextReader::LodTextReader(int maxLineLength)
    : m_maxLineLength(maxLineLength)
{
}

int LodTextReader::hexValue(char c)
{
    return kHexTable[uint8_t(c)];
}

bool LodTextReader::open(const QString &path)
{
    if (checkFile(path) != FileCheck::Readable)
        return false;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_buffer.resize(kChunkSize);
    m_pos = m_end = 0;
    m_atEnd = false;
    return true;
}

bool LodTextReader::refill()
{
    const size_t tail = m_end - m_pos;
    if (tail && m_pos)
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, tail);
    m_pos = 0;
    m_end = tail;
    while (m_end < m_buffer.size()) {
        const qint64 got = m_file.read(m_buffer.data() + m_end, qint64(m_buffer.size() - m_end));
        if (got <= 0) {
            m_atEnd = true;
            break;
        }
        m_end += size_t(got);
    }
    return m_end > m_pos;
}

bool LodTextReader::nextLine(const char *&text, int &length)
{
    const size_t max = size_t(m_maxLineLength);
    for (;;) {
        const size_t available = m_end - m_pos;
        if (available == 0) {
            if (m_atEnd || !refill())
                return false;
            continue;
        }
        const char *start = m_buffer.data() + m_pos;
        // Most lines of an image are eight digits and a line end.
        if (available >= 9 && start[8] == '\n') {
            uint64_t head;
            std::memcpy(&head, start, sizeof head);
            if (!hasByte(head, '\n')) {
                text = start;
                length = start[7] == '\r' ? 7 : 8;
                m_pos += 9;
                return true;
            }
        }
        // A line end within reach: the line's content is at most max characters plus a
        // CR, so looking two characters past max decides whether the line is continued.
        const size_t reach = std::min(available, max + 2);
        if (const auto *lf = static_cast<const char *>(std::memchr(start, '\n', reach))) {
            const char *contentEnd = lf;
            if (contentEnd > start && contentEnd[-1] == '\r')
                --contentEnd;
            const size_t contentLength = size_t(contentEnd - start);
            text = start;
            if (contentLength <= max) {
                length = int(contentLength);
                m_pos += size_t(lf - start) + 1;
            } else {
                length = int(max);
                m_pos += max;
            }
            return true;
        }
        if (available >= max + 2) {
            text = start;
            length = int(max);
            m_pos += max;
            return true;
        }
        if (!m_atEnd) {
            refill();
            continue;
        }
        // Last line of the file without a line end.
        size_t contentLength = available;
        if (start[contentLength - 1] == '\r')
            --contentLength;
        text = start;
        if (contentLength <= max) {
            length = int(contentLength);
            m_pos = m_end;
        } else {
            length = int(max);
            m_pos += max;
        }
        return true;
    }
}

size_t LodTextReader::readWordLines(uint32_t *words, size_t maxCount)
{
    // Keep a full line in reach so that the fast path does not stall at a chunk's end.
    if (m_end - m_pos < size_t(m_maxLineLength) + 2 && !m_atEnd)
        refill();
    const char *p = m_buffer.data() + m_pos;
    const char *end = m_buffer.data() + m_end;
    size_t taken = 0;
    while (taken < maxCount && end - p >= 10) {
        uint32_t value;
        if (!parseEightDigits(p, value))
            break;
        if (p[8] == '\n')
            p += 9;
        else if (p[8] == '\r' && p[9] == '\n')
            p += 10;
        else
            break;
        words[taken++] = value;
    }
    m_pos = size_t(p - m_buffer.data());
    return taken;
}

bool LodTextReader::scanHex(const char *text, const char *end, uint32_t &value)
{
    // Eight hexadecimal digits leave no room for blanks, a sign or a prefix.
    if (end - text >= 8) {
        const auto *p = reinterpret_cast<const uint8_t *>(text);
        const int8_t d[8] = {kHexTable[p[0]], kHexTable[p[1]], kHexTable[p[2]], kHexTable[p[3]],
                             kHexTable[p[4]], kHexTable[p[5]], kHexTable[p[6]], kHexTable[p[7]]};
        if ((d[0] | d[1] | d[2] | d[3] | d[4] | d[5] | d[6] | d[7]) >= 0) {
            value = uint32_t(d[0]) << 28 | uint32_t(d[1]) << 24 | uint32_t(d[2]) << 20
                | uint32_t(d[3]) << 16 | uint32_t(d[4]) << 12 | uint32_t(d[5]) << 8
                | uint32_t(d[6]) << 4 | uint32_t(d[7]);
            return true;
        }
    }
    const char *p = text;
    while (p < end && isCSpace(*p))
        ++p;
    int width = 8;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
        --width;
    }
    bool anyDigit = false;
    uint32_t result = 0;
    // A leading zero counts as a digit even when an "x" follows, as in the C library.
    if (width > 0 && p < end && *p == '0') {
        anyDigit = true;
        ++p;
        --width;
        if (width > 0 && p < end && (*p == 'x' || *p == 'X')) {
            ++p;
            --width;
        }
    }
    while (width > 0 && p < end) {
        const int digit = kHexTable[uint8_t(*p)];
        if (digit < 0)
            break;
        result = result << 4 | uint32_t(digit);
        anyDigit = true;
        ++p;
        --width;
    }
    if (!anyDigit)
        return false;
    value = negative ? 0u - result : result;
    return true;
}
