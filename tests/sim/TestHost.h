// A tiny host written for these tests from the wire format alone (not the tool's link
// code): it frames requests, reads replies and events, and walks a board through CPU
// lock, host mode and programmer start. It runs over a board in process or over a tty.
#pragma once

#include "sim/SimDevice.h"
#include "sim/SimProgrammerImage.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

struct TestEvent {
    uint32_t value;
    int size;
    int tag;
};

inline QByteArray testFrame(uint8_t access, uint32_t address, const QByteArray &data)
{
    QByteArray plain;
    plain.append(char(0xAD));
    plain.append(char((data.size() + 6) >> 8));
    plain.append(char((data.size() + 6) & 0xFF));
    plain.append(char(0xFF));
    plain.append(char(access));
    for (int i = 0; i < 4; ++i)
        plain.append(char(address >> (8 * i)));
    plain.append(data);
    uint8_t sum = 0;
    for (int i = 3; i < plain.size(); ++i)
        sum ^= uint8_t(plain[i]);
    plain.append(char(sum));
    QByteArray wire(1, plain[0]);
    for (int i = 1; i < plain.size(); ++i) {
        const uint8_t b = uint8_t(plain[i]);
        if (b == 0x11 || b == 0x13 || b == 0x5C) {
            wire.append(char(0x5C));
            wire.append(char(~b));
        } else {
            wire.append(char(b));
        }
    }
    return wire;
}

inline QByteArray le32(uint32_t v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

// Board in this process: requests go straight in, answers come out at once.
class DirectLink {
public:
    explicit DirectLink(SimDevice &d) : m_device(d) {}
    bool send(uint8_t access, uint32_t address, const QByteArray &data)
    {
        SimRequest r{access, address, data};
        m_device.handle(r, m_now);
        return true;
    }
    std::optional<TestEvent> receive(int)
    {
        if (m_queue.isEmpty())
            for (const SimResponse &r : m_device.takeDue(m_now))
                m_queue.append({r.value, r.size, r.tag});
        if (m_queue.isEmpty())
            return std::nullopt;
        return m_queue.takeFirst();
    }
    void advance(int64_t ms) { m_now += ms; }
    SimDevice &device() { return m_device; }

private:
    SimDevice &m_device;
    int64_t m_now = 1000;
    QList<TestEvent> m_queue;
};

// Board behind a tty: bytes on the wire, with the escaping undone here.
class TtyLink {
public:
    explicit TtyLink(int fd) : m_fd(fd)
    {
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    // False when the terminal is gone.
    bool send(uint8_t access, uint32_t address, const QByteArray &data)
    {
        const QByteArray f = testFrame(access, address, data);
        return ::write(m_fd, f.constData(), size_t(f.size())) == f.size();
    }
    // Raw bytes until `timeoutMs` of silence.
    QByteArray drain(int timeoutMs)
    {
        QByteArray all;
        char buf[512];
        pollfd p{m_fd, POLLIN, 0};
        while (poll(&p, 1, timeoutMs) > 0) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            all.append(buf, int(n));
        }
        return all;
    }
    std::optional<TestEvent> receive(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (auto e = parse())
                return e;
            char buf[256];
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                const ssize_t n = ::read(m_fd, buf, sizeof buf);
                if (n > 0)
                    m_bytes.append(buf, int(n));
            }
        }
        return parse();
    }

private:
    std::optional<TestEvent> parse()
    {
        QByteArray plain;
        int i = m_bytes.indexOf(char(0xAD));
        if (i < 0) {
            m_bytes.clear();
            return std::nullopt;
        }
        m_bytes.remove(0, i);
        for (i = 0; i < m_bytes.size(); ++i) {
            uint8_t b = uint8_t(m_bytes[i]);
            if (b == 0x5C) {
                if (i + 1 >= m_bytes.size())
                    return std::nullopt;
                b = uint8_t(~uint8_t(m_bytes[++i]));
            }
            plain.append(char(b));
            if (plain.size() >= 3 && plain.size() == 4 + uint8_t(plain[2])) {
                m_bytes.remove(0, i + 1);
                const int size = uint8_t(plain[2]) - 2;
                uint8_t sum = 0;
                for (int k = 3; k < plain.size() - 1; ++k)
                    sum ^= uint8_t(plain[k]);
                if (sum != uint8_t(plain.back()))
                    return TestEvent{0, -1, -1};
                uint32_t v = 0;
                for (int k = 0; k < size; ++k)
                    v |= uint32_t(uint8_t(plain[5 + k])) << (8 * k);
                return TestEvent{v, size, uint8_t(plain[4])};
            }
        }
        return std::nullopt;
    }
    int m_fd;
    QByteArray m_bytes;
};

