// Pseudo-terminal pair and its cfg/ports link for the link tests.
#include "tests/link/PtyPeer.h"

#include "link/PortName.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPeer::PtyPeer(int portNumber)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (!m_dir.isValid() || openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return;
    // Raw from the start, so nothing is echoed before the link sets the line up.
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    m_master = master;
    // Holding the slave open keeps the master readable between the link's opens.
    m_slave = slave;
    m_slavePath = QString::fromLocal8Bit(name);

    QDir(m_dir.path()).mkpath(QStringLiteral("cfg/ports"));
    QFile::link(m_slavePath, m_dir.path() + QStringLiteral("/cfg/ports/COM%1").arg(portNumber));
    PortName::setAppDir(m_dir.path());
}

PtyPeer::~PtyPeer()
{
    if (m_answerer.joinable())
        m_answerer.join();
    unplug();
}

void PtyPeer::unplug()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = m_slave = -1;
}

void PtyPeer::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

QByteArray PtyPeer::receive(int count, int timeoutMs)
{
    QByteArray out;
    while (m_master >= 0 && out.size() < count) {
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, size_t(std::min<qsizetype>(count - out.size(), sizeof buffer)));
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

QByteArray PtyPeer::receiveRequest(int timeoutMs)
{
    // Skip to the start byte, then unescape everything after it.
    QByteArray byte;
    do {
        byte = receive(1, timeoutMs);
        if (byte.isEmpty())
            return {};
    } while (uint8_t(byte[0]) != 0xAD);
    QByteArray frame = byte;
    auto nextPlain = [&]() -> int {
        QByteArray b = receive(1, timeoutMs);
        if (b.isEmpty())
            return -1;
        if (uint8_t(b[0]) != 0x5C)
            return uint8_t(b[0]);
        b = receive(1, timeoutMs);
        return b.isEmpty() ? -1 : uint8_t(~uint8_t(b[0]));
    };
    const int high = nextPlain();
    const int low = nextPlain();
    if (high < 0 || low < 0)
        return {};
    frame.append(char(high)).append(char(low));
    const int rest = ((high << 8) | low) + 1; // through the checksum
    for (int i = 0; i < rest; ++i) {
        const int b = nextPlain();
        if (b < 0)
            return {};
        frame.append(char(b));
    }
    return frame;
}

void PtyPeer::answerRequests(const QList<QByteArray> &replies)
{
    m_answerer = std::thread([this, replies] {
        for (const QByteArray &reply : replies) {
            const QByteArray request = receiveRequest(5000);
            if (request.isEmpty())
                return;
            m_requests.append(request);
            send(reply);
        }
    });
}

QList<QByteArray> PtyPeer::joinAnswers()
{
    if (m_answerer.joinable())
        m_answerer.join();
    return m_requests;
}

QByteArray responseFrame(uint8_t tag, uint32_t value, int size, bool escaped)
{
    QByteArray body;
    body.append(char(tag));
    uint8_t checksum = 0xFF ^ tag;
    for (int i = 0; i < size; ++i) {
        const uint8_t b = uint8_t(value >> (8 * i));
        body.append(char(b));
        checksum ^= b;
    }
    body.append(char(checksum));

    QByteArray frame = QByteArray::fromHex("AD00");
    frame.append(char(size + 2)).append(char(0xFF));
    for (const char c : body) {
        const uint8_t b = uint8_t(c);
        if (escaped && (b == 0x11 || b == 0x13 || b == 0x5C))
            frame.append(char(0x5C)).append(char(~b));
        else
            frame.append(c);
    }
    return frame;
}
