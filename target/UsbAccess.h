// The access transactions over a USB link: one request per bulk transfer, block reads in
// one reply, and event waits that read transfer after transfer without pausing. Every
// transfer waits the link's own 5000 ms, whatever limit the caller names.
#pragma once

#include "link/UsbLink.h"
#include "target/TargetAccess.h"

class UsbAccess : public TargetAccess {
public:
    // Replies after the first that a word read (or probe) and a byte read look at before
    // giving up on their own.
    static constexpr int kWordReadRetries = 10;
    static constexpr int kByteReadRetries = 5;
    // Replies after the first that an event wait skips.
    static constexpr int kEventWaitRetries = 500;
    // Words one block read asks for: its reply (with six bytes of frame) fits the link's
    // 1024-byte read, in whole words.
    static constexpr int kMaxBlockReadWords = (UsbFrame::kBlockReplyBytes - 6) / 4;

    explicit UsbAccess(UsbLink &link);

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
    // Nothing is buffered on the host side of a USB link but the kept events.
    void purge() override;
    // Closes the link without waiting: the exchange in progress ends with its transfer.
    void abort() override;

private:
    enum class ReadResult { NotSent, NoReply, Replied };
    ReadResult readReply(uint8_t access, uint32_t address, int replySize, int retries,
                         bool keepEvents, uint32_t &value);
    bool waitForEvent(const uint32_t *expected, uint32_t &value);
    // One block read of at most kMaxBlockReadWords words.
    bool readBlock(uint32_t address, int count, QList<uint32_t> &words);

    UsbLink &m_link;
};
