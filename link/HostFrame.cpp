// Building, escaping and parsing host protocol frames.
#include "link/HostFrame.h"

#include "link/EventPump.h"
#include "link/ProtocolClock.h"
#include "link/SerialLink.h"

#include <QByteArray>

#include <algorithm>
#include <limits>

using namespace HostFrame;

namespace {

bool isSpecial(uint8_t byte)
{
    return byte == kXon || byte == kXoff || byte == kEscape;
}

void appendEscaped(QByteArray &out, uint8_t byte)
{
    if (isSpecial(byte)) {
        out.append(static_cast<char>(kEscape));
        out.append(static_cast<char>(static_cast<uint8_t>(~byte)));
    } else {
        out.append(static_cast<char>(byte));
    }
}

// Decodes the byte after an escape; false for a follow byte no sender produces.
bool unescape(uint8_t follow, uint8_t &byte)
{
    const uint8_t plain = static_cast<uint8_t>(~follow);
    if (plain != kXon && plain != kXoff && plain != kEscape)
        return false;
    byte = plain;
    return true;
}

enum class ReadMode { Block, Bytewise };

// Bytes already at hand, read as a link would hand them out; a read beyond the end fails
// as a read that timed out.
class ByteBuffer {
public:
    ByteBuffer(const uint8_t *bytes, int n, bool xonXoff)
        : m_bytes(bytes), m_size(n), m_flowMode(xonXoff ? SerialLink::FlowXonXoff : SerialLink::FlowNone)
    {
    }
    bool readLong(uint8_t *buffer, int n)
    {
        if (n < 0 || n > m_size - m_pos)
            return false;
        std::copy_n(m_bytes + m_pos, n, buffer);
        m_pos += n;
        return true;
    }
    bool readShort(uint8_t *buffer, int n) { return readLong(buffer, n); }
    int flowMode() const { return m_flowMode; }

private:
    const uint8_t *m_bytes;
    int m_size;
    int m_pos = 0;
    int m_flowMode;
};

// A port whose every read waits a chosen time instead of the long or short read.
class PatientLink {
public:
    PatientLink(SerialLink &link, int waitMs) : m_link(link), m_waitMs(waitMs) {}
    bool readLong(uint8_t *buffer, int n) { return m_link.readWithin(buffer, n, m_waitMs); }
    bool readShort(uint8_t *buffer, int n) { return readLong(buffer, n); }
    int flowMode() const { return m_link.flowMode(); }

private:
    SerialLink &m_link;
    int m_waitMs;
};

// Finds 0xAD <length high> <length low> 0xFF and returns the length.
template <class Link>
bool findStart(Link &link, ReadMode mode, int searchTimeoutMs, int &length)
{
    const ProtocolClock::Limit limit(searchTimeoutMs);
    uint8_t history[3] = {0, 0, 0};
    for (;;) {
        uint8_t byte = 0;
        const bool ok = mode == ReadMode::Block ? link.readLong(&byte, 1) : link.readShort(&byte, 1);
        if (!ok)
            return false;
        if (history[0] == kStart && byte == kFlowId) {
            length = (history[1] << 8) | history[2];
            return true;
        }
        if (limit.expired())
            return false;
        history[0] = history[1];
        history[1] = history[2];
        history[2] = byte;
        pumpEventsThrottled(2);
    }
}

template <class Link>
bool receive(Link &link, ReadMode mode, int searchTimeoutMs, ReceivedFrame &frame)
{
    int length = 0;
    if (!findStart(link, mode, searchTimeoutMs, length))
        return false;
    if (length > kMaxResponseLength)
        return false;

    // The block receiver fetches the L bytes at once; escapes then need one more each.
    uint8_t raw[kMaxResponseLength];
    int rawCount = 0;
    int rawPos = 0;
    if (mode == ReadMode::Block) {
        if (!link.readLong(raw, length))
            return false;
        rawCount = length;
    }
    auto nextRaw = [&](bool escapeFollow, uint8_t &byte) {
        if (rawPos < rawCount) {
            byte = raw[rawPos++];
            return true;
        }
        if (mode == ReadMode::Block || escapeFollow)
            return link.readLong(&byte, 1);
        return link.readShort(&byte, 1);
    };

    const bool unescaping = link.flowMode() == SerialLink::FlowXonXoff;
    uint8_t body[kMaxResponseLength];
    for (int i = 0; i < length; ++i) {
        uint8_t byte = 0;
        if (!nextRaw(false, byte))
            return false;
        if (unescaping && byte == kEscape) {
            uint8_t follow = 0;
            if (!nextRaw(true, follow) || !unescape(follow, byte))
                return false;
        }
        body[i] = byte;
        pumpEventsThrottled(2);
    }

    const int size = length - 2;
    if (size != 1 && size != 2 && size != 4)
        return false;
    uint8_t checksum = kFlowId;
    for (int i = 0; i < length - 1; ++i)
        checksum ^= body[i];
    if (checksum != body[length - 1])
        return false;

    frame.tag = body[0];
    frame.size = size;
    frame.value = 0;
    for (int i = 0; i < size; ++i)
        frame.value |= static_cast<uint32_t>(body[1 + i]) << (8 * i);
    return true;
}

} // namespace

bool sendFrame(SerialLink &link, uint8_t access, uint32_t address, const uint8_t *data, int n)
{
    if (n < 0 || n > kMaxDataBytes || (n > 0 && !data))
        return false;
    const int length = n + kLengthOverhead;
    const uint8_t header[9] = {
        kStart,
        static_cast<uint8_t>(length >> 8),
        static_cast<uint8_t>(length & 0xFF),
        kFlowId,
        access,
        static_cast<uint8_t>(address),
        static_cast<uint8_t>(address >> 8),
        static_cast<uint8_t>(address >> 16),
        static_cast<uint8_t>(address >> 24),
    };
    uint8_t checksum = kFlowId ^ access ^ header[5] ^ header[6] ^ header[7] ^ header[8];

    // Room for every byte escaped.
    QByteArray frame;
    frame.reserve(2 * n + 20);
    frame.append(static_cast<char>(kStart));
    for (int i = 1; i < 9; ++i)
        appendEscaped(frame, header[i]);
    for (int i = 0; i < n; ++i) {
        checksum ^= data[i];
        appendEscaped(frame, data[i]);
    }
    appendEscaped(frame, checksum);
    return link.write(reinterpret_cast<const uint8_t *>(frame.constData()), int(frame.size()));
}

bool receiveFrame(SerialLink &link, int searchTimeoutMs, ReceivedFrame &frame)
{
    return receive(link, ReadMode::Block, searchTimeoutMs, frame);
}

bool receiveFrameBytewise(SerialLink &link, int searchTimeoutMs, ReceivedFrame &frame)
{
    return receive(link, ReadMode::Bytewise, searchTimeoutMs, frame);
}

bool receiveFrameWithin(SerialLink &link, int waitMs, ReceivedFrame &frame)
{
    PatientLink patient(link, waitMs);
    return receive(patient, ReadMode::Block, waitMs, frame);
}

bool receiveFrameFromBytes(const uint8_t *bytes, int n, bool xonXoff, bool bytewise,
                           ReceivedFrame &frame)
{
    if (n < 0 || (n > 0 && !bytes))
        return false;
    ByteBuffer buffer(bytes, n, xonXoff);
    return receive(buffer, bytewise ? ReadMode::Bytewise : ReadMode::Block,
                   std::numeric_limits<int>::max(), frame);
}
