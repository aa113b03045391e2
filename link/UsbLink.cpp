// Host frames over USB bulk transfers, the claimed-device list and reattaching.
#include "link/UsbLink.h"

#include "link/EventPump.h"
#include "link/ProtocolClock.h"

#include <QMutex>

#include <algorithm>
#include <utility>

using namespace HostFrame;

namespace UsbFrame {

namespace {

// Reply layout: start, length (2), flow id, tag, value, checksum.
constexpr int kReplyHeaderBytes = 4;
constexpr int kReplyValueOffset = 5;
constexpr int kFrameOverhead = 4;  // start, length, checksum around the counted bytes

uint8_t replyChecksum(const uint8_t *bytes, int length)
{
    uint8_t sum = kFlowId;
    for (int i = kReplyHeaderBytes; i <= length + 2; ++i)
        sum ^= bytes[i];
    return sum;
}

// Checks start, flow id, length and checksum; `length` is the reply's length field.
Parse checkReply(const uint8_t *bytes, int n, int maxLength, int &length)
{
    if (n < kReplyHeaderBytes || bytes[0] != kStart || bytes[3] != kFlowId)
        return Parse::Skip;
    length = bytes[1] << 8 | bytes[2];
    if (length > maxLength || length < 2 || length + kFrameOverhead > n)
        return Parse::Bad;
    return replyChecksum(bytes, length) == bytes[length + 3] ? Parse::Ok : Parse::Bad;
}

} // namespace

QByteArray request(uint8_t access, uint32_t address, const uint8_t *data, int n)
{
    const int length = n + kLengthOverhead;
    QByteArray frame;
    frame.reserve(length + kFrameOverhead);
    frame.append(char(kStart));
    frame.append(char(length >> 8));
    frame.append(char(length));
    frame.append(char(kFlowId));
    frame.append(char(access));
    for (int i = 0; i < 4; ++i)
        frame.append(char(address >> (8 * i)));
    frame.append(reinterpret_cast<const char *>(data), n);
    uint8_t sum = 0;
    for (qsizetype i = 3; i < frame.size(); ++i)
        sum ^= uint8_t(frame[i]);
    frame.append(char(sum));
    return frame;
}

QByteArray readRequest(uint8_t access, uint32_t address, uint8_t tag, uint16_t count)
{
    const uint8_t data[3] = {tag, uint8_t(count >> 8), uint8_t(count)};
    return request(access, address, data, 3);
}

Parse parseReply(const uint8_t *bytes, int n, ReceivedFrame &frame)
{
    int length = 0;
    const Parse checked = checkReply(bytes, n, kMaxResponseLength, length);
    if (checked != Parse::Ok)
        return checked;
    const int size = length - 2;
    if (size != 1 && size != 2 && size != 4)
        return Parse::Bad;
    frame.tag = bytes[4];
    frame.size = size;
    frame.value = 0;
    for (int i = 0; i < size; ++i)
        frame.value |= uint32_t(bytes[kReplyValueOffset + i]) << (8 * i);
    return Parse::Ok;
}

Parse parseBlock(const uint8_t *bytes, int n, QList<uint32_t> &words, uint8_t &tag)
{
    int length = 0;
    const Parse checked = checkReply(bytes, n, kBlockReplyBytes, length);
    if (checked != Parse::Ok)
        return checked;
    const int size = length - 2;
    tag = bytes[4];
    words.clear();
    words.reserve((size + 3) / 4);
    for (int i = 0; i < size; i += 4) {
        uint32_t word = 0;
        for (int b = 0; b < 4 && i + b < size; ++b)
            word |= uint32_t(bytes[kReplyValueOffset + i + b]) << (8 * b);
        words.append(word);
    }
    return Parse::Ok;
}

} // namespace UsbFrame

namespace UsbClaims {

namespace {
QMutex g_mutex;
QStringList g_claimed;
} // namespace

bool claim(const QString &name)
{
    QMutexLocker lock(&g_mutex);
    if (g_claimed.contains(name))
        return true;
    g_claimed.append(name);
    return false;
}

void release(const QString &name)
{
    QMutexLocker lock(&g_mutex);
    g_claimed.removeOne(name);
}

bool isClaimed(const QString &name)
{
    QMutexLocker lock(&g_mutex);
    return g_claimed.contains(name);
}

void clear()
{
    QMutexLocker lock(&g_mutex);
    g_claimed.clear();
}

} // namespace UsbClaims

