// The board's side of the serial host protocol: it decodes the request frames the tool
// sends (undoing the escaping of 0x11, 0x13 and 0x5C) and encodes its replies and events.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

// Access types of request frames.
enum SimAccess : uint8_t {
    kSimReadWord = 0x02,
    kSimReadBlock = 0x03,  // USB only
    kSimReadByte = 0x04,
    kSimWriteWord = 0x82,
    kSimWriteBlock = 0x83,
    kSimWriteByte = 0x84,
};

inline constexpr uint8_t kSimFrameStart = 0xAD;
inline constexpr uint8_t kSimFlowId = 0xFF;
inline constexpr uint8_t kSimEscape = 0x5C;
inline constexpr uint8_t kSimXon = 0x11;
inline constexpr uint8_t kSimXoff = 0x13;
inline constexpr uint8_t kSimReplyTag = 3;
inline constexpr uint8_t kSimEventTag = 0;

struct SimRequest {
    uint8_t access = 0;
    uint32_t address = 0;
    QByteArray data;
};

// One reply or event the board sends.
struct SimResponse {
    uint32_t value = 0;
    int size = 4;  // 1, 2 or 4 value bytes
    uint8_t tag = kSimEventTag;
    QByteArray block;  // the bytes of a block reply (USB), in place of the value
};

class SimFrameDecoder {
public:
    // Feeds bytes as they came off the wire at time nowMs; complete requests with a good
    // checksum are appended to `out`. A frame left unfinished for longer than a sender
    // would pause inside one write is given up, so a damaged length cannot deafen the board.
    void feed(const uint8_t *bytes, int count, int64_t nowMs, QList<SimRequest> &out);
    int rejectedFrames() const { return m_rejected; }

private:
    enum class State { Hunt, Body, Checksum };
    void reject();
    void take(uint8_t byte, QList<SimRequest> &out);

    State m_state = State::Hunt;
    bool m_escapePending = false;
    int m_length = 0;
    uint8_t m_recent[3] = {0, 0, 0};  // the three bytes before the current one, while hunting
    QByteArray m_body;
    int64_t m_lastByteMs = 0;
    int m_rejected = 0;
};

// The wire bytes of one reply or event, escaped.
QByteArray simEncodeResponse(const SimResponse &response);

// USB: one request per bulk transfer and one response per transfer, nothing escaped.
// False for a transfer that is no whole request with a good checksum.
bool simDecodeUsbRequest(const QByteArray &transfer, SimRequest &request);
QByteArray simEncodeUsbResponse(const SimResponse &response);
