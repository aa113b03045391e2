// The simulated USB bus on a Unix-domain socket: one thread per connection, since a read
// waits on the board for as long as its timeout.
#include "sim/SimUsbServer.h"

#include "sim/SimUsbBus.h"
#include "sim/SimUsbWire.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

using namespace SimUsbWire;

namespace {

constexpr int kBacklog = 32;

bool readExactly(int fd, char *data, size_t n)
{
    while (n > 0) {
        const ssize_t got = ::read(fd, data, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        n -= size_t(got);
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    size_t n = size_t(bytes.size());
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        n -= size_t(sent);
    }
    return true;
}

uint8_t statusOf(SimUsbResult result)
{
    switch (result) {
    case SimUsbResult::Ok:
        return kStatusOk;
    case SimUsbResult::Timeout:
        return kStatusTimeout;
    case SimUsbResult::NoDevice:
        return kStatusNoDevice;
    case SimUsbResult::Busy:
        return kStatusBusy;
    case SimUsbResult::Overflow:
        return kStatusOverflow;
    case SimUsbResult::Error:
        break;
    }
    return kStatusError;
}

QByteArray response(uint8_t status, uint32_t sequence, const QByteArray &payload = {})
{
    QByteArray bytes;
    bytes.append(char(status));
    appendLe32(bytes, sequence);
    appendLe32(bytes, uint32_t(payload.size()));
    return bytes + payload;
}

} // namespace

struct SimUsbServer::Connection {
    int fd = -1;
    int handle = 0;  // the board this connection opened; 0 before an open
    std::atomic<bool> done{false};
    std::thread thread;
};

SimUsbServer::SimUsbServer(SimUsbBus &bus)
    : m_bus(bus)
{
}

SimUsbServer::~SimUsbServer()
{
    stop();
}

bool SimUsbServer::listen(const QString &path, QString *error)
{
    sockaddr_un address;
    if (!socketAddress(path, address)) {
        *error = QStringLiteral("the socket path %1 is too long").arg(path);
        return false;
    }
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        *error = QStringLiteral("cannot create a socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::unlink(address.sun_path);
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(m_listenFd, kBacklog) != 0) {
        *error = QStringLiteral("cannot listen at %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_path = path;
    m_stopping = false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void SimUsbServer::stop()
{
    if (m_listenFd < 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (const auto &connection : m_connections)
            ::shutdown(connection->fd, SHUT_RDWR);
    }
    ::shutdown(m_listenFd, SHUT_RDWR);
    m_acceptThread.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    reap(true);
    QFile::remove(m_path);
}

void SimUsbServer::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(m_mutex);
        if (m_stopping || fd < 0) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        reap(false);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection &c = *connection;
        c.thread = std::thread([this, &c] { serve(c); });
        m_connections.push_back(std::move(connection));
    }
}

// Joins the connections that have ended (all of them when `all`). Called with the lock
// held, except at stop when no connection can be added any more.
void SimUsbServer::reap(bool all)
{
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        Connection &c = **it;
        if (!all && !c.done.load()) {
            ++it;
            continue;
        }
        c.thread.join();
        ::close(c.fd);
        it = m_connections.erase(it);
    }
}

void SimUsbServer::serve(Connection &c)
{
    for (;;) {
        QByteArray header(kHeaderBytes, '\0');
        if (!readExactly(c.fd, header.data(), kHeaderBytes))
            break;
        const uint8_t op = uint8_t(header[0]);
        const uint32_t sequence = le32(header, kSequenceOffset);
        const uint32_t length = le32(header, kLengthOffset);
        if (length > kMaxPayload)
            break;
        QByteArray payload(qsizetype(length), '\0');
        if (length > 0 && !readExactly(c.fd, payload.data(), length))
            break;

        QByteArray reply;
        if (op == kOpList && c.handle == 0) {
            QByteArray list;
            for (const SimUsbDevice &device : m_bus.devices()) {
                const QByteArray name = device.name.toUtf8().left(255);
                appendLe16(list, device.vendorId);
                appendLe16(list, device.productId);
                appendLe16(list, uint16_t(device.address));
                list.append(char(name.size())).append(name);
            }
            reply = response(kStatusOk, sequence, list);
        } else if (op == kOpOpen && c.handle == 0 && length >= 2) {
            int address = 0;
            const SimUsbResult result = m_bus.open(QString::fromUtf8(payload.mid(2)), c.handle, address);
            QByteArray opened;
            if (result == SimUsbResult::Ok)
                appendLe16(opened, uint16_t(address));
            reply = response(statusOf(result), sequence, opened);
        } else if (op == kOpWrite && c.handle > 0 && length >= 5) {
            const uint8_t status = statusOf(m_bus.write(c.handle, payload.mid(5), int(le32(payload, 1))));
            QByteArray transferred;
            appendLe32(transferred, status == kStatusOk ? uint32_t(payload.size() - 5) : 0);
            reply = response(status, sequence, transferred);
        } else if (op == kOpRead && c.handle > 0 && length == 9) {
            const uint32_t capacity = std::min(le32(payload, 1), kMaxPayload);
            QByteArray data;
            const SimUsbResult result = m_bus.read(c.handle, data, int(capacity), int(le32(payload, 5)));
            reply = response(statusOf(result), sequence, result == SimUsbResult::Ok ? data : QByteArray());
        } else {
            reply = response(kStatusError, sequence);
            writeAll(c.fd, reply);
            break;
        }
        if (!writeAll(c.fd, reply))
            break;
    }
    // The tool closed its handle, or was killed: the board is free for the next open. The
    // peer sees the end at once; the descriptor is closed when the connection is reaped.
    if (c.handle > 0)
        m_bus.close(c.handle);
    ::shutdown(c.fd, SHUT_RDWR);
    c.done.store(true);
}
