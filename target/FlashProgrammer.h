// The mailbox protocol of the RAM-resident flash programmer: the control block it
// publishes, how commands are posted, the verify list and the progress figure, and the
// one programming run, whose options say how a link kind drives it (commands in flight,
// the start of the flash, confirmed buffers, the settling pause, the magic word check,
// the programmer's own RF checksum check and how the programmer is started again to
// repair a chunk that failed verify).
#pragma once

#include "image/FlashLayout.h"
#include "image/LodImage.h"

#include <QList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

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
inline constexpr int kChunkWords = LodImage::kChunkBytes / 4; // the verify granularity
inline constexpr int kCommandTimeoutMs = 6000;
// The programmer needs this long after finishing before flash reads back what it wrote.
inline constexpr int kFinishSettleMs = 1000;
// Programmer starts one run may spend on finding and writing again chunks that failed
// verify; each costs one retry of the device's budget.
inline constexpr int kChunkRepairLimit = 3;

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

// Progress in percent after `weightDone` of `totalWeight`, kept within 1 ... 95 so the bar
// moves from the first block on and 100 stays reserved for a verified, finished run.
float progressPercent(uint32_t weightDone, uint32_t totalWeight);

// One chunk the programmer checks against a host-computed checksum.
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

// How a link drives the programming run. The defaults are the fullest run: two commands
// in flight, every block, buffers confirmed, the settling pause and the magic word check.
struct RunOptions {
    // Commands posted and not yet awaited, at most: kMailboxCount keeps one mailbox busy
    // while the next data buffer is filled; 1 awaits every command right after posting it.
    int commandsInFlight = kMailboxCount;
    // Whether blocks at flash offset 0 are programmed; a calibration-only job leaves the
    // start of the flash alone.
    bool flashStart = true;
    // Whether every data buffer is read back once written, so that a frame the line lost
    // is written again (TargetProcedures::writeWordsConfirmed).
    bool confirmBuffers = true;
    // Pause after the finish command before flash is read back.
    int settleMs = kFinishSettleMs;
    // Whether a block holding the firmware's header must leave its magic word in flash.
    bool magicCheck = true;
    // Where the programmer itself checks the RF calibration checksum after finishing (the
    // calibration base); none: the host checks it before the run, when asked.
    std::optional<uint32_t> rfCrcCheckAt;
    // Starts the programmer afresh (a failed verify leaves it stopped) so that the chunks
    // that differ can be found and written again from the image; none: a failed verify
    // ends the run.
    std::function<bool()> restartProgrammer;
};

// Programs every block of `image` (chunk checksums already computed) the options admit
// through a started programmer, verifies (repairing chunks that differ, when the options
// can restart the programmer) and finishes. `progress` holds the last figure;
// `emitProgress` is called with it after every block and with 100 at the end.
int programFlash(TargetAccess &access, LodImage &image, float &progress,
                 const std::function<void(int)> &emitProgress, const RunOptions &options = {},
                 const BlockSending &blockSending = {});

} // namespace FlashProgrammer
