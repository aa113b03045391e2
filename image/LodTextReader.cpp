#include "image/LodTextReader.h"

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

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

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

bool LodTextReader::scanHex(const char *text, const char *end, uint32_t &value)
{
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
