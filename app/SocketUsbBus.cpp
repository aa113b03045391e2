// The client of the simulated USB bus's socket (the wire format is in sim/SimUsbWire.h).
#include "app/SocketUsbBus.h"

#include "sim/SimUsbWire.h"

#include <QDeadlineTimer>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace SimUsbWire;

namespace {

// The server answers a transfer by its own timeout; past this much more it is gone.
constexpr int kServerGraceMs = 2000;
// A list or an open is answered at once; this is the whole exchange's limit.
constexpr int kRequestTimeoutMs = 5000;

UsbStatus statusOf(uint8_t status)
{
    switch (status) {
    case kStatusOk:
        return UsbStatus::Ok;
    case kStatusTimeout:
        return UsbStatus::Timeout;
    case kStatusNoDevice:
        return UsbStatus::NoDevice;
    default:  // busy, overflow, error
        return UsbStatus::Error;
    }
}

// One connection to the server. Any failure of the connection ends it for good; the
// descriptor itself stays until the connection is destroyed, so that cancel() from another
// thread never touches a descriptor number reused meanwhile.
class Connection {
public:
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connectTo(const QString &path)
    {
        sockaddr_un address;
        if (!socketAddress(path, address))
            return false;
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0
            && ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0)
            return true;
        cancel();
        return false;
    }

    // Sends a request and waits for its response, all of it within `timeoutMs`; false when
    // the connection failed, the time ran out or the response was not this request's (the
    // connection is then ended).
    bool exchange(uint8_t op, const QByteArray &payload, int timeoutMs, uint8_t &status,
                  QByteArray &reply)
    {
        if (m_fd < 0 || m_broken)
            return false;
        const QDeadlineTimer deadline(timeoutMs);
        const uint32_t sequence = ++m_sequence;
        QByteArray request;
        request.append(char(op));
        appendLe32(request, sequence);
        appendLe32(request, uint32_t(payload.size()));
        request.append(payload);
        QByteArray header;
        if (!send(request, deadline) || !receive(kHeaderBytes, deadline, header)
            || le32(header, kSequenceOffset) != sequence || le32(header, kLengthOffset) > kMaxPayload
            || !receive(qsizetype(le32(header, kLengthOffset)), deadline, reply)) {
            cancel();
            return false;
        }
        status = uint8_t(header[0]);
        return true;
    }

    // From any thread: an exchange in progress fails at once, and so does every later one.
    void cancel()
    {
        m_broken = true;
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }

private:
    // Waits for the descriptor to be ready for `events` until the deadline.
    bool ready(short events, const QDeadlineTimer &deadline)
    {
        for (;;) {
            pollfd fd{m_fd, events, 0};
            const int ready = ::poll(&fd, 1, int(deadline.remainingTime()));
            if (ready < 0 && errno == EINTR)
                continue;
            return ready > 0 && !m_broken;
        }
    }

    bool send(const QByteArray &bytes, const QDeadlineTimer &deadline)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            if (!ready(POLLOUT, deadline))
                return false;
            const ssize_t n = ::send(m_fd, bytes.constData() + at, size_t(bytes.size() - at),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    }

    bool receive(qsizetype n, const QDeadlineTimer &deadline, QByteArray &bytes)
    {
        bytes.resize(n);
        qsizetype at = 0;
        while (at < n) {
            if (!ready(POLLIN, deadline))
                return false;
            const ssize_t got = ::recv(m_fd, bytes.data() + at, size_t(n - at), MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                return false;
            at += got;
        }
        return true;
    }

    int m_fd = -1;
    std::atomic<bool> m_broken{false};
    uint32_t m_sequence = 0;
};

class SocketHandle : public UsbHandle {
public:
    SocketHandle(std::unique_ptr<Connection> connection, int address)
        : UsbHandle(address)
        , m_connection(std::move(connection))
    {
    }

    void cancel() override { m_connection->cancel(); }

    UsbStatus bulkWrite(uint8_t endpoint, const uint8_t *data, int n, int timeoutMs,
                        int &transferred) override
    {
        transferred = 0;
        QByteArray payload;
        payload.append(char(endpoint));
        appendLe32(payload, uint32_t(timeoutMs));
        payload.append(reinterpret_cast<const char *>(data), n);
        uint8_t status = 0;
        QByteArray reply;
        if (!transfer(kOpWrite, payload, timeoutMs, status, reply) || reply.size() != 4)
            return UsbStatus::NoDevice;
        transferred = int(std::min(le32(reply, 0), uint32_t(n)));
        return statusOf(status);
    }

    UsbStatus bulkRead(uint8_t endpoint, uint8_t *data, int capacity, int timeoutMs,
                       int &transferred) override
    {
        transferred = 0;
        QByteArray payload;
        payload.append(char(endpoint));
        appendLe32(payload, uint32_t(capacity));
        appendLe32(payload, uint32_t(timeoutMs));
        uint8_t status = 0;
        QByteArray reply;
        if (!transfer(kOpRead, payload, timeoutMs, status, reply) || reply.size() > capacity)
            return UsbStatus::NoDevice;
        transferred = int(reply.size());
        std::copy(reply.cbegin(), reply.cend(), data);
        return statusOf(status);
    }

private:
    // A reader and a writer thread may share the handle; the connection carries one
    // request at a time.
    bool transfer(uint8_t op, const QByteArray &payload, int timeoutMs, uint8_t &status,
                  QByteArray &reply)
    {
        std::lock_guard lock(m_mutex);
        return m_connection->exchange(op, payload, timeoutMs + kServerGraceMs, status, reply);
    }

    std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;
};

} // namespace

SocketUsbBus::SocketUsbBus(const QString &path)
    : m_path(path)
{
}

QList<UsbDeviceEntry> SocketUsbBus::devices()
{
    Connection connection;
    uint8_t status = 0;
    QByteArray list;
    if (!connection.connectTo(m_path)
        || !connection.exchange(kOpList, {}, kRequestTimeoutMs, status, list)
        || status != kStatusOk)
        return {};
    QList<UsbDeviceEntry> entries;
    constexpr int kEntryFixedBytes = 7;
    qsizetype at = 0;
    while (at + kEntryFixedBytes <= list.size()) {
        const int nameBytes = uchar(list[at + 6]);
        if (at + kEntryFixedBytes + nameBytes > list.size())
            break;
        entries.append({QString::fromUtf8(list.mid(at + kEntryFixedBytes, nameBytes)),
                        le16(list, at), le16(list, at + 2), le16(list, at + 4)});
        at += kEntryFixedBytes + nameBytes;
    }
    return entries;
}

std::unique_ptr<UsbHandle> SocketUsbBus::open(const QString &name, int configuration,
                                              int interfaceNumber)
{
    auto connection = std::make_unique<Connection>();
    QByteArray payload;
    payload.append(char(configuration)).append(char(interfaceNumber)).append(name.toUtf8());
    uint8_t status = 0;
    QByteArray reply;
    if (!connection->connectTo(m_path)
        || !connection->exchange(kOpOpen, payload, kRequestTimeoutMs, status, reply)
        || status != kStatusOk || reply.size() != 2)
        return nullptr;
    return std::make_unique<SocketHandle>(std::move(connection), le16(reply, 0));
}
