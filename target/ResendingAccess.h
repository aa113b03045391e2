// Resending what is safe to resend, for every link kind. It wraps the access transactions
// of one link and repeats a read whose reply is missing, damaged or not the reply asked
// for: a read changes nothing on the target, so asking again cannot change the outcome.
// Writes go out once, since no reply says whether they arrived; the procedures that need
// them confirm by reading back, or start their sequence again from a safe point, and
// spend each such repeat from the same budget (spendRetry). The budget is the device's:
// a board that needs more fails as it would without resending.
#pragma once

#include "target/TargetAccess.h"

class ResendingAccess : public TargetAccess {
public:
    // Resends of one read after its first try.
    static constexpr int kResendLimit = 3;
    // Retries of one device, resends and restarts together. A board of a 64 KiB image on
    // a line that damages one byte in 10^4 spends about 20 and now and then near 50; the
    // budget only bounds the time a board that answers but cannot be programmed takes (a
    // silent one stops on silence, a chunk that never verifies on its repair limit), and
    // no retry writes anything but the device's own image.
    static constexpr int kRetryBudget = 64;
    // Reads in a row that met silence (no reply within the whole limit) after which the
    // board counts as gone: nothing more is repeated until it answers again, so a board
    // that died costs one more limit, not a hang.
    static constexpr int kSilentTriesLimit = 2;

    explicit ResendingAccess(TargetAccess &inner);

    // A new device: its budget is full again.
    void resetRetries();
    // Resends and restarts spent from the budget, and the requests the link sent again on
    // its own while a reply was slow (those cost no budget: a slow machine must not fail a
    // good board).
    int retries() const override { return m_retries + earlyResends() - m_earlyResendsBefore; }
    int earlyResends() const override { return m_inner.earlyResends(); }
    // The link's early resends when this device began.
    int earlyResendsBefore() const { return m_earlyResendsBefore; }
    bool spendRetry() override;

    bool readWord(uint32_t address, int timeoutMs, uint32_t &value) override;
    bool readWordKeepingEvents(uint32_t address, int timeoutMs, uint32_t &value) override;
    // Not resent: the caller repeats the probe anyway, and a missing board must show soon.
    int probeWord(uint32_t address, int timeoutMs, uint32_t &value) override;
    bool readWords(uint32_t address, int count, int timeoutMs, QList<uint32_t> &values) override;
    bool readByte(uint32_t hostRegister, int timeoutMs, uint8_t &value) override;
    bool writeWord(uint32_t address, uint32_t value) override;
    bool writeByte(uint32_t hostRegister, uint8_t value) override;
    bool writeBlock(uint32_t address, const uint8_t *bytes, int n) override;
    // Waited for once: whether to start again is the procedure's decision. A wait that
    // ran out is no sign of silence (other frames may have come); an event is a sign of
    // life. Every sequence started again holds reads, which tell silence.
    bool waitEvent(uint32_t expected, int timeoutMs) override;
    bool waitAnyEvent(int timeoutMs, uint32_t &value) override;
    void purge() override;
    void abort() override;

private:
    // Runs `attempt` until it succeeds, resending while the budget allows.
    template <class Attempt>
    bool withResends(int timeoutMs, Attempt attempt);
    // Notes how a try ended: success clears the silence count, a try that used its whole
    // limit adds to it.
    void noteTry(bool succeeded, int timeoutMs, qint64 elapsedMs);

    TargetAccess &m_inner;
    int m_retries = 0;
    int m_silentTries = 0;
    int m_earlyResendsBefore = 0;
};
