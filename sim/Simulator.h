// Simulated boards on pseudo-terminals: the public face of the simulator. Start N ports,
// hand their device paths to the tool (or link them as cfg/ports/COMn), let boards come
// and go like on a production line, and look into each board while it runs.
//
//   Simulator sim;
//   SimOptions o;  o.devicesPerPort = 3;
//   if (!sim.start(2, o, &error)) ...
//   QString tty = sim.devicePath(1);
//   sim.withDevice(1, [](SimDevice &d) { d.flash().readWord(0); d.mailboxLog(); });
#pragma once

#include "sim/SimDevice.h"
#include "sim/SimHardware.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class SimDumpWriter;
class SimPort;

struct SimOptions {
    QString family = QStringLiteral("Q41");
    QString flashType = QStringLiteral("flsh_spi32m");
    uint32_t calibOffset = kSimCalibOffset;
    uint32_t factOffset = kSimFactOffset;
    uint32_t bufferSize = 4096;   // the programmer's data buffers
    bool pace = false;            // line at the baud rate, flash at its real speed
    int baud = 921600;
    int devicesPerPort = 0;       // boards each port serves in turn; 0: no end
    uint64_t seed = 1;
    QString faults;               // fault plan, see SimFaults.h
    int lingerMs = 1500;          // a finished board stays attached this long
    // No board between removing one and attaching the next. The tool notices a removal
    // only when a probe stays unanswered for its 1000 ms wait, so a faster swap would look
    // like the same board staying on; operators take a couple of seconds.
    int gapMs = 2000;
    // A board the tool left silent this long, or a dead board silent this long since it last
    // answered, is taken off; 0: never.
    int abandonMs = 3500;
    QString dumpDir;              // when set, every board removed is dumped here
    // Called on the port's thread once a board has carried out its programmer's finish
    // command (its flash is then written and verified); port and board count from 1.
    std::function<void(int port, int board)> onFinished;
};

// What became of one board a port has served.
struct SimDeviceSummary {
    int index = 0;  // from 1
    uint32_t uid = 0;
    bool finished = false;
    bool verifyFailed = false;
    int commands = 0;
};

class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Opens `count` pseudo-terminals and starts one thread per port. False with a reason
    // when the options are bad or a terminal cannot be opened (nothing is left running).
    bool start(int count, const SimOptions &options, QString *error);
    // Stops every port and closes the terminals. Inspection keeps working afterwards.
    void stop();

    int portCount() const;
    // Path of the terminal the tool opens for port 1..N.
    QString devicePath(int port) const;
    // Runs `fn` on the port's board (the last one when none is attached right now), with
    // the port held still. False when the port has had no board yet.
    bool withDevice(int port, const std::function<void(SimDevice &)> &fn);
    bool deviceAttached(int port) const;
    QList<SimDeviceSummary> history(int port) const;  // boards already removed
    bool portVanished(int port) const;
    // Writes flash, mailbox log and registers of every port's board below `dir`.
    bool dump(const QString &dir, QString *error);

private:
    std::unique_ptr<SimDumpWriter> m_dumps;  // before the ports, which post to it
    std::vector<std::unique_ptr<SimPort>> m_ports;
};

// Checks the options and parses their fault plan into `plan`.
bool simValidateOptions(int count, const SimOptions &options, SimFaultPlan &plan, QString *error);
// What became of a board taken off, the `index`-th of its port.
SimDeviceSummary simSummarize(const SimDevice &device, int index);

// Writes what became of a port's boards ("history.txt") into `dir`.
bool simWriteHistory(const QList<SimDeviceSummary> &history, const QString &dir, QString *error);