QStringList scanUsbTargets(UsbBus &bus)
{
    QStringList names;
    for (const UsbDeviceEntry &entry : bus.devices()) {
        pumpEvents(2);
        if (entry.vendorId != UsbFrame::kTargetVendorId)
            continue;
        names.append(entry.name);
        if (names.size() == UsbFrame::kMaxPorts)
            break;
    }
    return names;
}

namespace {
// A wait polls the close request this often.
constexpr int kCloseCheckMs = 20;
} // namespace

UsbLink::UsbLink()
    : m_deviceName(QLatin1String(UsbFrame::kNoDevice))
{
}

UsbLink::~UsbLink()
{
    close();
}

std::mutex &UsbLink::reenumerationLock()
{
    static std::mutex lock;
    return lock;
}

void UsbLink::setDevice(const QString &name)
{
    close();
    m_deviceName = name;
    m_openedAddress = 0;
    m_drainPending = false;
    m_closeRequested = false;
}

QString UsbLink::deviceName() const
{
    return m_deviceName;
}

std::shared_ptr<UsbHandle> UsbLink::handle() const
{
    std::lock_guard lock(m_handleMutex);
    return m_handle;
}

bool UsbLink::isOpen() const
{
    return handle() != nullptr;
}

bool UsbLink::openDevice()
{
    if (isOpen())
        return true;
    if (m_closeRequested || m_deviceName == QLatin1String(UsbFrame::kNoDevice))
        return false;
    // The name is this link's while its board is open: no other port opens that board,
    // whatever a later scan assigned.
    if (!m_claimed) {
        if (UsbClaims::claim(m_deviceName))
            return false;
        m_claimed = true;
    }
    std::shared_ptr<UsbHandle> opened =
        UsbBus::instance().open(m_deviceName, UsbFrame::kConfiguration, UsbFrame::kInterface);
    if (!opened) {
        UsbClaims::release(m_deviceName);
        m_claimed = false;
        return false;
    }
    m_interface = UsbFrame::kInterface;
    m_openedAddress = opened->address();
    m_drainPending = false;
    std::lock_guard lock(m_handleMutex);
    // A stop that came during the open: the handle is not kept.
    if (!m_closeRequested)
        m_handle = std::move(opened);
    return m_handle != nullptr;
}

bool UsbLink::boardIsBack(Instance wanted) const
{
    for (const UsbDeviceEntry &entry : UsbBus::instance().devices()) {
        if (entry.name == m_deviceName && entry.vendorId == UsbFrame::kTargetVendorId)
            return wanted == Instance::Any || entry.address != m_openedAddress;
    }
    return false;
}

bool UsbLink::reattach(Instance wanted)
{
    const int previous = m_openedAddress;
    close();
    if (!pause(kReattachSettleMs))
        return false;
    const ProtocolClock::Limit limit(kReattachLimitMs);
    for (;;) {
        {
            std::lock_guard lock(reenumerationLock());
            if (boardIsBack(wanted) && openDevice()) {
                // The old instance slipped in between the listing and the open.
                if (wanted == Instance::Any || m_openedAddress != previous)
                    return true;
                close();
                m_openedAddress = previous;
            }
        }
        if (m_closeRequested || limit.expired())
            return false;
        pumpEvents(2);
        if (!pause(kReattachIntervalMs))
            return false;
    }
}

bool UsbLink::pause(int ms)
{
    const int64_t end = ProtocolClock::nowMs() + ms;
    for (;;) {
        if (m_closeRequested)
            return false;
        const int64_t left = end - ProtocolClock::nowMs();
        if (left <= 0)
            return true;
        ProtocolClock::sleepMs(std::min<int64_t>(left, kCloseCheckMs));
    }
}

void UsbLink::close()
{
    std::shared_ptr<UsbHandle> closing;
    {
        std::lock_guard lock(m_handleMutex);
        closing = std::exchange(m_handle, nullptr);
    }
    closing.reset();
    if (m_claimed)
        UsbClaims::release(m_deviceName);
    m_claimed = false;
}