// The host's side of the sequences, over either link.
template <class Link> class TestHost {
public:
    explicit TestHost(Link &link) : m_link(link) {}

    std::optional<uint32_t> readWord(uint32_t address, int timeoutMs = 1000)
    {
        if (!m_link.send(0x02, address, QByteArray(1, 3)))
            return std::nullopt;
        for (int i = 0; i < 20; ++i) {
            const auto e = m_link.receive(timeoutMs);
            if (!e)
                return std::nullopt;
            if (e->size == 4 && e->tag == 3)
                return e->value;
        }
        return std::nullopt;
    }
    void writeWord(uint32_t a, uint32_t v) { m_link.send(0x82, a, le32(v)); }
    void writeBlock(uint32_t a, const QByteArray &b) { m_link.send(0x83, a, b); }
    void writeByte(uint8_t reg, uint8_t v) { m_link.send(0x84, reg, QByteArray(1, char(v))); }

    // Events (tag 0, four bytes) that arrive within the wait, in order.
    QList<uint32_t> events(int count, int timeoutMs = 1000)
    {
        QList<uint32_t> out;
        while (out.size() < count) {
            const auto e = m_link.receive(timeoutMs);
            if (!e)
                break;
            if (e->tag == 0 && e->size == 4)
                out.append(e->value);
        }
        return out;
    }

    void lockCpu()
    {
        writeByte(3, 0x80);
        m_link.send(0x04, 0, QByteArray(1, 3));
        m_link.receive(1000);
        writeByte(0, 0x08);
        writeByte(3, 0x80);
    }
    void enterHostMode()
    {
        writeWord(0xA1A25000, 0x66);
        writeWord(0xA1A25000, 0x99);
        const uint32_t s = readWord(0x01A000A0).value_or(0);
        writeWord(0x01A000A0, s | 0x000A0000);
        writeByte(0, 0x05);
        writeByte(3, 0x80);
        writeByte(1, 0x02);
        writeByte(5, 0xFD);
    }
    void loadProgrammer(uint8_t tag)
    {
        for (const SimLodSection &s : simProgrammerImage(tag, SimLinkKind::Serial)) {
            QByteArray bytes;
            for (uint32_t w : s.words)
                bytes += le32(w);
            for (int off = 0; off < bytes.size(); off += 4096)
                writeBlock(s.address + uint32_t(off), bytes.mid(off, 4096));
        }
    }
    void startProgrammer()
    {
        writeWord(0x81C000A0, 0xFF);
        writeByte(5, 0xFF);
    }

    // Control block: [mailbox 0 address, mailbox 1 address, buffer 0..2, buffer size].
    QList<uint32_t> controlBlock()
    {
        const uint32_t p = readWord(0x81C0027C).value_or(0);
        const uint32_t q = readWord(p + 0xA4).value_or(0);
        return {q + 4, q + 24, readWord(q + 44).value_or(0), readWord(q + 48).value_or(0),
                readWord(q + 52).value_or(0), readWord(q + 56).value_or(0)};
    }
    // Arm, then trigger.
    void post(uint32_t mailbox, uint32_t command, uint32_t offset, uint32_t buffer, uint32_t size)
    {
        writeBlock(mailbox, le32(0) + le32(offset) + le32(buffer) + le32(size) + le32(0));
        writeBlock(mailbox, le32(command));
    }

private:
    Link &m_link;
};
