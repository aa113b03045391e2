// Flash programmer mailbox protocol.
#include "target/FlashProgrammer.h"

#include "image/LodImage.h"
#include "link/EventPump.h"
#include "link/ProtocolClock.h"
#include "target/TargetAccess.h"
#include "target/TargetProcedures.h"

#include <algorithm>

namespace FlashProgrammer {

using TargetProcedures::kReplyTimeoutMs;

namespace {

constexpr uint32_t kProgrammerInfoPointerAddress = 0x81C0027C;
constexpr uint32_t kControlBlockPointerOffset = 0xA4;
constexpr uint32_t kBufferAddressOffset = 44;
constexpr uint32_t kBufferSizeOffset = 56;

// The programmer erases from the block start onward as the data arrives.
constexpr uint32_t kEraseSpan = 0x10000;

// A block at the start of the low flash window with more than a header carries the
// firmware's magic word, which a programmed device must read back.
constexpr uint32_t kMagicBlockAddress = 0x02000000;
constexpr int kMagicBlockMinWords = 9;
constexpr uint32_t kMagicWordAddress = 0x82000000;
constexpr uint32_t kMagicWord = 0xD9EF0045;

constexpr float kProgressFloor = 1.0f;
constexpr float kProgressCeiling = 95.0f;
constexpr int kProgressDone = 100;

void writeMailbox(TargetAccess &access, uint32_t address, const MailboxCommand &command)
{
    const uint32_t words[5] = {command.command, command.flashOffset, command.buffer,
                               command.size, 0};
    TargetProcedures::writeWords(access, address, words, 5);
}

// The two mailboxes, used in turn. A command is awaited either right after it is posted
// (one command in flight) or only when its mailbox is wanted again, so that completions
// are awaited in the order the commands were posted.
class Mailboxes {
public:
    Mailboxes(TargetAccess &access, const ControlBlock &control, int commandsInFlight)
        : m_access(access)
        , m_control(control)
        , m_awaitAtOnce(commandsInFlight < kMailboxCount)
    {
    }

    int next() const { return m_next; }

    // The next mailbox's last command, when it is still out, has completed.
    bool makeRoom() { return !m_pending[m_next] || await(m_next); }

    // Posts to the next mailbox and moves on; returns the mailbox used. Nothing is awaited.
    int postOnly(const MailboxCommand &command)
    {
        const int used = m_next;
        postCommand(m_access, m_control.mailbox(used), command);
        m_pending[used] = true;
        m_next ^= 1;
        return used;
    }

    // As postOnly; with one command in flight, awaits it.
    bool post(const MailboxCommand &command)
    {
        const int used = postOnly(command);
        return !m_awaitAtOnce || await(used);
    }

    // Awaits the mailbox's command, whether or not one is out.
    bool await(int index)
    {
        m_pending[index] = false;
        return m_access.waitEvent(kEventMailboxDone + index, kCommandTimeoutMs);
    }

