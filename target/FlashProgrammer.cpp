// Flash programmer mailbox protocol.
#include "target/FlashProgrammer.h"

#include "image/LodImage.h"
#include "link/EventPump.h"
#include "link/ProtocolClock.h"
#include "target/TargetAccess.h"
#include "target/TargetProcedures.h"

#include <algorithm>

namespace FlashProgrammer {

namespace {

constexpr uint32_t kProgrammerInfoPointerAddress = 0x81C0027C;
constexpr uint32_t kControlBlockPointerOffset = 0xA4;
constexpr uint32_t kBufferAddressOffset = 44;
constexpr uint32_t kBufferSizeOffset = 56;
constexpr int kReplyTimeoutMs = 3000;

// The programmer erases from the block start onward as the data arrives.
constexpr uint32_t kEraseSpan = 0x10000;

// The programmer needs this long after finishing before flash reads back what it wrote.
constexpr int kFinishSettleMs = 1000;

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

int blockWeight(int wordCount)
{
    if (wordCount < 10)
        return 10;
    if (wordCount <= 1024)
        return 12;
    return 15;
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
                 const std::function<void(int)> &emitProgress, const BlockSending &blockSending)
{
    ControlBlock control;
    if (!readControlBlock(access, control))
        return ControlBlockUnreadable;

    const uint32_t totalWeight = image.transferWeight();
    const int bufferWords = control.bufferWords();
    int mailbox = 0;
    int commandsIssued = 0;
    // Once two commands are out, every new command first waits for the one that last
    // used its mailbox; until then both mailboxes are free.
    bool waitingArmed = false;
    int chunkCounter = 0;
    bool magicCheck = false;
    uint32_t weightDone = 0;
    std::array<QList<uint32_t>, kDataBufferCount> held;

    auto awaitMailbox = [&](int index) {
        return access.waitEvent(kEventMailboxDone + index, kCommandTimeoutMs);
    };

    for (;;) {
        if (waitingArmed && !awaitMailbox(mailbox))
            return CompletionMissing;
        const LodBlock *block = image.nextBlock();
        if (!block || !block->valid)
            break;
        const int wordCount = static_cast<int>(block->words.size());
        if (block->address == kMagicBlockAddress && wordCount >= kMagicBlockMinWords)
            magicCheck = true;
        weightDone += blockWeight(wordCount);

        postCommand(access, control.mailbox(mailbox),
                    {CommandErase, block->address & kFlashOffsetMask,
                     control.buffers[mailbox], kEraseSpan});
        if (++commandsIssued == kMailboxCount)
            waitingArmed = true;
        mailbox ^= 1;

        uint32_t offset = block->address & kFlashOffsetMask;
        if (blockSending)
            blockSending(*block);
        int wordIndex = 0;
        while (wordIndex < wordCount) {
            const int n = std::min(wordCount - wordIndex, bufferWords);
            const uint32_t buffer = control.buffers[chunkCounter % kDataBufferCount];
            if (!TargetProcedures::writeWordsConfirmed(access, buffer,
                                                       block->words.constData() + wordIndex, n,
                                                       held[chunkCounter % kDataBufferCount]))
                return BufferWriteFailed;
            wordIndex += n;
            if (waitingArmed && !awaitMailbox(mailbox))
                return CompletionMissing;
            postCommand(access, control.mailbox(mailbox),
                        {CommandProgram, offset, buffer, 4 * static_cast<uint32_t>(n)});
            ++commandsIssued;
            waitingArmed = true;
            offset += 4 * static_cast<uint32_t>(n);
            ++chunkCounter;
            mailbox ^= 1;
            pumpEvents(1);
        }

        progress = progressPercent(weightDone, totalWeight);
        if (emitProgress)
            emitProgress(static_cast<int>(progress));
        pumpEvents(2);
    }

    const QList<VerifyEntry> verifyList = buildVerifyList(image);
    if (!verifyList.isEmpty()) {
        const QList<QList<uint32_t>> pieces = verifyPieces(verifyList, bufferWords);
        if (pieces.isEmpty())
            return BufferWriteFailed;  // a buffer too small for one entry
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QList<uint32_t> &piece = pieces[i];
            // Each piece takes the next buffer, so none is rewritten while a posted
            // command may still read it.
            const uint32_t buffer = control.buffers[chunkCounter % kDataBufferCount];
            if (!TargetProcedures::writeWordsConfirmed(access, buffer, piece.constData(),
                                                       static_cast<int>(piece.size()),
                                                       held[chunkCounter % kDataBufferCount]))
                return BufferWriteFailed;
            postCommand(access, control.mailbox(mailbox),
                        {CommandVerify, 0, buffer,
                         static_cast<uint32_t>(piece.size() / kVerifyEntryWords)});
            // The first verify overlaps the last program command in the other mailbox;
            // once both are done nothing else is in flight.
            if (i == 0 && !awaitMailbox(mailbox ^ 1))
                return CompletionMissing;
            if (!awaitMailbox(mailbox)) {
                uint32_t ignored = 0;
                access.readWord(buffer, kCommandTimeoutMs, ignored);
                return VerifyFailed;
            }
            ++chunkCounter;
            mailbox ^= 1;
            pumpEvents(1);
        }
    }