void UsbLink::requestClose()
{
    m_closeRequested = true;
    std::shared_ptr<UsbHandle> closing;
    {
        std::lock_guard lock(m_handleMutex);
        closing = std::exchange(m_handle, nullptr);
    }
    // A transfer in flight keeps the handle alive until it returns; the claim is given
    // up by the owning thread when it closes.
    if (closing)
        closing->cancel();
}

void UsbLink::closeAfterError()
{
    std::lock_guard lock(m_handleMutex);
    m_handle.reset();
}

bool UsbLink::drainLateReplies(UsbHandle &handle)
{
    m_drainPending = false;
    uint8_t buffer[UsbFrame::kBlockReplyBytes];
    for (int i = 0; i < kLateReplyMaxTransfers; ++i) {
        int transferred = 0;
        const UsbStatus status = handle.bulkRead(UsbFrame::kEndpointIn, buffer, int(sizeof(buffer)),
                                                 kLateReplyQuietMs, transferred);
        if (status == UsbStatus::Timeout)
            return true;
        if (status != UsbStatus::Ok || m_closeRequested)
            break;
    }
    closeAfterError();
    return false;
}

int UsbLink::write(const QByteArray &frame)
{
    const std::shared_ptr<UsbHandle> open = handle();
    if (!open || m_closeRequested)
        return 0;
    if (m_drainPending && !drainLateReplies(*open))
        return 0;
    int transferred = 0;
    const UsbStatus status = open->bulkWrite(
        UsbFrame::kEndpointOut, reinterpret_cast<const uint8_t *>(frame.constData()),
        int(frame.size()), int(ProtocolClock::limitRealMs(UsbFrame::kTransferTimeoutMs)), transferred);
    if (status == UsbStatus::Timeout)
        m_drainPending = true;
    if (m_closeRequested || (status != UsbStatus::Ok && status != UsbStatus::Timeout)) {
        closeAfterError();
        return 0;
    }
    return status == UsbStatus::Ok ? transferred : 0;
}

int UsbLink::sendFrame(uint8_t access, uint32_t address, const uint8_t *data, int n)
{
    return write(UsbFrame::request(access, address, data, n));
}

int UsbLink::sendReadRequest(uint8_t access, uint32_t address, uint8_t tag, uint16_t count)
{
    return write(UsbFrame::readRequest(access, address, tag, count));
}

bool UsbLink::readReply(int capacity, QByteArray &buffer)
{
    for (;;) {
        const std::shared_ptr<UsbHandle> open = handle();
        if (!open || m_closeRequested)
            return false;
        buffer.fill(0, capacity);
        int transferred = 0;
        const UsbStatus status = open->bulkRead(
            UsbFrame::kEndpointIn, reinterpret_cast<uint8_t *>(buffer.data()), capacity,
            int(ProtocolClock::limitRealMs(UsbFrame::kTransferTimeoutMs)), transferred);
        if (m_closeRequested || (status != UsbStatus::Ok && status != UsbStatus::Timeout)) {
            closeAfterError();
            return false;
        }
        // The reply may still come, after the next request went out.
        if (status == UsbStatus::Timeout)
            m_drainPending = true;
        if (status != UsbStatus::Ok || transferred <= 0)
            return false;
        buffer.truncate(transferred);
        if (uint8_t(buffer[0]) == kStart && transferred > 3 && uint8_t(buffer[3]) == kFlowId)
            return true;
    }
}

bool UsbLink::receiveFrame(ReceivedFrame &frame)
{
    QByteArray buffer;
    if (!readReply(UsbFrame::kSmallReplyBytes, buffer))
        return false;
    return UsbFrame::parseReply(reinterpret_cast<const uint8_t *>(buffer.constData()),
                                int(buffer.size()), frame)
        == UsbFrame::Parse::Ok;
}

bool UsbLink::receiveBlock(QList<uint32_t> &words, uint8_t &tag, int &valueBytes)
{
    QByteArray buffer;
    if (!readReply(UsbFrame::kBlockReplyBytes, buffer))
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(buffer.constData());
    if (UsbFrame::parseBlock(bytes, int(buffer.size()), words, tag) != UsbFrame::Parse::Ok)
        return false;
    valueBytes = (bytes[1] << 8 | bytes[2]) - 2;
    return true;
}
