// Flash programmer mailbox protocol.
#include "target/FlashProgrammer.h"

#include "image/LodImage.h"
#include "link/EventPump.h"
#include "link/ProtocolClock.h"
#include "target/TargetAccess.h"
#include "target/TargetProcedures.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace FlashProgrammer {

using TargetProcedures::kReplyTimeoutMs;

namespace {

constexpr uint32_t kProgrammerInfoPointerAddress = 0x81C0027C;
constexpr uint32_t kControlBlockPointerOffset = 0xA4;
constexpr uint32_t kBufferAddressOffset = 44;
constexpr uint32_t kBufferSizeOffset = 56;

// The programmer erases from the block start onward as the data arrives.
constexpr uint32_t kEraseSpan = 0x10000;

// Where a mailbox names its data buffer.
constexpr uint32_t kMailboxBufferOffset = 8;
// Posts of one command after the first whose command word was cleared without an event.
constexpr int kRepostLimit = 3;
// A verify piece of at most this many entries that fails is written again whole: finding
// its chunk would cost one more command limit (6 s), more than writing 4 chunks of 32 KiB
// at 921600 baud.
constexpr qsizetype kRewriteEntries = 4;

// A block at the start of the low flash window with more than a header carries the
// firmware's magic word, which a programmed device must read back.
constexpr uint32_t kMagicBlockAddress = 0x02000000;
constexpr int kMagicBlockMinWords = 9;
constexpr uint32_t kMagicWordAddress = 0x82000000;
constexpr uint32_t kMagicWord = 0xD9EF0045;

constexpr float kProgressFloor = 1.0f;
constexpr float kProgressCeiling = 95.0f;
constexpr int kProgressDone = 100;

constexpr int kMailboxWords = 5;

void writeMailbox(TargetAccess &access, uint32_t address, const MailboxCommand &command)
{
    const uint32_t words[kMailboxWords] = {command.command, command.flashOffset, command.buffer,
                                           command.size, 0};
    TargetProcedures::writeWords(access, address, words, kMailboxWords);
}

// How a wait for a command's completion ended.
enum class Completion {
    Done,     // its event came
    Cleared,  // no event, but the programmer has cleared the command word: the event was
              // lost, or the command word never arrived
    Stopped,  // the command word still stands at the limit: the programmer stopped on it
    Lost,     // the mailbox could not be read
};

// The two mailboxes, used in turn. A command is awaited either right after it is posted
// (one command in flight) or only when its mailbox is wanted again, so that completions
// are awaited in the order the commands were posted.
class Mailboxes {
public:
    Mailboxes(TargetAccess &access, const ControlBlock &control, const RunOptions &options)
        : m_access(access)
        , m_control(control)
        , m_awaitAtOnce(options.commandsInFlight < kMailboxCount)
        , m_confirmArming(options.confirmBuffers)
    {
    }

    int next() const { return m_next; }

    // The next mailbox's last command, when it is still out, has completed.
    bool makeRoom() { return !m_pending[m_next] || settle(m_next); }

    // Posts to the next mailbox and moves on; returns the mailbox used. Nothing is awaited.
    int postOnly(const MailboxCommand &command)
    {
        const int used = m_next;
        arm(used, command);
        m_posted[used] = command;
        m_pending[used] = true;
        m_next ^= 1;
        return used;
    }

    // As postOnly for an erase or program command; with one command in flight, awaits it.
    bool post(const MailboxCommand &command)
    {
        const int used = postOnly(command);
        return !m_awaitAtOnce || settle(used);
    }

    // Awaits the mailbox's erase or program command. A command word cleared without its
    // event costs a retry. A program command is then posted again: its buffer still holds
    // the same words (the buffer written since is another), and programming the same bytes
    // at the same offset again leaves flash as once. An erase is taken as done, since the
    // program commands after it may have run; should it never have run, verify finds the
    // chunk and the run writes it again.
    bool settle(int index)
    {
        for (int reposts = 0;; ++reposts) {
            const Completion completion = await(index);
            if (completion == Completion::Done)
                return true;
            if (completion != Completion::Cleared || !m_access.spendRetry())
                return false;
            if (m_posted[index].command != CommandProgram || reposts == kRepostLimit)
                return true;
            arm(index, m_posted[index]);
            m_pending[index] = true;
        }
    }

    // The mailbox written by the finish command: what it holds is no longer known.
    void forget(int index) { m_armed[index].clear(); }

