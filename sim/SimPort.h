// One simulated serial port: a pseudo-terminal served by its own thread, with the line
// at the baud rate when paced, seeded line faults, and boards attached and removed in
// turn like on a production line.
#pragma once

#include "sim/SimFaults.h"
#include "sim/SimFrameCodec.h"
#include "sim/SimRandom.h"
#include "sim/Simulator.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class SimDumpWriter;

class SimPort {
public:
    // Boards taken off are dumped through `dumps` when the options ask for it.
    SimPort(int number, const SimOptions &options, const SimFaultPlan &plan, SimDumpWriter &dumps);
    ~SimPort();

    bool open(QString *error);
    void start();
    void stop();

    QString devicePath() const { return m_slavePath; }
    bool withDevice(const std::function<void(SimDevice &)> &fn);
    bool deviceAttached() const;
    QList<SimDeviceSummary> history() const;
    bool vanished() const { return m_vanished; }

private:
    void run();
    void cycle(int64_t nowMs);
    void attach(int64_t nowMs);
    void remove(int64_t nowMs);
    void vanish();
    bool inputWaiting() const;
    void sendDue(int64_t nowMs);
    void writeLine(QByteArray bytes);
    // An XON or XOFF, damaged on the line when asked; false when it could not go out.
    bool sendFlowControl(uint8_t byte, bool damaged);
    QByteArray lineFaults(const QByteArray &bytes, SimRandom &random);
    void paceUntil(int64_t &lineFreeUs, int byteCount);

    const int m_number;
    const SimOptions m_options;
    const SimFaultPlan m_plan;
    SimDumpWriter &m_dumps;
    const SimLineFaults m_lineFaults;
    const SimChipFamily *m_family;
    const SimFlashType *m_flashType;
    // One stream per direction, so the faults do not depend on how reads and writes interleave.
    SimRandom m_rxRandom;
    SimRandom m_txRandom;

    int m_masterFd = -1;
    int m_slaveFd = -1;
    QString m_slavePath;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_vanished{false};

    mutable std::mutex m_mutex;  // guards the boards and the history
    std::unique_ptr<SimDevice> m_device;
    std::unique_ptr<SimDevice> m_lastDevice;
    QList<SimDeviceSummary> m_history;
    int m_devicesAttached = 0;
    bool m_finishAnnounced = false;
    int64_t m_nextAttachMs = 0;

    SimFrameDecoder m_decoder;
    int64_t m_rxFreeUs = 0;
    int64_t m_rxCount = 0;  // bytes received since the port started
    int64_t m_txCount = 0;  // bytes sent since the first was received
    int64_t m_txFreeUs = 0;
    int64_t m_holdUntilMs = 0;  // 0: not holding the tool back
    bool m_holdDone = false;
    bool m_overrun = false;
};
