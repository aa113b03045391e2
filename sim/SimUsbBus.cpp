// The virtual USB bus and its sockets.
#include "sim/SimUsbBus.h"

#include "sim/SimBytes.h"
#include "sim/SimDumpWriter.h"
#include "sim/SimFrameCodec.h"
#include "sim/SimRandom.h"

#include <chrono>
#include <ctime>
#include <utility>

namespace {

constexpr int kTickMs = 2;
constexpr int kStateCheckMs = 20;
// A board restarting its USB interface is off the bus this long, unless a test says otherwise.
constexpr int kRestartOffBusMs = 300;
// Without a serial line's probes, a failed board is only noticed once the tool has let
// go of it; boards wait longer than the tool's longest search (20 s for a re-enumerated
// board) before being taken off.
constexpr int kUsbAbandonFactor = 10;

// A full-speed bulk packet of 64 bytes with its token, handshake and bit stuffing.
constexpr int kPacketBytes = 64;
constexpr int64_t kPacketUs = 56;
constexpr int64_t kFrameUs = 1000;

int64_t threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Adds the processor time of the calling thread within its scope to a counter.
class CpuMeter {
public:
    explicit CpuMeter(std::atomic<int64_t> &total) : m_total(total), m_start(threadCpuNs()) {}
    ~CpuMeter() { m_total += threadCpuNs() - m_start; }
    CpuMeter(const CpuMeter &) = delete;
    CpuMeter &operator=(const CpuMeter &) = delete;

private:
    std::atomic<int64_t> &m_total;
    const int64_t m_start;
};

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct SimUsbBus::Socket {
    int number = 0;
    std::unique_ptr<SimDevice> device;
    std::unique_ptr<SimDevice> lastDevice;
    QList<SimDeviceSummary> history;
    int devicesAttached = 0;
    int64_t nextAttachMs = 0;
    int address = 0;          // 0 while no board is on the bus
    int64_t dropAtMs = -1;    // restarting: leaves the bus at this time
    int64_t backAtMs = -1;    // restarting: back on the bus at this time
    int dropOffMs = 0;
    int offBusMs = kRestartOffBusMs;
    int failOpens = 0;
    // Transfers the board has queued; an empty one is a zero-length packet.
    QList<QByteArray> replies;
    int openHandles = 0;
    bool opened = false;      // the tool has opened this board
    int64_t lastActivityMs = 0;
    int restarts = 0;
    bool ended = false;       // unplugged for good
    bool unplugRequested = false;
    bool finishAnnounced = false;
    int64_t busTimeUs = 0;
    int64_t pipeFreeUs = 0;
};

SimUsbBus::SimUsbBus() : m_dumps(std::make_unique<SimDumpWriter>()) {}

SimUsbBus::~SimUsbBus()
{
    stop();
}

bool SimUsbBus::start(int count, const SimOptions &options, QString *error)
{
    stop();
    SimFaultPlan plan;
    if (!simValidateOptions(count, options, plan, error))
        return false;
    std::lock_guard lock(m_mutex);
    m_options = options;
    m_plan = plan;
    m_sockets.clear();
    for (int i = 1; i <= count; ++i) {
        auto socket = std::make_unique<Socket>();
        socket->number = i;
        m_sockets.push_back(std::move(socket));
    }
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void SimUsbBus::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        for (auto &socket : m_sockets)
            socket->address = 0;
    }
    m_replies.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_dumps->flush();
}

void SimUsbBus::addForeignDevice(const QString &name, uint16_t vendorId)
{
    std::lock_guard lock(m_mutex);
    m_foreign.append({name, vendorId, kSimUsbProductId, m_nextAddress++});
}

QList<SimUsbDevice> SimUsbBus::devices() const
{
    std::lock_guard lock(m_mutex);
    QList<SimUsbDevice> list = m_foreign;
    for (const auto &socket : m_sockets) {
        if (socket->address)
            list.append({QStringLiteral("1-%1").arg(socket->number), kSimUsbVendorId,
                         kSimUsbProductId, socket->address});
    }
    return list;
}

