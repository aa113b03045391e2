// Target take-over procedures: CPU lock, host mode, boot record, identity, programmer load.
#include "target/TargetProcedures.h"

#include "image/LodImage.h"
#include "link/ProtocolClock.h"
#include "target/TargetAccess.h"

#include <QByteArray>
#include <QtEndian>
#include <array>

namespace TargetProcedures {

namespace {

constexpr uint32_t kProbeValueAlternate = 0x10090911;

constexpr uint32_t kFlashIdAddress = 0xA1A04410;
constexpr uint32_t kFlashIdMask = 0x17FFF;

constexpr uint8_t kHostAccessEnable = 0x80;
constexpr uint8_t kControlLockCpu = 0x08;
constexpr uint8_t kControlHostMode = 0x05;
constexpr uint8_t kModeHost = 0x02;
// The CPU needs this long to come to rest after the lock before it accepts host mode.
constexpr int kCpuLockSettleMs = 2000;
// The boot mode change and the host mode switch each need this long to take effect.
constexpr int kHostModeSettleMs = 1000;

constexpr uint32_t kWatchdogKey1 = 0x66;
constexpr uint32_t kWatchdogKey2 = 0x99;
constexpr uint32_t kBootModeHostBits = 0x000A0000;

constexpr uint32_t kBootRecordPointerAddress = 0x81C00278;
constexpr uint32_t kBootRecordMagic = 0xB0075EC7;
constexpr uint32_t kBootRecordRegionMask = 0xFFFF0000;
constexpr uint32_t kBootRecordRegionCached = 0x81C00000;
constexpr uint32_t kBootRecordRegionUncached = 0xA1C00000;
constexpr uint32_t kBootConfigAddressA = 0x01A0440C;
constexpr uint32_t kBootConfigAddressB = 0x01A04418;

constexpr uint32_t kProgrammerStartAddress = 0x81C000A0;
constexpr uint32_t kProgrammerStartValue = 0x000000FF;

struct FlashName {
    uint32_t code;
    const char *name;
};

constexpr std::array<FlashName, 12> kFlashNames{{
    {0x00000, "flsh_spi8m"},
    {0x01000, "flsh_spi8x2m"},
    {0x02000, "flsh_spi16m"},
    {0x03000, "flsh_spi16x2m"},
    {0x04000, "flsh_spi32m"},
    {0x05000, "flsh_spi32x2m"},
    {0x06000, "flsh_spi64m"},
    {0x07000, "flsh_spi64x2m"},
    {0x10000, "flsh_spi128m"},
    {0x11000, "flsh_spi128x2m"},
    {0x12000, "flsh_spi256m"},
    {0x13000, "flsh_spi256x2m"},
}};

const char *const kUnknownFlash = "Unknown";

bool inBootRecordRegion(uint32_t pointer)
{
    const uint32_t region = pointer & kBootRecordRegionMask;
    return region == kBootRecordRegionCached || region == kBootRecordRegionUncached;
}

// Writes of one piece of memory after the first when the word read back says the frame
// did not arrive.
constexpr int kConfirmedResendLimit = 3;

// The word of `words` to read back after writing them over `held` (what the buffer is known
// to hold, empty when unknown): one that differs from it, else -1. With the content unknown,
// a word unlike erased and cleared memory, so that stale content is unlikely to match it.
int confirmationWord(const QList<uint32_t> &held, const uint32_t *words, int n)
{
    if (held.isEmpty()) {
        for (int i = 0; i < n; ++i) {
            if (words[i] != 0 && words[i] != 0xFFFFFFFF)
                return i;
        }
        return n > 0 ? 0 : -1;
    }
    for (int i = 0; i < n; ++i) {
        if (i >= held.size() || held[i] != words[i])
            return i;
    }
    return -1;
}

} // namespace

bool isPresenceValue(uint32_t value, uint32_t probeValue)
{
    return value == probeValue || value == kEventTargetReady || value == kProbeValueAlternate;
}

QString flashNameForCode(uint32_t registerValue)
{
    const uint32_t code = registerValue & kFlashIdMask;
    for (const FlashName &entry : kFlashNames) {
        if (entry.code == code)
            return QLatin1String(entry.name);
    }
    return QLatin1String(kUnknownFlash);
}

bool lockCpu(TargetAccess &access)
{
    uint8_t ignored = 0;
    if (!access.writeByte(kRegHostAccess, kHostAccessEnable)
        || !access.readByte(kRegControl, kReplyTimeoutMs, ignored)
        || !access.writeByte(kRegControl, kControlLockCpu)
        || !access.writeByte(kRegHostAccess, kHostAccessEnable))
        return false;
    ProtocolClock::sleepMs(kCpuLockSettleMs);
    return true;
}

bool unlockWatchdog(TargetAccess &access)
{
    return access.writeWord(kWatchdogKeyAddress, kWatchdogKey1)
        && access.writeWord(kWatchdogKeyAddress, kWatchdogKey2);
}

QString readFlashName(TargetAccess &access)
{
    uint32_t value = 0;
    if (!access.readWord(kFlashIdAddress, kReplyTimeoutMs, value))
        return QLatin1String(kUnknownFlash);
    return flashNameForCode(value);
}

bool enterHostMode(TargetAccess &access, std::optional<uint32_t> &savedBootMode)
{
    access.purge();
    if (!unlockWatchdog(access))
        return false;
    if (!savedBootMode) {
        uint32_t bootMode = 0;
        if (!access.readWord(kBootModeAddress, kReplyTimeoutMs, bootMode))
            return false;
        savedBootMode = bootMode;
    }
    if (!access.writeWord(kBootModeAddress, *savedBootMode | kBootModeHostBits))
        return false;
    ProtocolClock::sleepMs(kHostModeSettleMs);
    if (!access.writeByte(kRegControl, kControlHostMode))
        return false;
    ProtocolClock::sleepMs(kHostModeSettleMs);
    uint32_t ignored = 0;
    if (!access.writeByte(kRegHostAccess, kHostAccessEnable)
        || !access.writeByte(kRegMode, kModeHost)
        || !access.writeByte(kRegCommand, kCommandEnterHost)
        || !access.waitEvent(kEventHostModeEntered, kCommandEventTimeoutMs)
        || !access.writeWord(kBootModeAddress, *savedBootMode)
        || !access.readWord(kBootModeAddress, kReplyTimeoutMs, ignored)
        || !applyBootRecord(access))
        return false;
    access.purge();
    return true;
}

bool applyBootRecord(TargetAccess &access)
{
    uint32_t pointer = 0;
    if (!access.readWord(kBootRecordPointerAddress, kReplyTimeoutMs, pointer))
        return false;
    if (!inBootRecordRegion(pointer))
        return true;
    uint32_t magic = 0;
    if (!access.readWord(pointer + 4, kReplyTimeoutMs, magic))
        return false;
    if (magic != kBootRecordMagic)
        return true;
    uint32_t configA = 0;
    uint32_t configB = 0;
    return access.readWord(pointer + 8, kReplyTimeoutMs, configA)
        && access.readWord(pointer + 12, kReplyTimeoutMs, configB)
        && access.writeWord(kBootConfigAddressA, configA)
        && access.writeWord(kBootConfigAddressB, configB);
}

bool readChipId(TargetAccess &access, uint32_t &chipId)
{
    return access.readWord(kChipIdAddress, kReplyTimeoutMs, chipId);
}

bool writeWords(TargetAccess &access, uint32_t address, const uint32_t *words, int count)
{
    QByteArray bytes(count * 4, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        qToLittleEndian(words[i], bytes.data() + 4 * i);
    return access.writeBlock(address, reinterpret_cast<const uint8_t *>(bytes.constData()),
                             static_cast<int>(bytes.size()));
}

bool writeWordsConfirmed(TargetAccess &access, uint32_t address, const uint32_t *words, int n,
                         QList<uint32_t> &held)
{
    const int check = confirmationWord(held, words, n);
    for (int resend = 0;; ++resend) {
        if (!writeWords(access, address, words, n))
            return false;
        uint32_t back = 0;
        if (check < 0
            || (access.readWordKeepingEvents(address + 4 * uint32_t(check), kReplyTimeoutMs, back)
                && back == words[check])) {
            held = QList<uint32_t>(words, words + n);
            return true;
        }
        held.clear();
        if (resend == kConfirmedResendLimit || !access.spendRetry())
            return false;
    }
}

bool sendProgrammerImage(TargetAccess &access, const LodImage &image)
{
    for (int index = 0; index < image.ramrunCount(); ++index) {
        const RamrunSection *section = image.ramrunAt(index);
        if (!section || !section->valid)
            return false;
        const uint32_t *words = section->words.constData();
        const int count = static_cast<int>(section->words.size());
        uint32_t address = section->address;
        int sent = 0;
        // Nothing runs from this memory yet, or (a programmer started again) the same bytes
        // run from it: a piece that did not arrive is written again.
        QList<uint32_t> held;
        while (count - sent >= kProgrammerPieceWords) {
            if (!writeWordsConfirmed(access, address, words + sent, kProgrammerPieceWords, held))
                return false;
            sent += kProgrammerPieceWords;
            address += 4 * kProgrammerPieceWords;
            held.clear();
        }
        if (!writeWordsConfirmed(access, address, words + sent, count - sent, held))
            return false;
    }
    return true;
}

bool startProgrammer(TargetAccess &access, std::initializer_list<uint32_t> startupEvents)
{
    // The boot code looks at the start word only on the start command, so a word the
    // line lost is written again first.
    QList<uint32_t> held;
    if (!writeWordsConfirmed(access, kProgrammerStartAddress, &kProgrammerStartValue, 1, held)
        || !access.writeByte(kRegCommand, kCommandStartProgrammer))
        return false;
    for (uint32_t event : startupEvents) {
        if (!waitEventHeard(access, event, kCommandEventTimeoutMs, kProgrammerStartAddress))
            return false;
    }
    return true;
}

bool waitEventHeard(TargetAccess &access, uint32_t event, int timeoutMs, uint32_t address)
{
    const ProtocolClock::Limit limit(timeoutMs);
    for (;;) {
        if (access.waitEvent(event, kEventPollMs))
            return true;
        uint32_t ignored = 0;
        if (limit.expired() || !access.readWordKeepingEvents(address, kReplyTimeoutMs, ignored))
            return access.waitEvent(event, 0);
    }
}

} // namespace TargetProcedures