    // Awaits the mailbox's command, whether or not one is out. While no event comes, the
    // command word is read now and then: the programmer clears it when the command is
    // done, so a lost event costs a read instead of the whole limit, and a board at work
    // hears from the tool through a long wait.
    Completion await(int index)
    {
        m_pending[index] = false;
        const uint32_t event = kEventMailboxDone + static_cast<uint32_t>(index);
        const ProtocolClock::Limit limit(kCommandTimeoutMs);
        for (;;) {
            if (m_access.waitEvent(event, TargetProcedures::kEventPollMs))
                return Completion::Done;
            uint32_t command = 0;
            if (!m_access.readWordKeepingEvents(m_control.mailbox(index), kReplyTimeoutMs,
                                                command))
                return Completion::Lost;
            if (command == 0) {
                // The event may have come with the reply.
                return m_access.waitEvent(event, 0) ? Completion::Done : Completion::Cleared;
            }
            if (limit.expired())
                return Completion::Stopped;
        }
    }

    // As await, for a verify, whose outcome judges the run: an event counts only once the
    // command word reads cleared, since another event of the same value (the programmer's
    // ready event is mailbox 0's) may come late from a start.
    Completion awaitCleared(int index)
    {
        Completion completion = await(index);
        for (int events = 0; completion == Completion::Done; ++events) {
            uint32_t command = 0;
            if (!m_access.readWordKeepingEvents(m_control.mailbox(index), kReplyTimeoutMs,
                                                command))
                return Completion::Lost;
            if (command == 0)
                return Completion::Done;
            if (events == kRepostLimit)
                return Completion::Stopped;
            completion = await(index);
        }
        return completion;
    }

    bool pending(int index) const { return m_pending[index]; }

private:
    // Posts "arm then trigger". Where buffers are confirmed and the device's line has shown
    // damage, so is the armed mailbox: its command word is 0, so the programmer does not
    // act on it, and a frame the line lost is written again; otherwise the trigger would
    // start the command on the fields the mailbox's last command left, which verify finds
    // and the run repairs. A clean line does not pay a read a command for it.
    void arm(int index, const MailboxCommand &command)
    {
        const uint32_t address = m_control.mailbox(index);
        if (!m_confirmArming || m_access.retries() == 0) {
            m_armed[index].clear();  // not read back: its content is no longer known
            postCommand(m_access, address, command);
            return;
        }
        const uint32_t armed[kMailboxWords] = {0, command.flashOffset, command.buffer,
                                               command.size, 0};
        if (!TargetProcedures::writeWordsConfirmed(m_access, address, armed, kMailboxWords,
                                                   m_armed[index]))
            return;  // the command's missing completion tells
        TargetProcedures::writeWords(m_access, address, &command.command, 1);
    }

    TargetAccess &m_access;
    const ControlBlock &m_control;
    const bool m_awaitAtOnce;
    int m_next = 0;
    std::array<bool, kMailboxCount> m_pending{};
    const bool m_confirmArming;
    std::array<MailboxCommand, kMailboxCount> m_posted{};
    // What each mailbox holds once its command is done (the programmer clears only the
    // command word), as far as known.
    std::array<QList<uint32_t>, kMailboxCount> m_armed;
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

// The words of the image that `entry` checks, to the end of their block: what a repair
// writes again. Empty when no included block holds the entry.
std::pair<const uint32_t *, int> wordsFromChunk(const LodImage &image, const VerifyEntry &entry)
{
    for (const LodBlock &block : image.blocks()) {
        const uint32_t base = block.address & kFlashOffsetMask;
        const uint32_t bytes = 4 * static_cast<uint32_t>(block.words.size());
        if (entry.flashOffset >= base && entry.flashOffset < base + bytes) {
            const int first = static_cast<int>((entry.flashOffset - base) / 4);
            return {block.words.constData() + first, static_cast<int>(block.words.size()) - first};
        }
    }
    return {nullptr, 0};
}

// One programming run's state on the target: its control block, mailboxes and data
// buffers, which a programmer started afresh for a repair publishes anew.
class ProgrammingRun {
public:
    ProgrammingRun(TargetAccess &access, const RunOptions &options)
        : m_access(access)
        , m_options(options)
    {
    }

    bool start()
    {
        if (!readControlBlock(m_access, m_control))
            return false;
        m_mailboxes.emplace(m_access, m_control, m_options);
        m_chunkCounter = 0;
        // A fresh programmer may have used its buffers: what they hold is unknown.
        for (QList<uint32_t> &held : m_held)
            held.clear();
        return true;
    }

    bool makeRoom() { return m_mailboxes->makeRoom(); }

