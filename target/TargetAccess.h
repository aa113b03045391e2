// The access transactions every target procedure is built from: word, byte and block
// reads and writes of target memory and host registers, and waits for target events.
// The target layer writes its procedures once against this interface; the serial link and
// the USB link each implement it. Every operation runs on the thread that owns the link,
// except abort(). Failures are results only; no text is produced here.
#pragma once

#include "link/HostFrame.h"

#include <QList>
#include <cstdint>

class TargetAccess {
public:
    virtual ~TargetAccess() = default;

    // Reads the 32-bit word at a target address. Stale input is dropped first where the
    // link buffers it. Frames that are well formed but not the reply (wrong size or tag,
    // e.g. an event) are skipped, a bounded number of times. timeoutMs bounds the search
    // for each frame's start; a link with its own transfer limit may use that instead.
    virtual bool readWord(uint32_t address, int timeoutMs, uint32_t &value) = 0;

    // As readWord, but drops no input first, and events met on the way are kept for the
    // next wait: for a read while posted commands run, whose completions must not be lost.
    virtual bool readWordKeepingEvents(uint32_t address, int timeoutMs, uint32_t &value) = 0;

    // Presence probe: as readWord, but tuned for a target that may not be there.
    // Returns -1 when the request cannot be sent (the port is gone), 0 when no acceptable
    // reply came, 1 with the value when one did.
    virtual int probeWord(uint32_t address, int timeoutMs, uint32_t &value) = 0;

    // Reads up to `count` consecutive words starting at `address` (callers ask for at most
    // 100). On success `values` holds at least one word, in address order; a link may
    // return fewer than asked (block reads), so callers advance by values.size() until they
    // have all. A frame that is not a word reply fails the read. On failure `values` holds
    // the words stored before the failure.
    virtual bool readWords(uint32_t address, int count, int timeoutMs,
                           QList<uint32_t> &values) = 0;

    // Reads one byte-wide host interface register.
    virtual bool readByte(uint32_t hostRegister, int timeoutMs, uint8_t &value) = 0;

    // Writes. No reply is read: success means the link accepted the whole request.
    virtual bool writeWord(uint32_t address, uint32_t value) = 0;
    virtual bool writeByte(uint32_t hostRegister, uint8_t value) = 0;
    // n bytes to consecutive addresses from `address`; n may be 0 (an empty request is
    // still sent). At most kMaxBlockBytes, what a request's 16-bit length field can count.
    virtual bool writeBlock(uint32_t address, const uint8_t *bytes, int n) = 0;

    // Waits for the event with the given 32-bit value, skipping replies and other events
    // (a bounded number of frames). Earlier input is not dropped, so an event that arrived
    // before the call is still found. Fails at once when a receive fails. A wait of 0
    // takes only an event already at hand.
    virtual bool waitEvent(uint32_t expected, int timeoutMs) = 0;
    // As waitEvent, accepting any event; its value is returned.
    virtual bool waitAnyEvent(int timeoutMs, uint32_t &value) = 0;

    // Drops whatever the link holds in both directions, kept events included.
    virtual void purge() = 0;
    // Makes the exchange in progress, and every following one, fail promptly until the
    // link is opened again. The only operation callable from another thread.
    virtual void abort() = 0;

    // Whether one more repeat (a resend, or a sequence started again from a safe point)
    // may be spent on the device; counts it when it may. A bare link spends none.
    virtual bool spendRetry() { return false; }

    // Requests the link sent again on its own while their reply was slow or lost, since it
    // was made: they count in a device's record, never against its budget.
    virtual int earlyResends() const { return 0; }
    // Repeats the device has needed so far, early resends included: a line that has shown
    // damage. A bare link counts none.
    virtual int retries() const { return 0; }

    static constexpr int kMaxBlockBytes = HostFrame::kMaxDataBytes;

protected:
    // Events a read met while commands ran, oldest first, until a wait takes them.
    void keepEvent(uint32_t value) { m_keptEvents.append(value); }
    // Takes the oldest kept event the wait accepts (any one when `expected` is null);
    // the others stay kept.
    bool takeKeptEvent(const uint32_t *expected, uint32_t &value);
    void dropKeptEvents() { m_keptEvents.clear(); }

private:
    QList<uint32_t> m_keptEvents;
};

inline bool TargetAccess::takeKeptEvent(const uint32_t *expected, uint32_t &value)
{
    for (qsizetype i = 0; i < m_keptEvents.size(); ++i) {
        if (!expected || m_keptEvents[i] == *expected) {
            value = m_keptEvents.takeAt(i);
            return true;
        }
    }
    return false;
}
