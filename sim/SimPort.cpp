// Serving one pseudo-terminal.
#include "sim/SimPort.h"

#include "sim/SimBytes.h"
#include "sim/SimDumpWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kIdlePollMs = 20;
constexpr int kReadChunk = 4096;
constexpr int kPacedReadChunk = 64;
// How long a write may wait for the far side to take bytes before the rest is lost, as
// on a wire nobody listens to.
constexpr int kWriteStallMs = 200;
constexpr int kBitsPerByte = 10;
constexpr int64_t kPaceSlackUs = 2000;
// The bit a counted flip damages.
constexpr uint8_t kCountedFlipBit = 0x01;
// How long the board holds the tool back with an XOFF: shorter than a pause inside one
// frame that the board takes for lost bytes.
constexpr int64_t kFlowHoldMs = 150;

// Damage never forges flow control: a stray XOFF would freeze the far side's tty.
uint8_t neverFlowControl(uint8_t b)
{
    return b == kSimXon || b == kSimXoff ? uint8_t(b ^ 0x80) : b;
}

} // namespace

SimPort::SimPort(int number, const SimOptions &options, const SimFaultPlan &plan, SimDumpWriter &dumps)
    : m_number(number), m_options(options), m_plan(plan), m_dumps(dumps), m_lineFaults(plan.lineFaults(number)),
      m_family(findSimChipFamily(options.family)), m_flashType(findSimFlashType(options.flashType)),
      m_rxRandom(SimRandom::derive(options.seed, uint64_t(number), 0xF417)),
      m_txRandom(SimRandom::derive(options.seed, uint64_t(number), 0x7E1A))
{
}

SimPort::~SimPort()
{
    stop();
}

bool SimPort::open(QString *error)
{
    char name[128];
    struct termios raw {};
    cfmakeraw(&raw);
    if (openpty(&m_masterFd, &m_slaveFd, name, &raw, nullptr) != 0) {
        *error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    m_slavePath = QString::fromLocal8Bit(name);
    fcntl(m_masterFd, F_SETFL, fcntl(m_masterFd, F_GETFL) | O_NONBLOCK);
    // The slave end stays open here too, so the terminal survives the tool closing and
    // reopening it between boards.
    return true;
}

void SimPort::start()
{
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void SimPort::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_masterFd >= 0)
        ::close(m_masterFd);
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    m_masterFd = m_slaveFd = -1;
}

bool SimPort::withDevice(const std::function<void(SimDevice &)> &fn)
{
    std::lock_guard lock(m_mutex);
    SimDevice *d = m_device ? m_device.get() : m_lastDevice.get();
    if (!d)
        return false;
    fn(*d);
    return true;
}

bool SimPort::deviceAttached() const
{
    std::lock_guard lock(m_mutex);
    return bool(m_device);
}

QList<SimDeviceSummary> SimPort::history() const
{
    std::lock_guard lock(m_mutex);
    return m_history;
}

void SimPort::attach(int64_t nowMs)
{
    SimDeviceConfig c;
    c.family = m_family;
    c.flashType = m_flashType;
    c.calibOffset = m_options.calibOffset;
    c.factOffset = m_options.factOffset;
    c.bufferSize = m_options.bufferSize;
    c.pace = m_options.pace;
    ++m_devicesAttached;
    c.seed = SimRandom::derive(m_options.seed, uint64_t(m_number), uint64_t(m_devicesAttached));
    c.faults = m_plan.deviceFaults(m_number, m_devicesAttached);
    std::lock_guard lock(m_mutex);
    m_device = std::make_unique<SimDevice>(c, nowMs);
    m_finishAnnounced = false;
}

void SimPort::remove(int64_t nowMs)
{
    std::lock_guard lock(m_mutex);
    const SimDeviceSummary s = simSummarize(*m_device, int(m_history.size()) + 1);
    m_history.append(s);
    if (!m_options.dumpDir.isEmpty())
        m_dumps.post(simSnapshot(
            *m_device, QStringLiteral("%1/COM%2/board%3").arg(m_options.dumpDir).arg(m_number).arg(s.index)));
    m_lastDevice = std::move(m_device);
    m_nextAttachMs = nowMs + m_options.gapMs;
}

void SimPort::vanish()
{
    ::close(m_masterFd);
    ::close(m_slaveFd);
    m_masterFd = m_slaveFd = -1;
    m_vanished = true;
}

bool SimPort::inputWaiting() const
{
    pollfd p{m_masterFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void SimPort::cycle(int64_t nowMs)
{
    bool attached = false;
    bool takeOff = false;
    bool announce = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_device) {
            attached = true;
            if (m_device->vanishRequested()) {
                vanish();
                return;
            }
            const SimDevice &d = *m_device;
            announce = d.finished() && !m_finishAnnounced;
            m_finishAnnounced = m_finishAnnounced || announce;
            const bool done = d.finished() && nowMs - d.finishedAtMs() >= m_options.lingerMs;
            // A board the tool took and left, or a dead one that stopped answering before
            // the tool took it (it would be probed for ever): the operator takes it off.
            // A board still at work (a command running, a reply due) is not left, and
            // requests already on the line count: a port thread the machine held up must
            // not take for silence what it has not read yet.
            const bool abandoned = !d.finished() && (d.touched() || d.silent())
                && m_options.abandonMs > 0 && nowMs - d.lastRequestMs() >= m_options.abandonMs
                && d.nextDueMs() < 0 && !inputWaiting();
            takeOff = done || abandoned;
        }
    }
    if (announce && m_options.onFinished)
        m_options.onFinished(m_number, m_devicesAttached);
    if (takeOff)
        remove(nowMs);
    if (attached)
        return;
    const bool more = m_options.devicesPerPort <= 0 || m_devicesAttached < m_options.devicesPerPort;
    if (more && nowMs >= m_nextAttachMs)
        attach(nowMs);
}

