// Register and memory transactions as host frames over USB bulk transfers.
#include "target/UsbAccess.h"

#include "link/EventPump.h"
#include "link/UsbLink.h"

#include <algorithm>

UsbAccess::UsbAccess(UsbLink &link)
    : m_link(link)
{
}

UsbAccess::ReadResult UsbAccess::readReply(uint8_t access, uint32_t address, int replySize,
                                           int retries, bool keepEvents, uint32_t &value)
{
    if (!keepEvents)
        dropKeptEvents();
    if (m_link.sendReadRequest(access, address, HostFrame::kReplyTag, 1) == 0)
        return ReadResult::NotSent;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        ReceivedFrame frame;
        if (!m_link.receiveFrame(frame))
            return ReadResult::NoReply;
        if (frame.size == replySize && frame.tag == HostFrame::kReplyTag) {
            value = frame.value;
            return ReadResult::Replied;
        }
        if (keepEvents && frame.size == 4 && frame.tag == HostFrame::kEventTag)
            keepEvent(frame.value);
    }
    return ReadResult::NoReply;
}

bool UsbAccess::readWord(uint32_t address, int, uint32_t &value)
{
    return readReply(HostFrame::kReadWord, address, 4, kWordReadRetries, false, value)
           == ReadResult::Replied;
}

bool UsbAccess::readWordKeepingEvents(uint32_t address, int, uint32_t &value)
{
    return readReply(HostFrame::kReadWord, address, 4, kWordReadRetries, true, value)
           == ReadResult::Replied;
}

int UsbAccess::probeWord(uint32_t address, int, uint32_t &value)
{
    switch (readReply(HostFrame::kReadWord, address, 4, kWordReadRetries, false, value)) {
    case ReadResult::NotSent:
        return -1;
    case ReadResult::NoReply:
        return 0;
    case ReadResult::Replied:
        return 1;
    }
    return 0;
}

bool UsbAccess::readWords(uint32_t address, int count, int, QList<uint32_t> &values)
{
    values.clear();
    if (count <= 0)
        return false;
    while (values.size() < count) {
        const int piece = std::min(count - int(values.size()), kMaxBlockReadWords);
        const uint32_t at = address + 4 * uint32_t(values.size());
        QList<uint32_t> words;
        if (!readBlock(at, piece, words))
            return false;
        values += words;
        if (values.size() < count)
            pumpEvents(1);
    }
    return true;
}

bool UsbAccess::readBlock(uint32_t address, int count, QList<uint32_t> &words)
{
    const int bytes = count * 4;
    if (m_link.sendReadRequest(HostFrame::kReadBlock, address, HostFrame::kReplyTag,
                               uint16_t(bytes)) == 0)
        return false;
    // Only a reply of exactly the bytes asked for answers this request; any other is a
    // late reply to an earlier one.
    for (int attempt = 0; attempt <= kWordReadRetries; ++attempt) {
        uint8_t tag = 0;
        int valueBytes = 0;
        if (!m_link.receiveBlock(words, tag, valueBytes))
            return false;
        if (tag == HostFrame::kReplyTag && valueBytes == bytes)
            return true;
    }
    return false;
}

bool UsbAccess::readByte(uint32_t hostRegister, int, uint8_t &value)
{
    uint32_t word = 0;
    if (readReply(HostFrame::kReadByte, hostRegister, 1, kByteReadRetries, false, word)
        != ReadResult::Replied)
        return false;
    value = static_cast<uint8_t>(word);
    return true;
}

bool UsbAccess::writeWord(uint32_t address, uint32_t value)
{
    const uint8_t bytes[4] = {
        static_cast<uint8_t>(value),
        static_cast<uint8_t>(value >> 8),
        static_cast<uint8_t>(value >> 16),
        static_cast<uint8_t>(value >> 24),
    };
    return m_link.sendFrame(HostFrame::kWriteWord, address, bytes, 4) > 0;
}

bool UsbAccess::writeByte(uint32_t hostRegister, uint8_t value)
{
    return m_link.sendFrame(HostFrame::kWriteByte, hostRegister, &value, 1) > 0;
}

bool UsbAccess::writeBlock(uint32_t address, const uint8_t *bytes, int n)
{
    pumpEvents(1);
    return m_link.sendFrame(HostFrame::kWriteBlock, address, bytes, n) > 0;
}

bool UsbAccess::waitForEvent(const uint32_t *expected, uint32_t &value)
{
    if (takeKeptEvent(expected, value))
        return true;
    for (int attempt = 0; attempt <= kEventWaitRetries; ++attempt) {
        ReceivedFrame frame;
        if (!m_link.receiveFrame(frame))
            return false;
        if (frame.size == 4 && frame.tag == HostFrame::kEventTag
            && (!expected || frame.value == *expected)) {
            value = frame.value;
            return true;
        }
    }
    return false;
}

bool UsbAccess::waitEvent(uint32_t expected, int timeoutMs)
{
    uint32_t value = 0;
    // Other waits are the link's own.
    if (timeoutMs == 0)
        return takeKeptEvent(&expected, value);
    return waitForEvent(&expected, value);
}

bool UsbAccess::waitAnyEvent(int, uint32_t &value)
{
    return waitForEvent(nullptr, value);
}

void UsbAccess::purge()
{
    dropKeptEvents();
}

void UsbAccess::abort()
{
    m_link.requestClose();
}
