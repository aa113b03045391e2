// The wire format of the simulated USB bus served on a Unix-domain socket (SimUsbServer),
// shared by the server and its one client, app/SocketUsbBus. One request, one response, in
// order:
//
//   request:  op (1 byte), sequence number (4 bytes), payload length (4 bytes), payload
//   response: status (1 byte), the request's sequence number (4), payload length (4), payload
//
//   list   -> Ok; per device: vendor id (2), product id (2), address (2), name length (1),
//          name
//   open   configuration (1), interface (1), name -> Ok with the address (2), NoDevice,
//          Busy or Error; the connection then carries that one handle, and closing it
//          releases the handle
//   write  endpoint (1), timeout ms (4), data -> status; bytes transferred (4)
//   read   endpoint (1), capacity (4), timeout ms (4) -> status; data
//
// Integers are little-endian. A malformed request closes the connection. The sequence
// number lets the client refuse a response that is not its request's.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace SimUsbWire {

// Requests.
constexpr uint8_t kOpList = 1;
constexpr uint8_t kOpOpen = 2;
constexpr uint8_t kOpWrite = 3;
constexpr uint8_t kOpRead = 4;
// Response status.
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusTimeout = 1;
constexpr uint8_t kStatusNoDevice = 2;
constexpr uint8_t kStatusError = 3;
constexpr uint8_t kStatusBusy = 4;
constexpr uint8_t kStatusOverflow = 5;
constexpr int kHeaderBytes = 9;
constexpr int kSequenceOffset = 1;
constexpr int kLengthOffset = 5;
// Larger than any transfer of the USB framing; a longer message is garbage.
constexpr uint32_t kMaxPayload = 1 << 20;

inline void appendLe32(QByteArray &bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char(value >> shift));
}

inline void appendLe16(QByteArray &bytes, uint16_t value)
{
    bytes.append(char(value)).append(char(value >> 8));
}

inline uint16_t le16(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t le32(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The socket address of `path`; false when the path is too long for one.
inline bool socketAddress(const QString &path, sockaddr_un &address)
{
    const QByteArray name = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return true;
}

} // namespace SimUsbWire