SimUsbResult SimUsbBus::open(const QString &name, int &handle, int &address)
{
    std::lock_guard lock(m_mutex);
    handle = 0;
    address = 0;
    for (int i = 0; i < int(m_sockets.size()); ++i) {
        Socket &socket = *m_sockets[size_t(i)];
        if (!socket.address || QStringLiteral("1-%1").arg(socket.number) != name)
            continue;
        for (const auto &[id, h] : std::as_const(m_handles)) {
            if (h.socket == i && h.address == socket.address)
                return SimUsbResult::Busy;
        }
        if (socket.failOpens > 0) {
            --socket.failOpens;
            return SimUsbResult::Error;
        }
        ++socket.openHandles;
        socket.opened = true;
        handle = m_nextHandle++;
        address = socket.address;
        m_handles.append({handle, Handle{i, socket.address}});
        return SimUsbResult::Ok;
    }
    return SimUsbResult::NoDevice;
}

void SimUsbBus::close(int handle)
{
    std::lock_guard lock(m_mutex);
    for (qsizetype i = 0; i < m_handles.size(); ++i) {
        if (m_handles[i].first != handle)
            continue;
        Socket &socket = *m_sockets[size_t(m_handles[i].second.socket)];
        --socket.openHandles;
        socket.lastActivityMs = nowMs();
        m_handles.removeAt(i);
        return;
    }
}

SimUsbBus::Socket *SimUsbBus::socketOf(int handle, Handle &bound)
{
    for (const auto &[id, h] : m_handles) {
        if (id == handle) {
            bound = h;
            Socket *socket = m_sockets[size_t(h.socket)].get();
            return socket->address == h.address && socket->device ? socket : nullptr;
        }
    }
    return nullptr;
}

SimUsbResult SimUsbBus::write(int handle, const QByteArray &transfer, int timeoutMs)
{
    Q_UNUSED(timeoutMs);
    const CpuMeter meter(m_simCpuNs);
    std::unique_lock lock(m_mutex);
    Handle bound;
    Socket *socket = socketOf(handle, bound);
    if (!socket)
        return SimUsbResult::NoDevice;
    crossPipe(lock, *socket, int(transfer.size()));
    socket = socketOf(handle, bound);
    if (!socket)
        return SimUsbResult::NoDevice;
    const int64_t now = nowMs();
    socket->lastActivityMs = now;
    SimRequest request;
    // A damaged transfer is ignored by the board, as on a serial line.
    if (simDecodeUsbRequest(transfer, request)) {
        socket->device->handle(request, now);
        collect(*socket, now);
    }
    lock.unlock();
    m_replies.notify_all();
    return SimUsbResult::Ok;
}

SimUsbResult SimUsbBus::read(int handle, QByteArray &transfer, int capacity, int timeoutMs)
{
    const CpuMeter meter(m_simCpuNs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(m_mutex);
    for (;;) {
        Handle bound;
        Socket *socket = socketOf(handle, bound);
        if (!socket || m_stop)
            return SimUsbResult::NoDevice;
        collect(*socket, nowMs());
        if (!socket->replies.isEmpty()) {
            transfer = socket->replies.takeFirst();
            const bool packetFollows = !socket->replies.isEmpty() && socket->replies.first().isEmpty();
            if (transfer.size() > capacity) {
                // The data of a babbling transfer is lost, its zero-length packet with it.
                if (packetFollows && !transfer.isEmpty())
                    socket->replies.removeFirst();
                transfer.clear();
                return SimUsbResult::Overflow;
            }
            // The zero-length packet ends a transfer that still had room; a transfer that
            // filled the read leaves it to be read as one of its own.
            if (packetFollows && !transfer.isEmpty() && transfer.size() < capacity)
                socket->replies.removeFirst();
            crossPipe(lock, *socket, int(transfer.size()));
            return SimUsbResult::Ok;
        }
        // Wake when the board's next reply falls due, so a reply is not held back by the
        // bus's clock; at the latest after a while, to notice a board gone.
        auto wakeAt = std::min(deadline, std::chrono::steady_clock::now()
                                             + std::chrono::milliseconds(kStateCheckMs));
        const int64_t due = socket->device->nextDueMs();
        if (due >= 0)
            wakeAt = std::min(wakeAt, std::chrono::steady_clock::time_point(std::chrono::milliseconds(due)));
        if (m_replies.wait_until(lock, wakeAt) == std::cv_status::timeout
            && std::chrono::steady_clock::now() >= deadline)
            return SimUsbResult::Timeout;
    }
}

void SimUsbBus::crossPipe(std::unique_lock<std::mutex> &lock, Socket &socket, int bytes)
{
    if (!m_options.pace)
        return;
    const int64_t packets = std::max(1, (bytes + kPacketBytes - 1) / kPacketBytes);
    const int64_t start = std::max(nowUs(), socket.pipeFreeUs);
    socket.pipeFreeUs = start + packets * kPacketUs;
    const int64_t done = (socket.pipeFreeUs / kFrameUs + 1) * kFrameUs;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(done - nowUs()));
    lock.lock();
    // A sleep wakes late; the transfer took as long as it really did.
    socket.busTimeUs += std::max(done, nowUs()) - start;
}