    postFinish(access, control.mailbox(mailbox));
    if (!awaitMailbox(mailbox))
        return FinishFailed;
    ProtocolClock::sleepMs(kFinishSettleMs);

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

int programFlashStepwise(TargetAccess &access, LodImage &image, float &progress,
                         const std::function<void(int)> &emitProgress, bool firmwareMode,
                         bool rfCrcCheck, uint32_t calibBase, const BlockSending &blockSending)
{
    ControlBlock control;
    if (!readControlBlock(access, control))
        return ControlBlockUnreadable;

    // A calibration-only job never touches the start of the flash.
    const auto included = [firmwareMode](const LodBlock &block) {
        return firmwareMode || (block.address & kFlashOffsetMask) != 0;
    };
    uint32_t totalWeight = 0;
    image.rewind();
    while (const LodBlock *block = image.nextBlock()) {
        if (!block->valid)
            break;
        if (included(*block))
            totalWeight += blockWeight(static_cast<int>(block->words.size()));
    }

    const int bufferWords = control.bufferWords();
    int mailbox = 0;
    int chunkCounter = 0;
    uint32_t weightDone = 0;
    auto post = [&](const MailboxCommand &command) {
        postCommand(access, control.mailbox(mailbox), command);
        const bool done = access.waitEvent(kEventMailboxDone + mailbox, kCommandTimeoutMs);
        mailbox ^= 1;
        return done;
    };

    image.rewind();
    while (const LodBlock *block = image.nextBlock()) {
        if (!block->valid)
            break;
        if (!included(*block))
            continue;
        const int wordCount = static_cast<int>(block->words.size());
        weightDone += blockWeight(wordCount);
        uint32_t offset = block->address & kFlashOffsetMask;
        if (!post({CommandErase, offset, control.buffers[mailbox], kEraseSpan}))
            return CompletionMissing;
        if (blockSending)
            blockSending(*block);
        int wordIndex = 0;
        while (wordIndex < wordCount) {
            const int n = std::min(wordCount - wordIndex, bufferWords);
            const uint32_t buffer = control.buffers[chunkCounter % kDataBufferCount];
            if (!TargetProcedures::writeWords(access, buffer,
                                              block->words.constData() + wordIndex, n))
                return BufferWriteFailed;
            if (!post({CommandProgram, offset, buffer, 4 * static_cast<uint32_t>(n)}))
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
            return BufferWriteFailed;
        for (const QList<uint32_t> &piece : pieces) {
            const uint32_t buffer = control.buffers[chunkCounter % kDataBufferCount];
            if (!TargetProcedures::writeWords(access, buffer, piece.constData(),
                                              static_cast<int>(piece.size())))
                return BufferWriteFailed;
            if (!post({CommandVerify, 0, buffer,
                       static_cast<uint32_t>(piece.size() / kVerifyEntryWords)})) {
                uint32_t ignored = 0;
                access.readWord(buffer, kCommandTimeoutMs, ignored);
                return VerifyFailed;
            }
            ++chunkCounter;
            pumpEvents(1);
        }
    }

    postFinish(access, control.mailbox(mailbox));
    if (!access.waitEvent(kEventMailboxDone + mailbox, kCommandTimeoutMs))
        return FinishFailed;
    if (rfCrcCheck) {
        postCommand(access, control.mailbox(mailbox ^ 1),
                    {CommandRfCrcCheck, calibBase & kFlashOffsetMask, 0, 0});
        if (!access.waitEvent(kEventRfCrcGood, kCommandTimeoutMs))
            return RfCrcFailed;
    }
    pumpEvents(2);
    progress = kProgressDone;
    if (emitProgress)
        emitProgress(kProgressDone);
    return Programmed;
}

} // namespace FlashProgrammer