void SimPort::paceUntil(int64_t &lineFreeUs, int byteCount)
{
    if (!m_options.pace)
        return;
    // A sleep wakes late; bytes that were already waiting went out back to back, so a
    // late wake-up within the slack does not count as the line standing idle.
    const int64_t now = nowUs();
    const int64_t start = now - lineFreeUs <= kPaceSlackUs ? lineFreeUs : now;
    lineFreeUs = start + int64_t(byteCount) * kBitsPerByte * 1000000 / m_options.baud;
    const int64_t wait = lineFreeUs - nowUs();
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
}

QByteArray SimPort::lineFaults(const QByteArray &bytes, SimRandom &random)
{
    const bool received = &random == &m_rxRandom;
    int64_t &count = received ? m_rxCount : m_txCount;
    // Bytes sent count from when the board first heard the tool, so that its greetings
    // before do not move the damage.
    const bool counting = received || m_rxCount > 0;
    const int64_t flipAt = received ? m_lineFaults.rxFlipAt : m_lineFaults.txFlipAt;
    const int64_t dropAt = received ? m_lineFaults.rxDropAt : m_lineFaults.txDropAt;
    if (m_lineFaults.corruptRate <= 0 && m_lineFaults.dropRate <= 0 && !flipAt && !dropAt) {
        if (counting)
            count += bytes.size();
        return bytes;
    }
    QByteArray out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (counting)
            ++count;
        if (counting && count == dropAt)
            continue;
        if (counting && count == flipAt)
            c = char(neverFlowControl(uint8_t(c) ^ kCountedFlipBit));
        if (m_lineFaults.dropRate > 0 && random.unit() < m_lineFaults.dropRate)
            continue;
        if (m_lineFaults.corruptRate > 0 && random.unit() < m_lineFaults.corruptRate)
            c = char(neverFlowControl(uint8_t(c) ^ uint8_t(1u << (random.word() % 8))));
        out.append(c);
    }
    return out;
}

void SimPort::writeLine(QByteArray bytes)
{
    bytes = lineFaults(bytes, m_txRandom);
    paceUntil(m_txFreeUs, int(bytes.size()));
    int done = 0;
    while (done < bytes.size() && m_masterFd >= 0) {
        const ssize_t n = ::write(m_masterFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{m_masterFd, POLLOUT, 0};
        if (poll(&p, 1, kWriteStallMs) <= 0)
            return;
    }
}

bool SimPort::sendFlowControl(uint8_t byte, bool damaged)
{
    const char wire = char(damaged ? byte ^ kCountedFlipBit : byte);
    paceUntil(m_txFreeUs, 1);
    return m_masterFd >= 0 && ::write(m_masterFd, &wire, 1) == 1;
}

void SimPort::sendDue(int64_t nowMs)
{
    QList<SimResponse> due;
    {
        std::lock_guard lock(m_mutex);
        if (m_device)
            due = m_device->takeDue(nowMs);
    }
    if (due.isEmpty())
        return;
    QByteArray wire;
    for (const SimResponse &r : due)
        wire += simEncodeResponse(r);
    writeLine(wire);
}

void SimPort::run()
{
    auto nowMs = [] { return nowUs() / 1000; };
    m_nextAttachMs = nowMs();
    QByteArray buffer(kReadChunk, 0);
    while (!m_stop) {
        int64_t now = nowMs();
        cycle(now);
        if (m_vanished)
            return;
        sendDue(now);
        if (m_holdUntilMs && now >= m_holdUntilMs) {
            m_holdUntilMs = 0;
            sendFlowControl(kSimXon, m_lineFaults.xonDamaged);
        }
        // Held back, the tool's bytes wait on its side of the line.
        if (m_holdUntilMs && !m_lineFaults.xoffDamaged) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs / 4));
            continue;
        }

        int timeout = kIdlePollMs;
        {
            std::lock_guard lock(m_mutex);
            if (m_device) {
                const int64_t next = m_device->nextDueMs();
                if (next >= 0)
                    timeout = int(std::clamp<int64_t>(next - now, 0, kIdlePollMs));
            }
        }
        pollfd p{m_masterFd, POLLIN, 0};
        if (poll(&p, 1, timeout) <= 0 || !(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR))
                std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
            continue;
        }
        const ssize_t n = ::read(m_masterFd, buffer.data(), m_options.pace ? kPacedReadChunk : kReadChunk);
        if (n <= 0)
            continue;
        paceUntil(m_rxFreeUs, int(n));
        const QByteArray bytes = lineFaults(buffer.left(int(n)), m_rxRandom);
        // The tool did not hear the XOFF: what it sent next overruns the board's buffer.
        if (m_holdUntilMs && !m_overrun) {
            m_overrun = true;
            continue;
        }
        if (m_lineFaults.xoffAt && !m_holdDone && m_rxCount >= m_lineFaults.xoffAt) {
            m_holdDone = true;
            m_holdUntilMs = nowMs() + kFlowHoldMs;
            sendFlowControl(kSimXoff, m_lineFaults.xoffDamaged);
        }
        QList<SimRequest> requests;
        now = nowMs();
        {
            std::lock_guard lock(m_mutex);
            if (m_device)
                m_device->heardLine();
        }
        m_decoder.feed(reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()), now, requests);
        for (const SimRequest &r : std::as_const(requests)) {
            {
                std::lock_guard lock(m_mutex);
                if (m_device)
                    m_device->handle(r, now);
            }
            sendDue(now);
        }
    }
}
