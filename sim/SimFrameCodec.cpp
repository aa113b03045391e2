// Request decoding and response encoding of the board.
#include "sim/SimFrameCodec.h"

namespace {

// The tool writes a whole frame at once; a longer silence inside one means bytes were lost.
constexpr int64_t kFrameGapMs = 200;
// Smallest body: flow id, access type, four address bytes.
constexpr int kMinBodyLength = 6;

bool isSpecial(uint8_t b) { return b == kSimXon || b == kSimXoff || b == kSimEscape; }

} // namespace

void SimFrameDecoder::reject()
{
    ++m_rejected;
    m_state = State::Hunt;
    m_body.clear();
}

void SimFrameDecoder::feed(const uint8_t *bytes, int count, int64_t nowMs, QList<SimRequest> &out)
{
    if (count > 0 && m_state != State::Hunt && nowMs - m_lastByteMs > kFrameGapMs) {
        reject();
        m_escapePending = false;
    }
    for (int i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        m_lastByteMs = nowMs;
        if (m_escapePending) {
            m_escapePending = false;
            const uint8_t plain = uint8_t(~b);
            if (!isSpecial(plain)) {
                if (m_state != State::Hunt)
                    reject();
                continue;
            }
            take(plain, out);
            continue;
        }
        if (b == kSimXon || b == kSimXoff)
            continue;  // flow control of the line, never data
        if (b == kSimEscape) {
            m_escapePending = true;
            continue;
        }
        take(b, out);
    }
}

void SimFrameDecoder::take(uint8_t b, QList<SimRequest> &out)
{
    switch (m_state) {
    case State::Hunt: {
        // A frame starts where 0xAD, two length bytes and the flow id follow each other;
        // looking at a sliding window lets a stray 0xAD not swallow the real start.
        const bool start = m_recent[0] == kSimFrameStart && b == kSimFlowId;
        const int length = m_recent[1] << 8 | m_recent[2];
        m_recent[0] = m_recent[1];
        m_recent[1] = m_recent[2];
        m_recent[2] = b;
        if (!start)
            return;
        if (length < kMinBodyLength) {
            ++m_rejected;
            return;
        }
        m_length = length;
        m_body.clear();
        m_body.reserve(m_length);
        m_body.append(char(b));
        m_recent[0] = m_recent[1] = m_recent[2] = 0;
        m_state = State::Body;
        return;
    }
    case State::Body:
        m_body.append(char(b));
        if (m_body.size() == m_length)
            m_state = State::Checksum;
        return;
    case State::Checksum: {
        uint8_t sum = 0;
        for (char c : std::as_const(m_body))
            sum ^= uint8_t(c);
        if (sum != b) {
            reject();
            return;
        }
        const auto *p = reinterpret_cast<const uint8_t *>(m_body.constData());
        SimRequest r;
        r.access = p[1];
        r.address = p[2] | p[3] << 8 | p[4] << 16 | uint32_t(p[5]) << 24;
        r.data = m_body.mid(kMinBodyLength);
        out.append(r);
        m_state = State::Hunt;
        m_body.clear();
        return;
    }
    }
}

QByteArray simEncodeUsbResponse(const SimResponse &response)
{
    QByteArray value = response.block;
    if (value.isEmpty()) {
        for (int i = 0; i < response.size; ++i)
            value.append(char(response.value >> (8 * i)));
    }
    const int length = int(value.size()) + 2;
    QByteArray plain;
    plain.append(char(kSimFrameStart));
    plain.append(char(length >> 8));
    plain.append(char(length));
    plain.append(char(kSimFlowId));
    plain.append(char(response.tag));
    uint8_t sum = kSimFlowId ^ response.tag;
    for (char c : value)
        sum ^= uint8_t(c);
    plain.append(value);
    plain.append(char(sum));
    return plain;
}

bool simDecodeUsbRequest(const QByteArray &transfer, SimRequest &request)
{
    // start, length (2), flow id, access, address (4), data, checksum
    constexpr int kOverhead = 10;
    if (transfer.size() < kOverhead || uint8_t(transfer[0]) != kSimFrameStart
        || uint8_t(transfer[3]) != kSimFlowId)
        return false;
    const int length = uint8_t(transfer[1]) << 8 | uint8_t(transfer[2]);
    if (length + 4 != transfer.size())
        return false;
    uint8_t sum = 0;
    for (int i = 3; i < transfer.size() - 1; ++i)
        sum ^= uint8_t(transfer[i]);
    if (sum != uint8_t(transfer[transfer.size() - 1]))
        return false;
    request.access = uint8_t(transfer[4]);
    request.address = 0;
    for (int i = 0; i < 4; ++i)
        request.address |= uint32_t(uint8_t(transfer[5 + i])) << (8 * i);
    request.data = transfer.mid(9, transfer.size() - kOverhead);
    return true;
}

QByteArray simEncodeResponse(const SimResponse &response)
{
    const QByteArray plain = simEncodeUsbResponse(response);

    QByteArray wire;
    wire.append(plain[0]);
    for (int i = 1; i < plain.size(); ++i) {
        const uint8_t b = uint8_t(plain[i]);
        if (isSpecial(b)) {
            wire.append(char(kSimEscape));
            wire.append(char(uint8_t(~b)));
        } else {
            wire.append(char(b));
        }
    }
    return wire;
}
