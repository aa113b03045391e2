// The mailbox protocol of the RAM-resident flash programmer: the control block it
// publishes, how commands are posted, the verify list and the progress figure, and the
// programming runs: a serial link keeps up to two commands in flight while the next data
// buffer is filled; a USB link waits for every command before the next, and may have the
// programmer check the RF calibration afterwards.
#pragma once

#include "image/FlashLayout.h"

#include <QList>
#include <array>
#include <cstdint>
#include <functional>

class LodImage;
struct LodBlock;
class TargetAccess;

namespace FlashProgrammer {

enum Result : int {
    Programmed = 1,
    ControlBlockUnreadable = -1,
    CompletionMissing = -2,
    BufferWriteFailed = -3,
    VerifyFailed = -4,
    FinishFailed = -5,
    RfCrcFailed = -6,
    MagicMismatch = -7,
};

enum Command : uint32_t {
    CommandProgram = 1,
    CommandErase = 2,
    CommandFinish = 4,
    CommandVerify = 5,
    CommandRfCrcCheck = 8,  // USB programmer: the flash offset names the calibration area
};

inline constexpr int kMailboxCount = 2;
inline constexpr int kDataBufferCount = 3;
inline constexpr uint32_t kEventMailboxDone = 0xF0; // + mailbox index
inline constexpr uint32_t kEventRfCrcGood = 0xB0;
inline constexpr uint32_t kFlashOffsetMask = kFlashOffsetSpan - 1;
inline constexpr int kChunkWords = 8192;            // the verify granularity, 32 KiB
inline constexpr int kCommandTimeoutMs = 6000;

struct ControlBlock {
    uint32_t address = 0;
    std::array<uint32_t, kDataBufferCount> buffers{};
    uint32_t bufferBytes = 0;

    uint32_t mailbox(int index) const { return address + 4 + 20 * static_cast<uint32_t>(index); }
    int bufferWords() const { return static_cast<int>(bufferBytes / 4); }
};

struct MailboxCommand {
    uint32_t command = 0;
    uint32_t flashOffset = 0;
    uint32_t buffer = 0;
    uint32_t size = 0;
};

// Reads the programmer's control block; false when a read fails or the published buffer
// size cannot hold a single word.
bool readControlBlock(TargetAccess &access, ControlBlock &block);

// Posts a command "arm then trigger": the whole mailbox with a zero command word first,
// then the command word alone, so the programmer never sees a half-written mailbox.
// Write failures are not examined: a lost command shows as a missing completion event.
void postCommand(TargetAccess &access, uint32_t mailboxAddress, const MailboxCommand &command);

// The finish command goes out in one write with its command word set.
void postFinish(TargetAccess &access, uint32_t mailboxAddress);

// Transfer weight of one block, as the image totals it.
int blockWeight(int wordCount);

// Progress in percent after `weightDone` of `totalWeight`, kept within 1 ... 95 so the bar
// moves from the first block on and 100 stays reserved for a verified, finished run.
float progressPercent(uint32_t weightDone, uint32_t totalWeight);

// One 32 KiB chunk the programmer checks against a host-computed checksum.
struct VerifyEntry {
    uint32_t flashOffset = 0;
    uint32_t length = 0;  // bytes
    uint32_t crc = 0;
};
inline constexpr int kVerifyEntryWords = 3;

// Verify list of the image's blocks (from the first, up to the first invalid one), in
// block order and within a block in chunk order; only blocks `included` accepts, when given.
QList<VerifyEntry> buildVerifyList(LodImage &image,
                                   const std::function<bool(const LodBlock &)> &included = {});

// The list cut, in order, into the words of successive verify commands, each piece as
// many whole entries as a data buffer of `bufferWords` holds: a list longer than one
// buffer must not run past it into memory the programmer may be using. Empty when the
// list is empty or a buffer cannot hold a single entry.
QList<QList<uint32_t>> verifyPieces(const QList<VerifyEntry> &list, int bufferWords);

// Called with each block just before its first data word leaves for the device: from then
// on the device may hold part of it, whatever the run's result.
using BlockSending = std::function<void(const LodBlock &)>;

// Programs every block of `image` (chunk checksums and transfer weight already computed)
// through a started programmer, verifies and finishes. `progress` holds the last figure;
// `emitProgress` is called with it after every block and with 100 at the end.
int programFlash(TargetAccess &access, LodImage &image, float &progress,
                 const std::function<void(int)> &emitProgress,
                 const BlockSending &blockSending = {});

// The USB run: each command is awaited right after it is posted. Without firmware mode
// (a calibration-only job) blocks at flash offset 0 are left out entirely. With
// `rfCrcCheck`, the programmer checks the RF calibration checksum at `calibBase` after
// finishing. No settling pause and no magic word check follow.
int programFlashStepwise(TargetAccess &access, LodImage &image, float &progress,
                         const std::function<void(int)> &emitProgress, bool firmwareMode,
                         bool rfCrcCheck, uint32_t calibBase,
                         const BlockSending &blockSending = {});

} // namespace FlashProgrammer