    // Erases from `offset` on and programs `count` words there through the data buffers in
    // turn; `sending` runs once the erase is posted, just before the first data word goes.
    int write(uint32_t offset, const uint32_t *words, int count,
              const std::function<void()> &sending = {})
    {
        Mailboxes &mailboxes = *m_mailboxes;
        if (!mailboxes.post(
                {CommandErase, offset, m_control.buffers[mailboxes.next()], kEraseSpan}))
            return CompletionMissing;
        if (sending)
            sending();
        const int bufferWords = m_control.bufferWords();
        for (int wordIndex = 0; wordIndex < count;) {
            const int n = std::min(count - wordIndex, bufferWords);
            const uint32_t buffer = nextBuffer(words + wordIndex, n);
            if (!buffer)
                return BufferWriteFailed;
            if (!mailboxes.makeRoom()
                || !mailboxes.post({CommandProgram, offset, buffer, 4 * static_cast<uint32_t>(n)}))
                return CompletionMissing;
            wordIndex += n;
            offset += 4 * static_cast<uint32_t>(n);
            pumpEvents(1);
        }
        return Programmed;
    }

    // Verifies the whole list. A chunk that differs stops the programmer without a word,
    // and without saying which entry: it is started again and the failed piece's chunks are
    // written again, each to the end of its block (an erase at a sector start may take the
    // rest of the sector). A piece of more than kRewriteEntries entries is first verified
    // an entry at a time to find the chunk: the search costs a command limit, more than
    // writing a few chunks. Every verify after a repair covers the whole list again, so
    // that verify judges what the last write left. Each start costs one retry.
    int verifyAndRepair(const LodImage &image, const QList<VerifyEntry> &list)
    {
        if (list.isEmpty())
            return Programmed;
        int entriesPerPiece = m_control.bufferWords() / kVerifyEntryWords;
        if (entriesPerPiece == 0)
            return BufferWriteFailed;  // a buffer too small for one entry
        for (int repairs = 0;;) {
            qsizetype failed = -1;
            const int result = verifyList(list, entriesPerPiece, failed);
            if (result != VerifyFailed)
                return result;
            do {
                if (repairs == kChunkRepairLimit || !m_options.restartProgrammer
                    || !m_access.spendRetry())
                    return VerifyFailed;
                ++repairs;
            } while (!(m_options.restartProgrammer() && start()));
            const qsizetype entries = std::min<qsizetype>(entriesPerPiece, list.size() - failed);
            if (entries > kRewriteEntries) {
                entriesPerPiece = 1;
                continue;
            }
            const int written = rewrite(image, list.mid(failed, entries));
            if (written != Programmed)
                return written;
        }
    }

    int finish()
    {
        Mailboxes &mailboxes = *m_mailboxes;
        const int finishMailbox = mailboxes.next();
        const uint32_t mailbox = m_control.mailbox(finishMailbox);
        mailboxes.forget(finishMailbox);
        postFinish(m_access, mailbox);
        Completion completion = mailboxes.await(finishMailbox);
        if (completion == Completion::Cleared) {
            // The finish leaves a mailbox of zeros; the command before it named a buffer.
            // A buffer still named means the finish never arrived: it is posted again.
            uint32_t buffer = 0;
            if (!m_access.readWord(mailbox + kMailboxBufferOffset, kReplyTimeoutMs, buffer)
                || !m_access.spendRetry())
                return FinishFailed;
            completion = Completion::Done;
            if (buffer != 0) {
                postFinish(m_access, mailbox);
                completion = mailboxes.await(finishMailbox);
            }
        }
        if (completion != Completion::Done)
            return FinishFailed;
        if (m_options.settleMs > 0)
            ProtocolClock::sleepMs(m_options.settleMs);
        if (m_options.rfCrcCheckAt) {
            postCommand(m_access, m_control.mailbox(finishMailbox ^ 1),
                        {CommandRfCrcCheck, *m_options.rfCrcCheckAt & kFlashOffsetMask, 0, 0});
            if (!m_access.waitEvent(kEventRfCrcGood, kCommandTimeoutMs))
                return RfCrcFailed;
        }
        return Programmed;
    }

private:
    // Writes the chunks of `entries` again from the image, each from its start to the end
    // of its block, once for the entries of one block.
    int rewrite(const LodImage &image, const QList<VerifyEntry> &entries)
    {
        uint32_t writtenFrom = 0;
        uint32_t writtenTo = 0;
        for (const VerifyEntry &entry : entries) {
            if (entry.flashOffset >= writtenFrom && entry.flashOffset < writtenTo)
                continue;
            const auto [words, count] = wordsFromChunk(image, entry);
            if (!words)
                return VerifyFailed;
            const int written = write(entry.flashOffset, words, count);
            if (written != Programmed)
                return written;
            writtenFrom = entry.flashOffset;
            writtenTo = entry.flashOffset + 4 * static_cast<uint32_t>(count);
        }
        return Programmed;
    }