void SimUsbBus::collect(Socket &socket, int64_t nowMs)
{
    if (!socket.device || !socket.address)
        return;
    for (const SimResponse &response : socket.device->takeDue(nowMs)) {
        const QByteArray transfer = simEncodeUsbResponse(response);
        socket.replies.append(transfer);
        // A transfer of whole packets is ended by a zero-length packet.
        if (!transfer.isEmpty() && transfer.size() % kPacketBytes == 0)
            socket.replies.append(QByteArray());
    }
}

bool SimUsbBus::cycle(Socket &socket, int64_t now)
{
    if (socket.ended)
        return false;
    if (socket.device) {
        SimDevice &d = *socket.device;
        const bool announce = d.finished() && !socket.finishAnnounced;
        socket.finishAnnounced = socket.finishAnnounced || announce;
        if (d.vanishRequested()) {
            socket.ended = true;
        } else if (d.takeUsbRestart()) {
            socket.replies.clear();
            socket.dropAtMs = now + socket.dropOffMs;
            ++socket.restarts;
        }
        if (socket.dropAtMs >= 0 && now >= socket.dropAtMs) {
            socket.dropAtMs = -1;
            socket.address = 0;
            socket.replies.clear();
            socket.backAtMs = now + socket.offBusMs;
            return announce;
        }
        if (socket.backAtMs >= 0 && now >= socket.backAtMs) {
            socket.backAtMs = -1;
            socket.address = m_nextAddress++;
            socket.lastActivityMs = now;
        }
        const bool done = d.finished() && now - d.finishedAtMs() >= m_options.lingerMs;
        const bool abandoned = !d.finished() && socket.opened && socket.openHandles == 0
            && m_options.abandonMs > 0
            && now - std::max(socket.lastActivityMs, d.lastRequestMs())
                >= int64_t(m_options.abandonMs) * kUsbAbandonFactor;
        const bool pulled = std::exchange(socket.unplugRequested, false);
        if (!done && !abandoned && !pulled && !socket.ended)
            return announce;
        const int index = int(socket.history.size()) + 1;
        socket.history.append(simSummarize(d, index));
        if (!m_options.dumpDir.isEmpty())
            m_dumps->post(simSnapshot(
                d, QStringLiteral("%1/USB%2/board%3").arg(m_options.dumpDir).arg(socket.number).arg(index)));
        socket.lastDevice = std::move(socket.device);
        socket.address = 0;
        socket.dropAtMs = -1;
        socket.backAtMs = -1;
        socket.replies.clear();
        socket.nextAttachMs = now + m_options.gapMs;
        return announce;
    }
    const bool more = m_options.devicesPerPort <= 0 || socket.devicesAttached < m_options.devicesPerPort;
    if (!more || now < socket.nextAttachMs || m_heldPorts.contains(socket.number))
        return false;
    SimDeviceConfig c;
    c.family = findSimChipFamily(m_options.family);
    c.flashType = findSimFlashType(m_options.flashType);
    c.calibOffset = m_options.calibOffset;
    c.factOffset = m_options.factOffset;
    c.bufferSize = m_options.bufferSize;
    c.pace = m_options.pace;
    c.link = SimLinkKind::Usb;
    ++socket.devicesAttached;
    c.seed = SimRandom::derive(m_options.seed, uint64_t(socket.number), uint64_t(socket.devicesAttached));
    c.faults = m_plan.deviceFaults(socket.number, socket.devicesAttached);
    socket.device = std::make_unique<SimDevice>(c, now);
    socket.address = m_nextAddress++;
    socket.opened = false;
    socket.finishAnnounced = false;
    socket.lastActivityMs = now;
    return false;
}

