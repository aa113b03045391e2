// Register and memory transactions as host frames on a serial link.
#include "target/SerialAccess.h"

#include "link/EventPump.h"
#include "link/HostFrame.h"
#include "link/ProtocolClock.h"
#include "link/SerialLink.h"

#include <algorithm>

SerialAccess::SerialAccess(SerialLink &link)
    : m_link(link)
{
}

bool SerialAccess::sendReadRequest(uint8_t access, uint32_t address)
{
    return sendFrame(m_link, access, address, &m_tag, 1);
}

void SerialAccess::advanceTag()
{
    // Tags wrap within the ones a reply may carry; an event's tag is never a reply's.
    m_tag = m_tag == 0xFF ? HostFrame::kReplyTag : uint8_t(m_tag + 1);
}

SerialAccess::ReadResult SerialAccess::readReply(uint8_t access, uint32_t address,
                                                 int timeoutMs, int replySize, int retries,
                                                 bool bytewise, Input input, uint32_t &value)
{
    if (input == Input::Purge)
        purge();
    if (!sendReadRequest(access, address))
        return ReadResult::NotSent;
    // The whole limit runs from the first request; asking again does not lengthen it.
    const ProtocolClock::Limit limit(timeoutMs);
    int resends = 0;
    ReadResult result = ReadResult::NoReply;
    for (int others = 0; others <= retries;) {
        ReceivedFrame frame;
        const bool received = bytewise ? receiveFrameBytewise(m_link, timeoutMs, frame)
                                       : receiveFrameWithin(m_link, kResendPatienceMs, frame);
        if (!received) {
            if (bytewise || !m_link.isOpen() || m_link.aborted() || limit.expired())
                break;
            if (resends < kEarlyResendLimit) {
                if (!sendReadRequest(access, address)) {
                    result = ReadResult::NotSent;
                    break;
                }
                ++resends;
                ++m_earlyResends;
            }
            continue;
        }
        if (frame.size == replySize && frame.tag == m_tag) {
            value = frame.value;
            result = ReadResult::Replied;
            break;
        }
        if (input == Input::KeepEvents && frame.size == 4 && frame.tag == HostFrame::kEventTag)
            keepEvent(frame.value);
        ++others;
        pumpEvents(2);
    }
    // A probe asks the same address each time: a late reply to it answers the next probe.
    if (resends > 0 || (result != ReadResult::Replied && !bytewise))
        advanceTag();
    return result;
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

bool SerialAccess::sendBatch(uint32_t address, int count)
{
    // All requests go out before any reply is read, so the replies of a whole batch
    // arrive in one wait.
    for (int i = 0; i < count; ++i) {
        if (!sendReadRequest(HostFrame::kReadWord, address + 4u * uint32_t(i)))
            return false;
        pumpEvents(2);
    }
    return true;
}

bool SerialAccess::readWords(uint32_t address, int count, int timeoutMs, QList<uint32_t> &values)
{
    values.clear();
    if (count <= 0)
        return false;
    purge();
    if (!sendBatch(address, count))
        return false;
    values.reserve(count);
    // Each reply has its own limit, from the one before it.
    ProtocolClock::Limit limit(timeoutMs);
    int resends = 0;
    bool ok = true;
    while (values.size() < count) {
        ReceivedFrame frame;
        if (!receiveFrameWithin(m_link, kResendPatienceMs, frame)) {
            if (!m_link.isOpen() || m_link.aborted() || limit.expired()) {
                ok = false;
                break;
            }
            if (resends < kEarlyResendLimit) {
                // A request lost moves every later reply to the wrong address: the whole
                // batch again, under a tag of its own.
                advanceTag();
                values.clear();
                ++resends;
                ++m_earlyResends;
                if (!sendBatch(address, count)) {
                    ok = false;
                    break;
                }
                limit = ProtocolClock::Limit(timeoutMs);
            }
            continue;
        }
        if (frame.tag != m_tag) {
            // An event, or a reply asked for under an earlier tag.
            if (limit.expired()) {
                ok = false;
                break;
            }
            continue;
        }
        if (frame.size != 4) {
            ok = false;
            break;
        }
        values.append(frame.value);
        limit = ProtocolClock::Limit(timeoutMs);
        pumpEvents(2);
    }
    if (resends > 0 || !ok)
        advanceTag();
    return ok;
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
        // A wait shorter than the link's long read ends with its own limit: a wait of 0
        // takes only what has arrived.
        if (!receiveFrameWithin(m_link, std::min(timeoutMs, SerialLink::kLongReadMs), frame)) {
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
