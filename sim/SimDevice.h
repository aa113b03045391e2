// One simulated board as the tool sees it through its host interface: host registers,
// memory at the fixed addresses the tool uses, the boot record, chip and flash identity,
// a NOR flash holding the board's own calibration and factory record, and the flash
// programmer with its control block, two mailboxes and three data buffers once the tool
// has loaded and started it. It knows nothing of the line: it takes decoded requests and
// hands back the replies and events to send, each with the time it is due.
#pragma once

#include "sim/SimFaults.h"
#include "sim/SimFlash.h"
#include "sim/SimFrameCodec.h"
#include "sim/SimHardware.h"
#include "sim/SimProgrammerImage.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

// Fixed addresses of the board.
inline constexpr uint32_t kSimProbeAddress = 0x01A24004;
inline constexpr uint32_t kSimProbeValue = 0x09120711;
inline constexpr uint32_t kSimChipIdAddress = 0x01A24000;
inline constexpr uint32_t kSimFlashIdAddress = 0xA1A04410;
inline constexpr uint32_t kSimUnlockAddress = 0xA1A25000;
inline constexpr uint32_t kSimSystemControlAddress = 0x01A000A0;
inline constexpr uint32_t kSimBootRecordPointerAddress = 0x81C00278;
inline constexpr uint32_t kSimBootRecordAddress = 0xA1C00180;
inline constexpr uint32_t kSimBootRecordMagic = 0xB0075EC7;
inline constexpr uint32_t kSimBootValueAAddress = 0x01A0440C;
inline constexpr uint32_t kSimBootValueBAddress = 0x01A04418;
inline constexpr uint32_t kSimBootModeAddress = 0x81C000A0;
inline constexpr uint32_t kSimProgrammerPointerAddress = 0x81C0027C;
inline constexpr uint32_t kSimProgrammerDescriptor = 0x81C00300;
inline constexpr uint32_t kSimControlBlockOffsetInDescriptor = 0xA4;
inline constexpr uint32_t kSimControlBlock = 0x81C00400;
inline constexpr uint32_t kSimDataBuffers = 0x80100000;
inline constexpr uint32_t kSimMagicMirror = 0x82000000;
// USB boot code: a pointer to its state block, whose word at +24 points to the word that
// says whether the USB host monitor already runs.
inline constexpr uint32_t kSimUsbBootInfoPointerAddress = 0x81E00FFC;
inline constexpr uint32_t kSimUsbBootInfo = 0x81E01000;
inline constexpr uint32_t kSimUsbMonitorState = 0x81E01100;

// Events.
inline constexpr uint32_t kSimEventAttached = 0xFFFFFFFF;
inline constexpr uint32_t kSimEventHostMode = 0xFF000001;
inline constexpr uint32_t kSimEventJump = 0xFF000004;
inline constexpr uint32_t kSimEventProgrammerUp = 0x00000057;
inline constexpr uint32_t kSimEventMailboxBase = 0xF0;

// Mailbox commands.
inline constexpr uint32_t kSimCmdProgram = 1;
inline constexpr uint32_t kSimCmdErase = 2;
inline constexpr uint32_t kSimCmdFinish = 4;
inline constexpr uint32_t kSimCmdVerify = 5;
inline constexpr uint32_t kSimCmdRfCrcCheck = 8;  // USB programmer
inline constexpr uint32_t kSimEventRfCrcGood = 0xB0;
// Host command of a USB board: restart the USB interface (the board enumerates anew).
inline constexpr uint8_t kSimCmdUsbRestart = 0xEE;

struct SimDeviceConfig {
    const SimChipFamily *family = &kSimChipFamilies[0];
    const SimFlashType *flashType = &kSimFlashTypes[4];
    uint32_t calibOffset = kSimCalibOffset;
    uint32_t factOffset = kSimFactOffset;
    uint32_t bufferSize = 4096;
    bool pace = false;       // flash operations take the time real flash takes
    SimLinkKind link = SimLinkKind::Serial;
    uint64_t seed = 1;       // the board's own data (UID, calibration, record)
    SimDeviceFaults faults;
};

// One command the programmer took from a mailbox.
struct SimMailboxCommand {
    int mailbox = 0;
    uint32_t command = 0;
    uint32_t offset = 0;
    uint32_t buffer = 0;
    uint32_t size = 0;
    uint32_t reserved = 0;
    bool completed = false;
    QString note;  // why it failed, when it did
};

struct SimTimedResponse {
    int64_t dueMs = 0;
    SimResponse response;
};

class SimDevice {
public:
    explicit SimDevice(const SimDeviceConfig &config, int64_t attachedAtMs = 0);

    // Bytes arrived from the host: a fresh board stops announcing itself.
    void heardLine() { m_heardFromHost = true; }
    // Handles one request received at nowMs; what it answers is queued (see takeDue).
    void handle(const SimRequest &request, int64_t nowMs);
    // Replies and events due by nowMs, in the order they are sent.
    QList<SimResponse> takeDue(int64_t nowMs);
    // When the next queued output or timed action falls due; -1 when none.
    int64_t nextDueMs() const;

