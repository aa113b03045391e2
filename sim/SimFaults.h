// Faults a simulated board can be given, and the text form used on the command line:
// items separated by ';', each "kind[=value][@port[:device]]" with port and device
// counted from 1 ("*" or nothing for all). Kinds:
//   corrupt=RATE   a byte on the line (either direction) is damaged with this probability
//   drop=RATE      a byte on the line is lost with this probability
//   rxflip=N, rxdrop=N   the N-th byte the board receives (counted from 1) is damaged / lost
//   txflip=N, txdrop=N   the N-th byte the board sends after it first heard the tool is
//                  damaged / lost
//   lose=EVENT     the first event with this value is lost on the line (e.g. 0xF1)
//   xoff=N[:xoff|:xon]   at the N-th byte it receives the board holds the tool back (XOFF,
//                  a pause, XON); with ":xoff" or ":xon" that flow control byte is damaged
//                  on the line; with the XOFF damaged, what the tool sends next overruns
//                  the board and is lost
//   silent=STEP    the board stops answering when the host reaches STEP
//   vanish=STEP    the port disappears when the host reaches STEP
//   chipid[=MODEL] the chip reports another model number (default 0x8899)
//   calib=tags|crc|erased   the board's calibration is destroyed in that way
//   verify         a flash cell sticks at 0 while programming, so verification fails
//                  until the chunk is erased and programmed again; verify=always: every time
//   hang=COMMAND   the first program|erase|verify|finish command never completes
// STEP is one of probe, lock, hostmode, chipid, programmer, erase, program, verify, finish.
// Random faults draw from the seed, so the same seed gives the same faults.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

enum class SimStep { Probe, Lock, HostMode, ChipId, Programmer, Erase, Program, Verify, Finish };

enum class SimCalibFault { None, Tags, Crc, Erased };

// The faults of one board.
struct SimDeviceFaults {
    std::optional<SimStep> silentAt;
    std::optional<SimStep> vanishAt;
    std::optional<uint16_t> chipModel;
    SimCalibFault calib = SimCalibFault::None;
    bool verifyMismatch = false;
    bool verifyAlways = false;
    std::optional<uint32_t> lostEvent;
    std::optional<uint32_t> hangCommand;  // mailbox command code
};

// The faults of one port's line.
struct SimLineFaults {
    double corruptRate = 0;
    double dropRate = 0;
    int64_t rxFlipAt = 0;  // 0: none
    int64_t rxDropAt = 0;
    int64_t txFlipAt = 0;
    int64_t txDropAt = 0;
    int64_t xoffAt = 0;  // 0: the board never holds the tool back
    bool xoffDamaged = false;
    bool xonDamaged = false;
};

class SimFaultPlan {
public:
    // Empty text: no faults. On a malformed item returns false with the reason.
    bool parse(const QString &plan, QString *error);
    SimDeviceFaults deviceFaults(int port, int device) const;
    SimLineFaults lineFaults(int port) const;

private:
    struct Item {
        QString kind;
        QString value;
        int port = 0;    // 0: every port
        int device = 0;  // 0: every device
    };
    QList<Item> m_items;
};

QString simStepName(SimStep step);
