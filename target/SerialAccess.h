// The access transactions over a serial link and its host frames. Reads purge the link
// first so that stale bytes of an earlier exchange are dropped; event waits do not, so an
// event that came in before the wait is still found. A damaged frame is passed over by an
// event wait, whose receiver finds the next frame's start.
//
// A read whose reply has not begun after a short patience asks again with the same request
// while its wait goes on: the request may have been swallowed by a damaged frame before it,
// or its reply damaged, and any reply to the same request is the answer. It fails only once
// its whole limit has passed without one. Replies carry no address, only the tag the
// request gave them; after a read that asked more than once or got no reply, later reads
// ask under another tag, so that a reply still on its way is never taken for theirs.
#pragma once

#include "target/TargetAccess.h"

class SerialLink;

class SerialAccess : public TargetAccess {
public:
    // Frames after the first that a word read (or probe) and a byte read accept before
    // giving up on their reply.
    static constexpr int kWordReadRetries = 10;
    static constexpr int kByteReadRetries = 5;
    // Frames after the first that an event wait skips, and the pause after each.
    static constexpr int kEventWaitRetries = 500;
    static constexpr int kEventRetryPauseMs = 100;
    // A healthy board's reply begins within a few poll steps of the request, even on a
    // loaded machine; one not begun by then is asked for again (a limit, never sped up).
    static constexpr int kResendPatienceMs = 250;
    // Requests of one read sent again within its limit, at most.
    static constexpr int kEarlyResendLimit = 3;

    explicit SerialAccess(SerialLink &link);

    bool readWord(uint32_t address, int timeoutMs, uint32_t &value) override;
    bool readWordKeepingEvents(uint32_t address, int timeoutMs, uint32_t &value) override;
    int probeWord(uint32_t address, int timeoutMs, uint32_t &value) override;
    bool readWords(uint32_t address, int count, int timeoutMs, QList<uint32_t> &values) override;
    bool readByte(uint32_t hostRegister, int timeoutMs, uint8_t &value) override;
    bool writeWord(uint32_t address, uint32_t value) override;
    bool writeByte(uint32_t hostRegister, uint8_t value) override;
    bool writeBlock(uint32_t address, const uint8_t *bytes, int n) override;
    bool waitEvent(uint32_t expected, int timeoutMs) override;
    bool waitAnyEvent(int timeoutMs, uint32_t &value) override;
    void purge() override;
    void abort() override;
    int earlyResends() const override { return m_earlyResends; }

private:
    enum class ReadResult { NotSent, NoReply, Replied };
    enum class Input { Purge, KeepEvents };
    ReadResult readReply(uint8_t access, uint32_t address, int timeoutMs, int replySize,
                         int retries, bool bytewise, Input input, uint32_t &value);
    bool waitForEvent(const uint32_t *expected, int timeoutMs, uint32_t &value);
    bool sendReadRequest(uint8_t access, uint32_t address);
    bool sendBatch(uint32_t address, int count);
    // Later requests carry a tag no earlier request carried while a reply may be on its way.
    void advanceTag();

    SerialLink &m_link;
    uint8_t m_tag = HostFrame::kReplyTag;
    int m_earlyResends = 0;
};
