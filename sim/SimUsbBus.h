// Simulated boards on a virtual USB bus: one socket per port ("1-1" ... "1-N" on bus 1),
// each with a board of the simulator that speaks the USB framing (one request per bulk
// transfer, nothing escaped, block reads, events as small replies). A board told to
// restart its USB interface drops off the bus and comes back on the same socket under a
// new address. Boards come and go like on the serial production line. The bus answers as
// libusb does: one open handle per board (a second open is busy), a reply longer than the
// read asks for is an overflow, and a reply of whole packets that fills the read exactly
// leaves its terminating zero-length packet for the next read. Thread-safe: every call
// may come from any thread.
//
//   SimUsbBus bus;
//   if (!bus.start(2, options, &error)) ...
//   for (auto &d : bus.devices()) ...          // name, vendor id, address
//   int h = 0, address = 0;
//   bus.open("1-2", h, address);  bus.write(h, frame, 5000);  bus.read(h, reply, 64, 5000);
//
// Paced (SimOptions::pace), every socket has a full-speed pipe of its own (a hub with a
// transaction translator per port): 12 Mbit/s in 64-byte packets, a transfer completing
// at the end of the 1 ms frame that carried its last packet.
#pragma once

#include "sim/Simulator.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The vendor id the simulated boards enumerate with, and one no target has.
inline constexpr uint16_t kSimUsbVendorId = 0x2F1A;
inline constexpr uint16_t kSimUsbProductId = 0x0001;

struct SimUsbDevice {
    QString name;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    int address = 0;
};

enum class SimUsbResult { Ok, Timeout, NoDevice, Busy, Overflow, Error };

class SimUsbBus {
public:
    SimUsbBus();
    ~SimUsbBus();
    SimUsbBus(const SimUsbBus &) = delete;
    SimUsbBus &operator=(const SimUsbBus &) = delete;

    // `count` sockets with boards; options as for serial ports (pace, faults, line).
    bool start(int count, const SimOptions &options, QString *error);
    void stop();

    // A device that is no target (another vendor), listed before the sockets.
    void addForeignDevice(const QString &name, uint16_t vendorId);

    QList<SimUsbDevice> devices() const;
    // Opens the device bearing `name` now: a handle (> 0) and the address of the instance
    // opened. NoDevice when there is none, Busy while another handle holds that instance.
    // A handle stays bound to that board at that address: after a restart or removal it
    // fails.
    SimUsbResult open(const QString &name, int &handle, int &address);
    void close(int handle);
    SimUsbResult write(int handle, const QByteArray &transfer, int timeoutMs);
    SimUsbResult read(int handle, QByteArray &transfer, int capacity, int timeoutMs);

    // After a restart the port's board stays on the bus under its old address for
    // `dropOffMs`, then is off the bus for `offBusMs` before it comes back under a new one.
    void setReenumeration(int port, int dropOffMs, int offBusMs);
    // While held, a socket gets no new board; released, it gets one at once (a board
    // plugged in at a moment of the test's choosing).
    void holdSocket(int port, bool held);
    // The next `count` opens of the port's board fail (a transient error, as while udev
    // still sets the device's permissions).
    void failOpens(int port, int count);

    // The operator takes the port's board off now (a failed board the tool would try
    // again at every start); nothing when no board is on the socket.
    void unplug(int port);
    // Writes every socket's board and history below `dir`, as Simulator::dump does.
    bool dump(const QString &dir, QString *error);

    int portCount() const;
    QString deviceName(int port) const;
    bool withDevice(int port, const std::function<void(SimDevice &)> &fn);
    bool deviceAttached(int port) const;
    QList<SimDeviceSummary> history(int port) const;
    // Boards restarted so far on the port (USB interface restarts).
    int restarts(int port) const;
    // Paced: the time the port's transfers occupied the pipe (first packet to completion).
    int64_t busTimeUs(int port) const;
    // Processor time of the simulated bus and its boards, in ns: its own clock thread and
    // every call into it (what a real bus would spend in the kernel and the boards).
    int64_t simCpuNs() const { return m_simCpuNs.load(); }

private:
    struct Socket;
    struct Handle {
        int socket = -1;
        int address = 0;
    };

    void run();
    // Returns whether the socket's board has just finished (announced once, outside the lock).
    bool cycle(Socket &socket, int64_t nowMs);
    void collect(Socket &socket, int64_t nowMs);
    Socket *socketOf(int handle, Handle &bound);
    // Paced: waits, outside the lock, until a transfer of `bytes` has crossed the pipe.
    void crossPipe(std::unique_lock<std::mutex> &lock, Socket &socket, int bytes);

    SimOptions m_options;
    SimFaultPlan m_plan;
    std::unique_ptr<SimDumpWriter> m_dumps;
    mutable std::mutex m_mutex;
    std::condition_variable m_replies;
    std::vector<std::unique_ptr<Socket>> m_sockets;
    QList<SimUsbDevice> m_foreign;
    QList<int> m_heldPorts;
    QList<std::pair<int, Handle>> m_handles;
    int m_nextHandle = 1;
    int m_nextAddress = 2;
    bool m_stop = false;
    std::atomic<int64_t> m_simCpuNs{0};
    std::thread m_thread;
};