    // Writes `n` words into the next data buffer in turn; its address, or 0 when the write
    // failed.
    uint32_t nextBuffer(const uint32_t *words, int n)
    {
        const int slot = m_chunkCounter % kDataBufferCount;
        const uint32_t buffer = m_control.buffers[slot];
        if (!writeBuffer(m_access, m_options, buffer, words, n, m_held[slot]))
            return 0;
        ++m_chunkCounter;
        return buffer;
    }

    // Verifies the list in pieces of `entriesPerPiece` entries; on VerifyFailed `failed`
    // is the first entry of the piece whose verify did not complete.
    int verifyList(const QList<VerifyEntry> &list, int entriesPerPiece, qsizetype &failed)
    {
        Mailboxes &mailboxes = *m_mailboxes;
        const QList<QList<uint32_t>> pieces =
            verifyPieces(list, entriesPerPiece * kVerifyEntryWords);
        for (qsizetype index = 0; index < pieces.size(); ++index) {
            const QList<uint32_t> &piece = pieces[index];
            // After a repair the last program command may still be out in this mailbox.
            if (!mailboxes.makeRoom())
                return CompletionMissing;
            // Each piece takes the next buffer, so none is rewritten while a posted
            // command may still read it.
            const uint32_t buffer = nextBuffer(piece.constData(), static_cast<int>(piece.size()));
            if (!buffer)
                return BufferWriteFailed;
            const MailboxCommand verify{CommandVerify, 0, buffer,
                                        static_cast<uint32_t>(piece.size() / kVerifyEntryWords)};
            // A verify whose command word was cleared without its event may never have
            // run: it is posted again, which checks the same chunks and changes nothing.
            Completion completion = Completion::Cleared;
            for (int posts = 0; completion == Completion::Cleared; ++posts) {
                if (posts > 0 && (posts > kRepostLimit || !m_access.spendRetry()))
                    break;
                const int verifyMailbox = mailboxes.postOnly(verify);
                // A verify may overlap the last program command in the other mailbox;
                // once both are done nothing else is in flight.
                const int other = verifyMailbox ^ 1;
                if (mailboxes.pending(other) && !mailboxes.settle(other))
                    return CompletionMissing;
                completion = mailboxes.awaitCleared(verifyMailbox);
            }
            if (completion != Completion::Done) {
                uint32_t ignored = 0;
                m_access.readWord(buffer, kCommandTimeoutMs, ignored);
                failed = index * entriesPerPiece;
                return VerifyFailed;
            }
            pumpEvents(1);
        }
        return Programmed;
    }

    TargetAccess &m_access;
    const RunOptions &m_options;
    ControlBlock m_control;
    std::optional<Mailboxes> m_mailboxes;
    int m_chunkCounter = 0;
    std::array<QList<uint32_t>, kDataBufferCount> m_held;
};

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
    ProgrammingRun run(access, options);
    if (!run.start())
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

    bool magicCheck = false;
    uint32_t weightDone = 0;
    for (;;) {
        if (!run.makeRoom())
            return CompletionMissing;
        const LodBlock *block = nextIncluded();
        if (!block)
            break;
        const int wordCount = static_cast<int>(block->words.size());
        if (options.magicCheck && block->address == kMagicBlockAddress
            && wordCount >= kMagicBlockMinWords)
            magicCheck = true;
        weightDone += LodImage::blockWeight(wordCount);

        const int written = run.write(block->address & kFlashOffsetMask, block->words.constData(),
                                      wordCount, [&] {
                                          if (blockSending)
                                              blockSending(*block);
                                      });
        if (written != Programmed)
            return written;

        progress = progressPercent(weightDone, totalWeight);
        if (emitProgress)
            emitProgress(static_cast<int>(progress));
        pumpEvents(2);
    }

    const QList<VerifyEntry> verifyList = buildVerifyList(image, included);
    const int verified = run.verifyAndRepair(image, verifyList);
    if (verified != Programmed)
        return verified;

    const int finished = run.finish();
    if (finished != Programmed)
        return finished;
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
