// Register and memory transactions as host frames on a serial link.
#include "target/SerialAccess.h"

#include "link/EventPump.h"
#include "link/HostFrame.h"
#include "link/ProtocolClock.h"
#include "link/SerialLink.h"

namespace {

bool sendReadRequest(SerialLink &link, uint8_t access, uint32_t address)
{
    const uint8_t tag = HostFrame::kReplyTag;
    return sendFrame(link, access, address, &tag, 1);
}

} // namespace

SerialAccess::SerialAccess(SerialLink &link)
    : m_link(link)
{
}

SerialAccess::ReadResult SerialAccess::readReply(uint8_t access, uint32_t address,
                                                 int timeoutMs, int replySize, int retries,
                                                 bool bytewise, Input input, uint32_t &value)
{
    if (input == Input::Purge)
        purge();
    if (!sendReadRequest(m_link, access, address))
        return ReadResult::NotSent;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0)
            pumpEvents(2);
        ReceivedFrame frame;
        const bool received = bytewise ? receiveFrameBytewise(m_link, timeoutMs, frame)
                                       : receiveFrame(m_link, timeoutMs, frame);
        if (!received)
            return ReadResult::NoReply;
        if (frame.size == replySize && frame.tag == HostFrame::kReplyTag) {
            value = frame.value;
            return ReadResult::Replied;
        }
        if (input == Input::KeepEvents && frame.size == 4 && frame.tag == HostFrame::kEventTag)
            keepEvent(frame.value);
    }
    return ReadResult::NoReply;
}

bool SerialAccess::readWord(uint32_t address, int timeoutMs, uint32_t &value)
{
    return readReply(HostFrame::kReadWord, address, timeoutMs, 4, kWordReadRetries, false,
                     Input::Purge, value)
           == ReadResult::Replied;
}

bool SerialAccess::readWordKeepingEvents(uint32_t address, int timeoutMs, uint32_t &value)
{
    return readReply(HostFrame::kReadWord, address, timeoutMs, 4, kWordReadRetries, false,
                     Input::KeepEvents, value)
           == ReadResult::Replied;
}

int SerialAccess::probeWord(uint32_t address, int timeoutMs, uint32_t &value)
{
    switch (readReply(HostFrame::kReadWord, address, timeoutMs, 4, kWordReadRetries, true,
                      Input::Purge, value)) {
    case ReadResult::NotSent:
        return -1;
    case ReadResult::NoReply:
        return 0;
    case ReadResult::Replied:
        return 1;
    }
    return 0;
}

bool SerialAccess::readByte(uint32_t hostRegister, int timeoutMs, uint8_t &value)
{
    uint32_t word = 0;
    if (readReply(HostFrame::kReadByte, hostRegister, timeoutMs, 1, kByteReadRetries, false,
                  Input::Purge, word)
        != ReadResult::Replied)
        return false;
    value = static_cast<uint8_t>(word);
    return true;
}

bool SerialAccess::readWords(uint32_t address, int count, int timeoutMs, QList<uint32_t> &values)
{
    values.clear();
    if (count <= 0)
        return false;
    purge();
    // All requests go out before any reply is read, so the replies of a whole batch
    // arrive in one wait.
    for (int i = 0; i < count; ++i) {
        if (!sendReadRequest(m_link, HostFrame::kReadWord, address + 4u * uint32_t(i)))
            return false;
        pumpEvents(2);
    }
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        ReceivedFrame frame;
        if (!receiveFrame(m_link, timeoutMs, frame))
            return false;
        // Replies come in request order; anything else here (an event, a reply of
        // another size) would move every later word to the wrong address.
        if (frame.size != 4 || frame.tag != HostFrame::kReplyTag)
            return false;
        values.append(frame.value);
        pumpEvents(2);
    }
    return true;
}

bool SerialAccess::writeWord(uint32_t address, uint32_t value)
{
    const uint8_t bytes[4] = {
        static_cast<uint8_t>(value),
        static_cast<uint8_t>(value >> 8),
        static_cast<uint8_t>(value >> 16),
        static_cast<uint8_t>(value >> 24),
    };
    return sendFrame(m_link, HostFrame::kWriteWord, address, bytes, 4);
}

bool SerialAccess::writeByte(uint32_t hostRegister, uint8_t value)
{
    return sendFrame(m_link, HostFrame::kWriteByte, hostRegister, &value, 1);
}

bool SerialAccess::writeBlock(uint32_t address, const uint8_t *bytes, int n)
{
    return sendFrame(m_link, HostFrame::kWriteBlock, address, bytes, n);
}

bool SerialAccess::waitForEvent(const uint32_t *expected, int timeoutMs, uint32_t &value)
{
    if (takeKeptEvent(expected, value))
        return true;
    const ProtocolClock::Limit limit(timeoutMs);
    for (int attempt = 0; attempt <= kEventWaitRetries; ++attempt) {
        if (attempt > 0) {
            ProtocolClock::sleepMs(kEventRetryPauseMs);
            pumpEvents(2);
        }
        ReceivedFrame frame;
        if (!receiveFrame(m_link, timeoutMs, frame)) {
            // A damaged frame: the next one may still be the event, within the wait's limit.
            if (!m_link.isOpen() || m_link.aborted() || limit.expired())
                return false;
            continue;
        }
        if (frame.size == 4 && frame.tag == HostFrame::kEventTag
            && (!expected || frame.value == *expected)) {
            value = frame.value;
            return true;
        }
        // Other frames do not stretch the wait beyond its limit (a board that greets
        // again and again would hold it for minutes).
        if (limit.expired())
            return false;
    }
    return false;
}

bool SerialAccess::waitEvent(uint32_t expected, int timeoutMs)
{
    uint32_t value = 0;
    return waitForEvent(&expected, timeoutMs, value);
}

bool SerialAccess::waitAnyEvent(int timeoutMs, uint32_t &value)
{
    return waitForEvent(nullptr, timeoutMs, value);
}

void SerialAccess::purge()
{
    m_link.purge();
    dropKeptEvents();
}

void SerialAccess::abort()
{
    m_link.abort();
}