    // Life on the line.
    bool touched() const { return m_cpuLocked || m_hostMode; }  // the tool has taken the board
    // USB: the tool told the board to restart its USB interface. Taking the request also
    // does what the restart does to the board's host interface.
    bool takeUsbRestart();
    bool finished() const { return m_finished; }
    int64_t finishedAtMs() const { return m_finishedAtMs; }
    int64_t lastRequestMs() const { return m_lastRequestMs; }
    bool silent() const { return m_silent; }
    // Time the board's flash spent on commands (paced boards).
    int64_t busyMs() const { return m_busyMs; }
    bool vanishRequested() const { return m_vanish; }

    // Inspection (no side effects).
    const SimDeviceConfig &config() const { return m_config; }
    const SimFlash &flash() const { return m_flash; }
    SimFlash &flash() { return m_flash; }
    uint32_t peekWord(uint32_t address) const;
    uint8_t hostRegister(int number) const;
    uint32_t uid() const { return m_uid; }
    uint32_t chipIdentity() const;
    bool hostMode() const { return m_hostMode; }
    bool programmerRunning() const { return m_programmerRunning; }
    bool verifyFailed() const { return m_verifyFailed; }
    QList<SimMailboxCommand> mailboxLog() const { return m_log; }
    // Requests the board could not make sense of, and why it refused something.
    QStringList violations() const { return m_violations; }
    // The calibration area and factory record the board left the factory with.
    QByteArray factoryCalibration() const { return m_factoryCalib; }
    QByteArray factoryRecord() const { return m_factoryRecord; }
    // Text form of registers and state, for dumps.
    QString describe() const;

private:
    struct Pending {
        int64_t dueMs;
        int mailbox;
        int logIndex;
    };

    void seedContent();
    bool reachStep(SimStep step);
    void queue(uint32_t value, int64_t atMs, int size = 4, uint8_t tag = kSimEventTag);
    void queueResponse(const SimResponse &response, int64_t atMs);
    void violation(const QString &text);

    uint32_t readWord(uint32_t address) const;
    void writeWord(uint32_t address, uint32_t value, int64_t nowMs);
    void writeBytes(uint32_t address, const QByteArray &bytes, int64_t nowMs);
    void writeRegister(int number, uint8_t value, int64_t nowMs);
    uint32_t ramWord(uint32_t address) const;
    void setRamWord(uint32_t address, uint32_t value);
    uint8_t ramByte(uint32_t address) const;
    void setRamByte(uint32_t address, uint8_t value);
    QByteArray ramRead(uint32_t address, uint32_t length) const;
    bool flashWindowOffset(uint32_t address, uint32_t *offset) const;

    void startProgrammer(int64_t nowMs);
    void checkMailboxes(uint32_t from, uint32_t to, int64_t nowMs);
    void startCommand(int mailbox, int64_t nowMs);
    int64_t commandDurationMs(const SimMailboxCommand &c) const;
    bool complete(SimMailboxCommand &c);
    bool eraseUnitAt(uint32_t offset);
    bool programChunk(SimMailboxCommand &c);
    bool verifyList(SimMailboxCommand &c);
    bool rfChecksumGood(uint32_t calibOffset) const;

    SimDeviceConfig m_config;
    SimFlash m_flash;
    std::unordered_map<uint32_t, std::array<uint8_t, 4096>> m_ram;
    std::array<uint8_t, 256> m_registers{};
    QList<SimTimedResponse> m_out;
    QList<Pending> m_pending;
    QList<SimMailboxCommand> m_log;
    QStringList m_violations;
    QByteArray m_factoryCalib;
    QByteArray m_factoryRecord;

    uint32_t m_uid = 0;
    uint32_t m_systemControl = 0;
    int m_unlockStage = 0;
    bool m_unlocked = false;
    bool m_cpuLocked = false;
    bool m_hostMode = false;
    bool m_programmerRunning = false;
    bool m_programmerStuck = false;
    bool m_mailboxBusy[2] = {false, false};
    int64_t m_flashBusyUntilMs = 0;
    bool m_windowOpen = false;
    uint32_t m_windowStart = 0;
    uint32_t m_windowErasedEnd = 0;
    bool m_stuckBitPlaced = false;
    bool m_verifyFailed = false;
    bool m_finished = false;
    int64_t m_finishedAtMs = 0;
    bool m_heardFromHost = false;
    int64_t m_nextAttachEventMs = 0;
    int64_t m_lastRequestMs = 0;
    bool m_silent = false;
    bool m_vanish = false;
    bool m_hangUsed = false;
    bool m_eventLost = false;
    bool m_usbRestart = false;
    int64_t m_busyMs = 0;
    QList<SimStep> m_stepsReached;
};