    bool pending(int index) const { return m_pending[index]; }

private:
    TargetAccess &m_access;
    const ControlBlock &m_control;
    const bool m_awaitAtOnce;
    int m_next = 0;
    std::array<bool, kMailboxCount> m_pending{};
};

// A data buffer written as the run asks: confirmed by a read-back (`held` following what
// the buffer holds) or sent as it is.
bool writeBuffer(TargetAccess &access, const RunOptions &options, uint32_t buffer,
                 const uint32_t *words, int n, QList<uint32_t> &held)
{
    return options.confirmBuffers
               ? TargetProcedures::writeWordsConfirmed(access, buffer, words, n, held)
               : TargetProcedures::writeWords(access, buffer, words, n);
}

} // namespace

bool readControlBlock(TargetAccess &access, ControlBlock &block)
{
    uint32_t info = 0;
    uint32_t ignored = 0;
    if (!access.readWord(kProgrammerInfoPointerAddress, kReplyTimeoutMs, info)
        || !access.readWord(info + kControlBlockPointerOffset, kReplyTimeoutMs, block.address)
        || !access.readWord(block.address, kReplyTimeoutMs, ignored))
        return false;
    for (int i = 0; i < kDataBufferCount; ++i) {
        if (!access.readWord(block.address + kBufferAddressOffset + 4 * i, kReplyTimeoutMs,
                             block.buffers[i]))
            return false;
    }
    // A published buffer that cannot hold one word would never move a block on.
    return access.readWord(block.address + kBufferSizeOffset, kReplyTimeoutMs,
                           block.bufferBytes)
        && block.bufferWords() > 0;
}

void postCommand(TargetAccess &access, uint32_t mailboxAddress, const MailboxCommand &command)
{
    MailboxCommand armed = command;
    armed.command = 0;
    writeMailbox(access, mailboxAddress, armed);
    TargetProcedures::writeWords(access, mailboxAddress, &command.command, 1);
}

void postFinish(TargetAccess &access, uint32_t mailboxAddress)
{
    writeMailbox(access, mailboxAddress, MailboxCommand{CommandFinish, 0, 0, 0});
}

float progressPercent(uint32_t weightDone, uint32_t totalWeight)
{
    if (totalWeight == 0)
        return kProgressCeiling;
    const float percent = static_cast<float>(static_cast<double>(weightDone) * 100.0
                                             / static_cast<double>(totalWeight));
    return std::clamp(percent, kProgressFloor, kProgressCeiling);
}

QList<VerifyEntry> buildVerifyList(LodImage &image,
                                   const std::function<bool(const LodBlock &)> &included)
{
    QList<VerifyEntry> list;
    image.rewind();
    while (const LodBlock *block = image.nextBlock()) {
        if (!block->valid)
            break;
        if (included && !included(*block))
            continue;
        const int words = static_cast<int>(block->words.size());
        const uint32_t base = block->address & kFlashOffsetMask;
        for (int chunk = 0; chunk * kChunkWords < words && chunk < block->chunkCrcs.size();
             ++chunk) {
            const int first = chunk * kChunkWords;
            list.append({base + 4 * static_cast<uint32_t>(first),
                         4 * static_cast<uint32_t>(std::min(kChunkWords, words - first)),
                         block->chunkCrcs.at(chunk)});
            pumpEvents(1);
        }
    }
    return list;
}

QList<QList<uint32_t>> verifyPieces(const QList<VerifyEntry> &list, int bufferWords)
{
    const qsizetype perPiece = std::max(bufferWords, 0) / kVerifyEntryWords;
    QList<QList<uint32_t>> pieces;
    if (perPiece == 0)
        return pieces;
    for (qsizetype first = 0; first < list.size(); first += perPiece) {
        QList<uint32_t> &piece = pieces.emplace_back();
        const qsizetype end = std::min(list.size(), first + perPiece);
        piece.reserve((end - first) * kVerifyEntryWords);
        for (qsizetype i = first; i < end; ++i)
            piece << list[i].flashOffset << list[i].length << list[i].crc;
    }
    return pieces;
}

int programFlash(TargetAccess &access, LodImage &image, float &progress,
                 const std::function<void(int)> &emitProgress, const RunOptions &options,
                 const BlockSending &blockSending)
{
    ControlBlock control;
    if (!readControlBlock(access, control))
        return ControlBlockUnreadable;

    const auto included = [&options](const LodBlock &block) {
        return options.flashStart || (block.address & kFlashOffsetMask) != 0;
    };
    // The next block the run programs, or nullptr at the end of the valid blocks.
    const auto nextIncluded = [&image, &included]() -> const LodBlock * {
        while (const LodBlock *block = image.nextBlock()) {
            if (!block->valid)
                return nullptr;
            if (included(*block))
                return block;
        }
        return nullptr;
    };
    uint32_t totalWeight = 0;
    image.rewind();
    while (const LodBlock *block = nextIncluded())
        totalWeight += LodImage::blockWeight(block->words.size());
    image.rewind();

    const int bufferWords = control.bufferWords();
    Mailboxes mailboxes(access, control, options.commandsInFlight);
    int chunkCounter = 0;
    bool magicCheck = false;
    uint32_t weightDone = 0;
    std::array<QList<uint32_t>, kDataBufferCount> held;

    for (;;) {
        if (!mailboxes.makeRoom())
            return CompletionMissing;
        const LodBlock *block = nextIncluded();
        if (!block)
            break;
        const int wordCount = static_cast<int>(block->words.size());
        if (options.magicCheck && block->address == kMagicBlockAddress
            && wordCount >= kMagicBlockMinWords)
            magicCheck = true;
        weightDone += LodImage::blockWeight(wordCount);

        uint32_t offset = block->address & kFlashOffsetMask;
        if (!mailboxes.post({CommandErase, offset, control.buffers[mailboxes.next()], kEraseSpan}))
            return CompletionMissing;
        if (blockSending)
            blockSending(*block);
        int wordIndex = 0;
        while (wordIndex < wordCount) {
            const int n = std::min(wordCount - wordIndex, bufferWords);
            const int slot = chunkCounter % kDataBufferCount;
            const uint32_t buffer = control.buffers[slot];
            if (!writeBuffer(access, options, buffer, block->words.constData() + wordIndex, n,
                             held[slot]))
                return BufferWriteFailed;
            if (!mailboxes.makeRoom()
                || !mailboxes.post({CommandProgram, offset, buffer, 4 * static_cast<uint32_t>(n)}))
                return CompletionMissing;
            wordIndex += n;
            offset += 4 * static_cast<uint32_t>(n);
            ++chunkCounter;
            pumpEvents(1);
        }

        progress = progressPercent(weightDone, totalWeight);
        if (emitProgress)
            emitProgress(static_cast<int>(progress));
        pumpEvents(2);
    }

    const QList<VerifyEntry> verifyList = buildVerifyList(image, included);
    if (!verifyList.isEmpty()) {
        const QList<QList<uint32_t>> pieces = verifyPieces(verifyList, bufferWords);
        if (pieces.isEmpty())
            return BufferWriteFailed;  // a buffer too small for one entry
        for (const QList<uint32_t> &piece : pieces) {
            // Each piece takes the next buffer, so none is rewritten while a posted
            // command may still read it.
            const int slot = chunkCounter % kDataBufferCount;
            const uint32_t buffer = control.buffers[slot];
            if (!writeBuffer(access, options, buffer, piece.constData(),
                             static_cast<int>(piece.size()), held[slot]))
                return BufferWriteFailed;
            const int verifyMailbox = mailboxes.postOnly(
                {CommandVerify, 0, buffer, static_cast<uint32_t>(piece.size() / kVerifyEntryWords)});
            // A verify may overlap the last program command in the other mailbox; once
            // both are done nothing else is in flight.
            const int other = verifyMailbox ^ 1;
            if (mailboxes.pending(other) && !mailboxes.await(other))
                return CompletionMissing;
            if (!mailboxes.await(verifyMailbox)) {
                uint32_t ignored = 0;
                access.readWord(buffer, kCommandTimeoutMs, ignored);
                return VerifyFailed;
            }
            ++chunkCounter;
            pumpEvents(1);
        }
    }

    const int finishMailbox = mailboxes.next();
    postFinish(access, control.mailbox(finishMailbox));
    if (!mailboxes.await(finishMailbox))
        return FinishFailed;
    if (options.settleMs > 0)
        ProtocolClock::sleepMs(options.settleMs);
    if (options.rfCrcCheckAt) {
        postCommand(access, control.mailbox(finishMailbox ^ 1),
                    {CommandRfCrcCheck, *options.rfCrcCheckAt & kFlashOffsetMask, 0, 0});
        if (!access.waitEvent(kEventRfCrcGood, kCommandTimeoutMs))
            return RfCrcFailed;
    }
    if (magicCheck) {
        uint32_t magic = 0;
        if (!access.readWord(kMagicWordAddress, kReplyTimeoutMs, magic) || magic != kMagicWord)
            return MagicMismatch;
    }
    pumpEvents(2);
    progress = kProgressDone;
    if (emitProgress)
        emitProgress(kProgressDone);
    return Programmed;
}

} // namespace FlashProgrammer
