// Host frames over USB bulk transfers, the claimed-device list and reattaching.
#include "link/UsbLink.h"

#include "link/EventPump.h"
#include "link/ProtocolClock.h"

#include <QMutex>
#include <QSemaphoreReleaser>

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

UsbLink::UsbLink()
    : m_deviceName(QLatin1String(UsbFrame::kNoDevice))
{
}

UsbLink::~UsbLink()
{
    close();
}

void UsbLink::setDevice(const QString &name)
{
    // A claim of an earlier start went with the "Start all" that scanned for this one.
    m_claimed = false;
    m_deviceName = name;
    m_closeRequested = false;
}

QString UsbLink::deviceName() const
{
    return m_deviceName;
}

bool UsbLink::isOpen() const
{
    return m_handle != nullptr;
}

bool UsbLink::openDevice()
{
    // Both units, like openFirstFree: the user interface thread may close the link at
    // any moment, and the handle must not change under it.
    m_lock.acquire(2);
    QSemaphoreReleaser releaser(m_lock, 2);
    if (m_handle)
        return true;
    if (m_closeRequested)
        return false;
    m_handle = UsbBus::instance().open(m_deviceName, UsbFrame::kConfiguration,
                                       UsbFrame::kInterface);
    if (!m_handle)
        return false;
    m_interface = UsbFrame::kInterface;
    // The board the scan gave this port is claimed too, so that another port's reattach
    // never takes a board this one is programming. Should another link hold the name
    // already, it keeps the claim.
    if (!m_claimed)
        m_claimed = !UsbClaims::claim(m_deviceName);
    return true;
}

bool UsbLink::reattach()
{
    if (m_claimed)
        UsbClaims::release(m_deviceName);
    m_claimed = false;
    m_deviceName = QLatin1String(UsbFrame::kNoDevice);
    close();
    ProtocolClock::sleepMs(kReattachSettleMs);
    const int64_t firstTry = ProtocolClock::nowMs();
    for (;;) {
        if (openFirstFree())
            return true;
        if (m_closeRequested || ProtocolClock::nowMs() - firstTry >= kReattachLimitMs)
            return false;
        pumpEvents(2);
        ProtocolClock::sleepMs(kReattachIntervalMs);
    }
}

bool UsbLink::openFirstFree()
{
    if (m_handle)
        return true;
    m_lock.acquire(2);
    QSemaphoreReleaser releaser(m_lock, 2);
    if (m_closeRequested)
        return false;
    UsbBus &bus = UsbBus::instance();
    for (const UsbDeviceEntry &entry : bus.devices()) {
        if (entry.vendorId != UsbFrame::kTargetVendorId || UsbClaims::claim(entry.name))
            continue;
        // The name stays claimed by this link even when the open fails.
        m_deviceName = entry.name;
        m_claimed = true;
        m_handle = bus.open(entry.name, UsbFrame::kConfiguration, UsbFrame::kInterface);
        if (!m_handle)
            return false;
        m_interface = UsbFrame::kInterface;
        return true;
    }
    return false;
}

void UsbLink::close()
{
    m_lock.acquire(2);
    closeHandle();
    m_lock.release(2);
}

void UsbLink::requestClose()
{
    m_closeRequested = true;
    if (m_lock.tryAcquire(2)) {
        closeHandle();
        m_lock.release(2);
    }
}

void UsbLink::closeHandle()
{
    m_handle.reset();
}

void UsbLink::closeAfterError()
{
    m_lock.acquire(1);
    closeHandle();
    m_lock.release(1);
}

int UsbLink::write(const QByteArray &frame)
{
    m_lock.acquire(1);
    QSemaphoreReleaser releaser(m_lock, 1);
    if (m_closeRequested)
        closeAfterError();
    if (!m_handle)
        return 0;
    int transferred = 0;
    const UsbStatus status = m_handle->bulkWrite(
        UsbFrame::kEndpointOut, reinterpret_cast<const uint8_t *>(frame.constData()),
        int(frame.size()), int(ProtocolClock::realMs(UsbFrame::kTransferTimeoutMs)), transferred);
    if (m_closeRequested || (status != UsbStatus::Ok && status != UsbStatus::Timeout))
        closeAfterError();
    return status == UsbStatus::Ok && m_handle ? transferred : 0;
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
        buffer.fill(0, capacity);
        int transferred = 0;
        UsbStatus status = UsbStatus::Error;
        {
            m_lock.acquire(1);
            QSemaphoreReleaser releaser(m_lock, 1);
            if (m_closeRequested)
                closeAfterError();
            if (!m_handle)
                return false;
            status = m_handle->bulkRead(UsbFrame::kEndpointIn,
                                        reinterpret_cast<uint8_t *>(buffer.data()), capacity,
                                        int(ProtocolClock::realMs(UsbFrame::kTransferTimeoutMs)),
                                        transferred);
            if (m_closeRequested || (status != UsbStatus::Ok && status != UsbStatus::Timeout)) {
                closeAfterError();
                return false;
            }
        }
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

bool UsbLink::receiveBlock(QList<uint32_t> &words, uint8_t &tag)
{
    QByteArray buffer;
    if (!readReply(UsbFrame::kBlockReplyBytes, buffer))
        return false;
    return UsbFrame::parseBlock(reinterpret_cast<const uint8_t *>(buffer.constData()),
                                int(buffer.size()), words, tag)
        == UsbFrame::Parse::Ok;
}
