// The simulated board.
#include "sim/SimDevice.h"

#include "sim/SimBytes.h"
#include "sim/SimCalibration.h"
#include "sim/SimCrc24.h"
#include "sim/SimProgrammerImage.h"
#include "sim/SimRandom.h"

#include <algorithm>

namespace {

// Flash timing of a serial NOR part, used when pacing is on.
constexpr int64_t kLargeEraseMs = 150;      // 64 KiB sector
constexpr int64_t kSmallEraseMs = 30;       // 4 KiB sector
constexpr int64_t kProgramMsPer4KiB = 10;
constexpr int64_t kVerifyMsPer32KiB = 2;
constexpr int64_t kProgrammerStartMs = 5;
// A freshly attached board repeats its hello until the tool talks to it.
constexpr int64_t kAttachEventIntervalMs = 500;
// What the flash identity register shows besides the identity code.
constexpr uint32_t kFlashIdVendorBits = 0xEF008000;
constexpr uint16_t kChipRevision = 0x0002;
constexpr uint8_t kRegCpuControl = 0;
constexpr uint8_t kRegHostMode = 1;
constexpr uint8_t kRegHostEnable = 3;
constexpr uint8_t kRegHostCommand = 5;
constexpr uint8_t kCpuHalt = 0x08;
constexpr uint8_t kHostModeCpuControl = 0x05;
constexpr uint8_t kHostModeSelect = 0x02;
constexpr uint8_t kHostEnable = 0x80;
constexpr uint8_t kCmdEnterHostMode = 0xFD;
constexpr uint8_t kCmdStartProgrammer = 0xFF;
constexpr uint32_t kUnlockFirst = 0x66;
constexpr uint32_t kUnlockSecond = 0x99;
constexpr uint32_t kHostModeSystemBits = 0x000A0000;
constexpr uint32_t kBootModeProgrammer = 0xFF;
constexpr uint32_t kMailboxBytes = 20;
constexpr uint32_t kVerifyEntryBytes = 12;
constexpr uint32_t kChunkBytes = 32768;
constexpr uint32_t kEraseUnit = 0x1000;
// Previous firmware left on a board, so that a missing erase shows up in verification.
constexpr uint32_t kOldFirmwareEnd = 0x100000;

// The uncached view 0xAxxxxxxx of the 0x8xxxxxxx region.
constexpr uint32_t normalised(uint32_t a) { return (a >> 28) == 0xA ? a - 0x20000000 : a; }

QString hex(uint32_t v) { return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0')); }

} // namespace

SimDevice::SimDevice(const SimDeviceConfig &config, int64_t attachedAtMs)
    : m_config(config), m_flash(config.flashType->sizeBytes), m_nextAttachEventMs(attachedAtMs),
      m_lastRequestMs(attachedAtMs)
{
    seedContent();
    if (m_config.faults.silentAt == SimStep::Probe)
        m_silent = true;
}

void SimDevice::seedContent()
{
    SimRandom rng(m_config.seed);
    m_uid = rng.word() & 0x7FFFFFFF;
    m_systemControl = 0x00000100 | (rng.word() & 0x13);
    m_registers[kRegCpuControl] = 0x01;

    setRamWord(kSimBootRecordPointerAddress, kSimBootRecordAddress);
    setRamWord(kSimUsbBootInfoPointerAddress, kSimUsbBootInfo);
    setRamWord(kSimUsbBootInfo + 24, kSimUsbMonitorState);
    const uint32_t record = normalised(kSimBootRecordAddress);
    setRamWord(record, 1);
    setRamWord(record + 4, kSimBootRecordMagic);
    setRamWord(record + 8, 0x00100000 | (rng.word() & 0xFFFF));
    setRamWord(record + 12, 0x20000000 | (rng.word() & 0xFFFF));

    // Firmware of an earlier run, outside the calibration and factory sectors.
    const uint32_t oldEnd = std::min(kOldFirmwareEnd, simUserDataOffset(m_flash.size()));
    QByteArray old(int(oldEnd), char(0xFF));
    for (uint32_t off = 0; off + 4 <= oldEnd; off += 4)
        if (off < m_config.calibOffset || off >= m_config.factOffset + kSimFactSize)
            putWord(old, int(off), rng.word());
    m_flash.load(0, old);

    // Calibration measured at an earlier station.
    QByteArray calib = simCalibrationArea(rng.next());
    switch (m_config.faults.calib) {
    case SimCalibFault::Tags:
        putWord(calib, 0, 0x0BAD0BAD);
        break;
    case SimCalibFault::Crc:
        putWord(calib, kSimRfCrcOffset, simRfChecksum(calib) ^ 0x000100);
        break;
    default:
        break;
    }
    if (m_config.faults.calib != SimCalibFault::Erased) {
        m_flash.load(m_config.calibOffset, calib);
        m_factoryCalib = calib;
    }

    // Factory record: the calibration station (flag 0x01) has been passed.
    QByteArray rec(1024, char(0xFF));
    const uint32_t w = 0x0000FFFE;  // flags, then power-on mode 0
    putWord(rec, 0, w | ((w & 0x00FFFFFF) % 255) << 24);
    const QByteArray board = "BRD-" + QByteArray::number(uint32_t(m_config.seed), 16).rightJustified(8, '0');
    rec.replace(200, board.size(), board);
    m_flash.load(m_config.factOffset, rec);
    m_factoryRecord = rec;
}

// ---- line side -------------------------------------------------------------------

void SimDevice::queue(uint32_t value, int64_t atMs, int size, uint8_t tag)
{
    queueResponse({value, size, tag, {}}, atMs);
}

void SimDevice::queueResponse(const SimResponse &response, int64_t atMs)
{
    if (response.tag == kSimEventTag && response.size == 4 && !m_eventLost
        && m_config.faults.lostEvent == response.value) {
        m_eventLost = true;
        return;
    }
    auto it = std::upper_bound(m_out.begin(), m_out.end(), atMs,
                               [](int64_t t, const SimTimedResponse &x) { return t < x.dueMs; });
    m_out.insert(it, SimTimedResponse{atMs, response});
}

void SimDevice::violation(const QString &text) { m_violations.append(text); }

bool SimDevice::reachStep(SimStep step)
{
    if (!m_stepsReached.contains(step)) {
        m_stepsReached.append(step);
        if (m_config.faults.silentAt == step) {
            m_silent = true;
            m_out.clear();
            m_pending.clear();
        }
        if (m_config.faults.vanishAt == step)
            m_vanish = true;
    }
    return m_silent || m_vanish;
}

void SimDevice::handle(const SimRequest &request, int64_t nowMs)
{
    if (m_silent || m_vanish)
        return;
    m_lastRequestMs = nowMs;
    m_heardFromHost = true;
    const uint8_t tag = request.data.isEmpty() ? kSimReplyTag : uint8_t(request.data[0]);
    switch (request.access) {
    case kSimReadWord:
        if (request.address == kSimProbeAddress && reachStep(SimStep::Probe))
            return;
        if (request.address == kSimChipIdAddress && reachStep(SimStep::ChipId))
            return;
        queue(readWord(request.address), nowMs, 4, tag);
        return;
    case kSimReadBlock: {
        if (m_config.link != SimLinkKind::Usb || request.data.size() != 3) {
            violation(QStringLiteral("block read on a serial line or without its count"));
            return;
        }
        const uint32_t count = uint8_t(request.data[1]) << 8 | uint8_t(request.data[2]);
        QByteArray bytes;
        for (uint32_t i = 0; i < count; i += 4) {
            const uint32_t word = readWord(request.address + i);
            for (uint32_t b = 0; b < 4 && i + b < count; ++b)
                bytes.append(char(word >> (8 * b)));
        }
        queueResponse({0, int(bytes.size()), tag, bytes}, nowMs);
        return;
    }
    case kSimReadByte:
        if (request.address > 0xFF) {
            violation(QStringLiteral("read of host register %1").arg(request.address));
            return;
        }
        queue(m_registers[request.address], nowMs, 1, tag);
        return;
    case kSimWriteWord:
        if (request.data.size() != 4) {
            violation(QStringLiteral("word write with %1 data bytes").arg(request.data.size()));
            return;
        }
        writeWord(request.address, getWord(request.data, 0), nowMs);
        return;
    case kSimWriteBlock:
        writeBytes(request.address, request.data, nowMs);
        return;
    case kSimWriteByte:
        if (request.data.size() != 1 || request.address > 0xFF) {
            violation(QStringLiteral("bad register write at %1").arg(request.address));
            return;
        }
        writeRegister(int(request.address), uint8_t(request.data[0]), nowMs);
        return;
    default:
        violation(QStringLiteral("unknown access type 0x%1").arg(request.access, 2, 16, QLatin1Char('0')));
    }
}

QList<SimResponse> SimDevice::takeDue(int64_t nowMs)
{
    while (!m_pending.isEmpty() && m_pending.first().dueMs <= nowMs && !m_silent) {
        const Pending p = m_pending.takeFirst();
        SimMailboxCommand &c = m_log[p.logIndex];
        if (!complete(c)) {
            m_programmerStuck = true;
            m_pending.clear();
            break;
        }
        c.completed = true;
        setRamWord(kSimControlBlock + 4 + kMailboxBytes * p.mailbox, 0);
        m_mailboxBusy[p.mailbox] = false;
        if (c.command == kSimCmdFinish) {
            m_finished = true;
            m_finishedAtMs = p.dueMs;
            // The USB programmer stays to check the RF calibration when asked.
            m_programmerRunning = m_config.link == SimLinkKind::Usb;
        }
        queue(c.command == kSimCmdRfCrcCheck ? kSimEventRfCrcGood : kSimEventMailboxBase + p.mailbox,
              p.dueMs);
    }
    if (!m_heardFromHost && !m_silent && m_config.link == SimLinkKind::Serial
        && nowMs >= m_nextAttachEventMs) {
        queue(kSimEventAttached, nowMs);
        m_nextAttachEventMs = nowMs + kAttachEventIntervalMs;
    }
    QList<SimResponse> due;
    if (m_silent || m_vanish) {
        m_out.clear();
        return due;
    }
    while (!m_out.isEmpty() && m_out.first().dueMs <= nowMs)
        due.append(m_out.takeFirst().response);
    return due;
}

int64_t SimDevice::nextDueMs() const
{
    if (m_silent || m_vanish)
        return -1;
    int64_t next = -1;
    auto consider = [&next](int64_t t) { next = next < 0 ? t : std::min(next, t); };
    if (!m_out.isEmpty())
        consider(m_out.first().dueMs);
    if (!m_pending.isEmpty())
        consider(m_pending.first().dueMs);
    if (!m_heardFromHost && m_config.link == SimLinkKind::Serial)
        consider(m_nextAttachEventMs);
    return next;
}

// ---- memory ----------------------------------------------------------------------

uint32_t SimDevice::chipIdentity() const
{
    const uint16_t model = m_config.faults.chipModel.value_or(m_config.family->model);
    return uint32_t(model) << 16 | kChipRevision;
}

bool SimDevice::flashWindowOffset(uint32_t address, uint32_t *offset) const
{
    const uint32_t n = normalised(address);
    if ((address >> 24) != m_config.family->flashWindow && (n >> 24) != (kSimMagicMirror >> 24))
        return false;
    *offset = (address & 0x00FFFFFF) % m_flash.size();
    return true;
}

uint32_t SimDevice::readWord(uint32_t address) const
{
    if (address == kSimProbeAddress)
        return kSimProbeValue;
    if (address == kSimChipIdAddress)
        return chipIdentity();
    if (normalised(address) == normalised(kSimFlashIdAddress))
        return kFlashIdVendorBits | m_config.flashType->idCode;
    if (address == kSimSystemControlAddress)
        return m_systemControl;
    uint32_t offset = 0;
    if (flashWindowOffset(address, &offset))
        return m_flash.readWord(offset);
    return ramWord(normalised(address));
}

uint32_t SimDevice::peekWord(uint32_t address) const { return readWord(address); }

uint8_t SimDevice::hostRegister(int number) const { return m_registers[uint8_t(number)]; }

uint8_t SimDevice::ramByte(uint32_t address) const
{
    const auto it = m_ram.find(address >> 12);
    return it == m_ram.end() ? 0 : it->second[address & 0xFFF];
}

void SimDevice::setRamByte(uint32_t address, uint8_t value)
{
    auto it = m_ram.find(address >> 12);
    if (it == m_ram.end())
        it = m_ram.emplace(address >> 12, std::array<uint8_t, 4096>{}).first;
    it->second[address & 0xFFF] = value;
}

uint32_t SimDevice::ramWord(uint32_t address) const
{
    return ramByte(address) | ramByte(address + 1) << 8 | ramByte(address + 2) << 16
        | uint32_t(ramByte(address + 3)) << 24;
}

void SimDevice::setRamWord(uint32_t address, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        setRamByte(normalised(address) + i, uint8_t(value >> (8 * i)));
}

QByteArray SimDevice::ramRead(uint32_t address, uint32_t length) const
{
    QByteArray out(int(length), 0);
    for (uint32_t i = 0; i < length; ++i)
        out[int(i)] = char(ramByte(normalised(address) + i));
    return out;
}

void SimDevice::writeWord(uint32_t address, uint32_t value, int64_t nowMs)
{
    uint32_t offset = 0;
    if (normalised(address) == normalised(kSimUnlockAddress)) {
        if (value == kUnlockFirst)
            m_unlockStage = 1;
        else if (value == kUnlockSecond && m_unlockStage == 1)
            m_unlocked = true;
        else
            m_unlockStage = 0;
    } else if (address == kSimSystemControlAddress) {
        m_systemControl = value;
    } else if (address == kSimProbeAddress || address == kSimChipIdAddress) {
        violation(QStringLiteral("write to read-only %1").arg(hex(address)));
    } else if (flashWindowOffset(address, &offset)) {
        violation(QStringLiteral("direct write to flash at %1").arg(hex(address)));
    } else {
        setRamWord(address, value);
        checkMailboxes(normalised(address), normalised(address) + 4, nowMs);
    }
}

void SimDevice::writeBytes(uint32_t address, const QByteArray &bytes, int64_t nowMs)
{
    if (bytes.isEmpty())
        return;
    uint32_t offset = 0;
    if (flashWindowOffset(address, &offset)) {
        violation(QStringLiteral("direct write to flash at %1").arg(hex(address)));
        return;
    }
    const uint32_t n = normalised(address);
    for (int i = 0; i < bytes.size(); ++i)
        setRamByte(n + uint32_t(i), uint8_t(bytes[i]));
    checkMailboxes(n, n + uint32_t(bytes.size()), nowMs);
}

void SimDevice::writeRegister(int number, uint8_t value, int64_t nowMs)
{
    m_registers[number] = value;
    if (number == kRegCpuControl && value == kCpuHalt) {
        if (reachStep(SimStep::Lock))
            return;
        if (m_registers[kRegHostEnable] == kHostEnable)
            m_cpuLocked = true;
        else
            violation(QStringLiteral("CPU halt without host access enabled"));
    }
    if (number != kRegHostCommand)
        return;
    if (value == kSimCmdUsbRestart && m_config.link == SimLinkKind::Usb) {
        m_usbRestart = true;
        return;
    }
    if (value == kCmdEnterHostMode && m_config.link == SimLinkKind::Usb) {
        // The USB boot monitor takes the host over without a CPU lock: only the unlock.
        if (reachStep(SimStep::HostMode))
            return;
        if (!m_unlocked) {
            violation(QStringLiteral("host mode refused: unlock sequence missing"));
            return;
        }
        m_hostMode = true;
        queue(kSimEventHostMode, nowMs);
    } else if (value == kCmdEnterHostMode) {
        if (reachStep(SimStep::HostMode))
            return;
        QStringList missing;
        if (!m_cpuLocked)
            missing << QStringLiteral("CPU not locked");
        if (!m_unlocked)
            missing << QStringLiteral("unlock sequence missing");
        if ((m_systemControl & kHostModeSystemBits) != kHostModeSystemBits)
            missing << QStringLiteral("system control bits not set");
        if (m_registers[kRegCpuControl] != kHostModeCpuControl || m_registers[kRegHostMode] != kHostModeSelect
            || m_registers[kRegHostEnable] != kHostEnable)
            missing << QStringLiteral("host registers not prepared");
        if (!missing.isEmpty()) {
            violation(QStringLiteral("host mode refused: ") + missing.join(QStringLiteral(", ")));
            return;
        }
        m_hostMode = true;
        queue(kSimEventHostMode, nowMs);
    } else if (value == kCmdStartProgrammer) {
        if (reachStep(SimStep::Programmer))
            return;
        startProgrammer(nowMs);
    }
}

// ---- flash programmer ------------------------------------------------------------

void SimDevice::startProgrammer(int64_t nowMs)
{
    if (!m_hostMode) {
        violation(QStringLiteral("programmer start outside host mode"));
        return;
    }
    // The boot code acknowledges the jump before it knows whether the code is any good.
    queue(kSimEventJump, nowMs);
    if (ramWord(kSimBootModeAddress) != kBootModeProgrammer) {
        violation(QStringLiteral("programmer start without boot mode word"));
        return;
    }
    const QString refusal = simCheckProgrammer([this](uint32_t a) { return ramWord(normalised(a)); },
                                               m_config.family->programmerTag, m_config.link);
    if (!refusal.isEmpty()) {
        violation(QStringLiteral("programmer refused: ") + refusal);
        return;
    }
    // A start while a programmer runs starts it afresh: nothing it was doing goes on.
    m_programmerRunning = true;
    m_programmerStuck = false;
    m_mailboxBusy[0] = m_mailboxBusy[1] = false;
    m_pending.clear();
    m_windowOpen = false;
    setRamWord(kSimProgrammerPointerAddress, kSimProgrammerDescriptor);
    setRamWord(kSimProgrammerDescriptor + kSimControlBlockOffsetInDescriptor, kSimControlBlock);
    setRamWord(kSimControlBlock, 0x00010000 | m_config.family->programmerTag);
    for (uint32_t i = 0; i < 2 * kMailboxBytes; i += 4)
        setRamWord(kSimControlBlock + 4 + i, 0);
    for (uint32_t k = 0; k < 3; ++k)
        setRamWord(kSimControlBlock + 44 + 4 * k, kSimDataBuffers + k * m_config.bufferSize);
    setRamWord(kSimControlBlock + 56, m_config.bufferSize);

    const int64_t up = nowMs + (m_config.pace ? kProgrammerStartMs : 0);
    queue(kSimEventProgrammerUp, up);
    queue(kSimEventMailboxBase, up);
    queue(m_uid, up);
}

void SimDevice::checkMailboxes(uint32_t from, uint32_t to, int64_t nowMs)
{
    if (!m_programmerRunning)
        return;
    for (int k = 0; k < 2; ++k) {
        const uint32_t mb = kSimControlBlock + 4 + kMailboxBytes * uint32_t(k);
        if (to <= mb || from >= mb + kMailboxBytes)
            continue;
        if (m_mailboxBusy[k]) {
            violation(QStringLiteral("mailbox %1 written while its command runs").arg(k));
            continue;
        }
        if (ramWord(mb) != 0)
            startCommand(k, nowMs);
    }
}

void SimDevice::startCommand(int mailbox, int64_t nowMs)
{
    const uint32_t mb = kSimControlBlock + 4 + kMailboxBytes * uint32_t(mailbox);
    SimMailboxCommand c;
    c.mailbox = mailbox;
    c.command = ramWord(mb);
    c.offset = ramWord(mb + 4);
    c.buffer = ramWord(mb + 8);
    c.size = ramWord(mb + 12);
    c.reserved = ramWord(mb + 16);
    m_log.append(c);
    m_mailboxBusy[mailbox] = true;

    if (c.command == kSimCmdRfCrcCheck && !rfChecksumGood(c.offset)) {
        // No answer: the tool's wait for the good-checksum event runs out.
        m_log.last().note = QStringLiteral("RF calibration checksum wrong");
        m_mailboxBusy[mailbox] = false;
        return;
    }
    const SimStep step = c.command == kSimCmdProgram ? SimStep::Program
        : c.command == kSimCmdErase                  ? SimStep::Erase
        : c.command == kSimCmdVerify                 ? SimStep::Verify
                                                     : SimStep::Finish;
    if (reachStep(step))
        return;
    if (m_config.faults.hangCommand == c.command && !m_hangUsed) {
        m_hangUsed = true;
        m_programmerStuck = true;
        m_log.last().note = QStringLiteral("never completes");
    }
    if (m_programmerStuck)
        return;
    const int64_t duration = m_config.pace ? commandDurationMs(c) : 0;
    m_busyMs += duration;
    const int64_t due = std::max(nowMs, m_flashBusyUntilMs) + duration;
    m_flashBusyUntilMs = due;
    m_pending.append({due, mailbox, int(m_log.size() - 1)});
}

int64_t SimDevice::commandDurationMs(const SimMailboxCommand &c) const
{
    switch (c.command) {
    case kSimCmdErase:
        return m_flash.sectorStart(c.offset) == c.offset && m_flash.sectorSize(c.offset) == kSimLargeSectorSize
            ? kLargeEraseMs
            : kSmallEraseMs;
    case kSimCmdProgram: {
        int64_t ms = int64_t(c.size) * kProgramMsPer4KiB / 4096;
        // Entering a large sector of an open write window erases it first.
        if (c.offset % kSimLargeSectorSize == 0 && c.offset != m_windowStart && c.offset >= 0x10000)
            ms += kLargeEraseMs;
        return ms;
    }
    case kSimCmdVerify:
        return int64_t(c.size) * kVerifyMsPer32KiB;
    default:
        return 1;
    }
}

bool SimDevice::complete(SimMailboxCommand &c)
{
    switch (c.command) {
    case kSimCmdErase:
        if (!eraseUnitAt(c.offset)) {
            c.note = QStringLiteral("erase outside the flash");
            return false;
        }
        return true;
    case kSimCmdProgram:
        return programChunk(c);
    case kSimCmdVerify:
        return verifyList(c);
    case kSimCmdFinish:
    case kSimCmdRfCrcCheck:
        return true;
    default:
        c.note = QStringLiteral("unknown command");
        violation(QStringLiteral("unknown mailbox command %1").arg(c.command));
        return false;
    }
}

// An erase names a sector start (the whole sector goes) or a 4 KiB piece inside a large
// sector (only that piece goes). It opens a write window: programming that continues
// from there erases each further piece before writing into it.
bool SimDevice::eraseUnitAt(uint32_t offset)
{
    const uint32_t start = offset & ~(kEraseUnit - 1);
    const uint32_t unit = m_flash.sectorStart(start) == start ? m_flash.sectorSize(start) : kEraseUnit;
    if (!m_flash.erase(start, unit))
        return false;
    m_windowOpen = true;
    m_windowStart = start;
    m_windowErasedEnd = start + unit;
    return true;
}

bool SimDevice::programChunk(SimMailboxCommand &c)
{
    if (!m_flash.contains(c.offset, c.size)) {
        c.note = QStringLiteral("program outside the flash");
        return false;
    }
    if (m_windowOpen && c.offset >= m_windowStart && c.offset <= m_windowErasedEnd) {
        while (c.offset + c.size > m_windowErasedEnd && m_windowErasedEnd < m_flash.size()) {
            const uint32_t e = m_windowErasedEnd;
            const uint32_t unit = m_flash.sectorStart(e) == e ? m_flash.sectorSize(e) : kEraseUnit;
            m_flash.erase(e, unit);
            m_windowErasedEnd = e + unit;
        }
    }
    const QByteArray data = ramRead(c.buffer, c.size);
    m_flash.program(c.offset, reinterpret_cast<const uint8_t *>(data.constData()), c.size);
    if (m_config.faults.verifyMismatch && (!m_stuckBitPlaced || m_config.faults.verifyAlways)) {
        const QByteArray now = m_flash.read(c.offset, c.size);
        for (int i = 0; i < now.size(); ++i) {
            const uint8_t b = uint8_t(now[i]);
            if (b) {
                m_flash.load(c.offset + uint32_t(i), QByteArray(1, char(b & (b - 1))));
                m_stuckBitPlaced = true;
                break;
            }
        }
    }
    return true;
}

bool SimDevice::verifyList(SimMailboxCommand &c)
{
    // Entries beyond the buffer would be read from memory the programmer uses itself.
    if (uint64_t(c.size) * kVerifyEntryBytes > m_config.bufferSize) {
        c.note = QStringLiteral("list runs past its data buffer");
        violation(QStringLiteral("verify list of %1 entries runs past its data buffer").arg(c.size));
        return false;
    }
    const QByteArray list = ramRead(c.buffer, c.size * kVerifyEntryBytes);
    for (uint32_t i = 0; i < c.size; ++i) {
        const uint32_t offset = getWord(list, int(i * kVerifyEntryBytes));
        const uint32_t length = getWord(list, int(i * kVerifyEntryBytes + 4));
        const uint32_t expected = getWord(list, int(i * kVerifyEntryBytes + 8));
        if (length > kChunkBytes || !m_flash.contains(offset, length)) {
            c.note = QStringLiteral("entry %1 names no flash chunk").arg(i);
            m_verifyFailed = true;
            return false;
        }
        const QByteArray chunk = m_flash.read(offset, length);
        const uint32_t actual = simCrc24ChunkForm(reinterpret_cast<const uint8_t *>(chunk.constData()), length);
        if (actual != expected) {
            c.note = QStringLiteral("chunk at %1 differs").arg(hex(offset));
            m_verifyFailed = true;
            return false;
        }
    }
    return true;
}

bool SimDevice::rfChecksumGood(uint32_t calibOffset) const
{
    if (!m_flash.contains(calibOffset, kSimCalibAreaSize))
        return false;
    const QByteArray area = m_flash.read(calibOffset, kSimCalibAreaSize);
    return getWord(area, kSimRfCrcOffset) == simRfChecksum(area);
}

bool SimDevice::takeUsbRestart()
{
    if (!m_usbRestart)
        return false;
    m_usbRestart = false;
    m_unlocked = false;
    m_unlockStage = 0;
    m_hostMode = false;
    m_out.clear();
    return true;
}

QString SimDevice::describe() const
{
    QStringList lines;
    lines << QStringLiteral("family %1, flash %2").arg(QLatin1String(m_config.family->name),
                                                         QLatin1String(m_config.flashType->name));
    lines << QStringLiteral("chip identity %1").arg(hex(chipIdentity()));
    lines << QStringLiteral("uid %1").arg(hex(m_uid));
    for (int r : {0, 1, 3, 5})
        lines << QStringLiteral("host register %1 = 0x%2").arg(r).arg(m_registers[r], 2, 16, QLatin1Char('0'));
    lines << QStringLiteral("system control %1").arg(hex(m_systemControl));
    lines << QStringLiteral("boot value A %1, B %2")
                 .arg(hex(ramWord(kSimBootValueAAddress)), hex(ramWord(kSimBootValueBAddress)));
    lines << QStringLiteral("cpu locked %1, host mode %2, programmer running %3, finished %4, verify failed %5")
                 .arg(m_cpuLocked)
                 .arg(m_hostMode)
                 .arg(m_programmerRunning)
                 .arg(m_finished)
                 .arg(m_verifyFailed);
    for (const QString &v : m_violations)
        lines << QStringLiteral("refused: ") + v;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
