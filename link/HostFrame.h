// The framed host protocol of a target on a serial link: request frames that read or
// write target memory and host interface registers, and the short response frames the
// target sends as replies (tag 3) and events (tag 0). Escaping keeps the XON/XOFF
// characters of the link's software flow control out of the byte stream.
#pragma once

#include <cstdint>

class SerialLink;

namespace HostFrame {

inline constexpr uint8_t kStart = 0xAD;
inline constexpr uint8_t kFlowId = 0xFF;
inline constexpr uint8_t kEscape = 0x5C;
inline constexpr uint8_t kXon = 0x11;
inline constexpr uint8_t kXoff = 0x13;

inline constexpr uint8_t kReadWord = 0x02;
// USB links only: one reply holding a run of bytes.
inline constexpr uint8_t kReadBlock = 0x03;
inline constexpr uint8_t kReadByte = 0x04;
inline constexpr uint8_t kWriteWord = 0x82;
inline constexpr uint8_t kWriteBlock = 0x83;
inline constexpr uint8_t kWriteByte = 0x84;

// Read requests carry this tag; the target copies it into its reply. Events carry 0.
inline constexpr uint8_t kReplyTag = 3;
inline constexpr uint8_t kEventTag = 0;

// The length field counts flow id, access type and address besides the data.
inline constexpr int kLengthOverhead = 6;
inline constexpr int kMaxDataBytes = 0xFFFF - kLengthOverhead;
// The longest response: flow id, tag and a 4-byte value. Longer ones are refused before
// they are read, so a corrupted length cannot make the receiver wait for or buffer more.
inline constexpr int kMaxResponseLength = 6;

} // namespace HostFrame

struct ReceivedFrame {
    uint32_t value = 0; // zero-extended
    int size = 0;       // 1, 2 or 4 bytes
    uint8_t tag = 0;
};

// Builds a request frame (escaped from the length on, whatever the flow mode) and hands
// it to the link in one write. n is 0 ... HostFrame::kMaxDataBytes.
bool sendFrame(SerialLink &link, uint8_t access, uint32_t address, const uint8_t *data, int n);

// Receives one response frame. The search for the frame start gives up once
// searchTimeoutMs have passed (checked between bytes); every read waits up to the link's
// long read. Received bytes are unescaped only in XON/XOFF mode.
bool receiveFrame(SerialLink &link, int searchTimeoutMs, ReceivedFrame &frame);
// The same, reading every byte singly with the link's short read (an escape's follow byte
// with the long read): a missing target is noticed sooner.
bool receiveFrameBytewise(SerialLink &link, int searchTimeoutMs, ReceivedFrame &frame);
// The same, with every read and the search waiting at most waitMs: for a reader that asks
// again when a reply is slow instead of waiting out the whole limit at once.
bool receiveFrameWithin(SerialLink &link, int waitMs, ReceivedFrame &frame);
// The same receiver on bytes already at hand (a capture, a replayed input) instead of a
// port, with the port's flow mode; the search ends with the bytes.
bool receiveFrameFromBytes(const uint8_t *bytes, int n, bool xonXoff, bool bytewise,
                           ReceivedFrame &frame);