void SimUsbBus::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const CpuMeter meter(m_simCpuNs);
        const int64_t now = nowMs();
        bool anyReply = false;
        QList<std::pair<int, int>> finished;  // port, board
        for (auto &socket : m_sockets) {
            if (cycle(*socket, now))
                finished.append({socket->number, socket->devicesAttached});
            collect(*socket, now);
            anyReply = anyReply || !socket->replies.isEmpty();
        }
        if (anyReply)
            m_replies.notify_all();
        lock.unlock();
        if (m_options.onFinished) {
            for (const auto &[port, board] : finished)
                m_options.onFinished(port, board);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
        lock.lock();
    }
}

void SimUsbBus::setReenumeration(int port, int dropOffMs, int offBusMs)
{
    std::lock_guard lock(m_mutex);
    if (port >= 1 && port <= int(m_sockets.size())) {
        m_sockets[size_t(port - 1)]->dropOffMs = dropOffMs;
        m_sockets[size_t(port - 1)]->offBusMs = offBusMs;
    }
}

void SimUsbBus::holdSocket(int port, bool held)
{
    std::lock_guard lock(m_mutex);
    m_heldPorts.removeAll(port);
    if (held)
        m_heldPorts.append(port);
}

void SimUsbBus::failOpens(int port, int count)
{
    std::lock_guard lock(m_mutex);
    if (port >= 1 && port <= int(m_sockets.size()))
        m_sockets[size_t(port - 1)]->failOpens = count;
}

void SimUsbBus::unplug(int port)
{
    std::lock_guard lock(m_mutex);
    if (port >= 1 && port <= int(m_sockets.size()) && m_sockets[size_t(port - 1)]->device)
        m_sockets[size_t(port - 1)]->unplugRequested = true;
}

bool SimUsbBus::dump(const QString &dir, QString *error)
{
    bool ok = true;
    for (int i = 1; i <= portCount(); ++i) {
        const QString portDir = QStringLiteral("%1/USB%2").arg(dir).arg(i);
        std::optional<SimDump> board;
        withDevice(i, [&](SimDevice &d) { board = simSnapshot(d, portDir); });
        if (board)
            ok = simWriteDump(*board, error) && ok;
        if (!simWriteHistory(history(i), portDir, error))
            return false;
    }
    return ok;
}

int SimUsbBus::portCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_sockets.size());
}

QString SimUsbBus::deviceName(int port) const
{
    return QStringLiteral("1-%1").arg(port);
}

bool SimUsbBus::withDevice(int port, const std::function<void(SimDevice &)> &fn)
{
    std::lock_guard lock(m_mutex);
    if (port < 1 || port > int(m_sockets.size()))
        return false;
    Socket &socket = *m_sockets[size_t(port - 1)];
    SimDevice *d = socket.device ? socket.device.get() : socket.lastDevice.get();
    if (!d)
        return false;
    fn(*d);
    return true;
}

bool SimUsbBus::deviceAttached(int port) const
{
    std::lock_guard lock(m_mutex);
    return port >= 1 && port <= int(m_sockets.size()) && m_sockets[size_t(port - 1)]->device;
}

QList<SimDeviceSummary> SimUsbBus::history(int port) const
{
    std::lock_guard lock(m_mutex);
    if (port < 1 || port > int(m_sockets.size()))
        return {};
    return m_sockets[size_t(port - 1)]->history;
}

int64_t SimUsbBus::busTimeUs(int port) const
{
    std::lock_guard lock(m_mutex);
    if (port < 1 || port > int(m_sockets.size()))
        return 0;
    return m_sockets[size_t(port - 1)]->busTimeUs;
}

int SimUsbBus::restarts(int port) const
{
    std::lock_guard lock(m_mutex);
    if (port < 1 || port > int(m_sockets.size()))
        return 0;
    return m_sockets[size_t(port - 1)]->restarts;
}
