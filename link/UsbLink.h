// The USB link to one target: host frames over bulk transfers (no escaping, one frame per
// transfer, block reads), the process-wide list of claimed devices that keeps two ports
// from taking the same board, and reattaching after the target enumerated anew. Owned by
// one download thread; only requestClose() may come from another thread.
#pragma once

#include "link/HostFrame.h"
#include "link/UsbBus.h"

#include <QList>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>

namespace UsbFrame {

// The vendor id the boards' boot code enumerates with; the product id is not examined.
// The udev rule in data/udev names the same value.
inline constexpr uint16_t kTargetVendorId = 0x2F1A;
inline constexpr int kConfiguration = 1;
inline constexpr int kInterface = 0;
inline constexpr uint8_t kEndpointOut = 0x01;
inline constexpr uint8_t kEndpointIn = 0x81;
inline constexpr int kTransferTimeoutMs = 5000;
inline constexpr int kSmallReplyBytes = 64;
inline constexpr int kBlockReplyBytes = 1024;
// Read requests: tag and a 16-bit count, most significant byte first.
inline constexpr int kReadRequestBytes = 13;
inline constexpr int kMaxPorts = 16;
inline constexpr const char *kNoDevice = "None";

// The request frame: as on a serial link, nothing escaped.
QByteArray request(uint8_t access, uint32_t address, const uint8_t *data, int n);
QByteArray readRequest(uint8_t access, uint32_t address, uint8_t tag, uint16_t count);

enum class Parse { Ok, Skip, Bad };
// A small reply (word or byte reads, events): value least significant byte first.
Parse parseReply(const uint8_t *bytes, int n, ReceivedFrame &frame);
// A block reply: the value bytes as words, least significant byte first; a remainder of
// one to three bytes makes one more, zero-extended word.
Parse parseBlock(const uint8_t *bytes, int n, QList<uint32_t> &words, uint8_t &tag);

} // namespace UsbFrame

// The claimed-device list, shared by every USB link and the station.
namespace UsbClaims {
// True when the name was already claimed (by another link); otherwise claims it.
bool claim(const QString &name);
void release(const QString &name);
void clear();
} // namespace UsbClaims

// Names of the targets on the bus in bus order, at most 16.
QStringList scanUsbTargets(UsbBus &bus);

class UsbLink {
public:
    static constexpr int kReattachSettleMs = 1000;
    static constexpr int kReattachIntervalMs = 200;
    static constexpr int kReattachLimitMs = 20000;

    UsbLink();
    ~UsbLink();
    UsbLink(const UsbLink &) = delete;
    UsbLink &operator=(const UsbLink &) = delete;

    // Device to open next (before the first open); the name the bus scan found. Ends a
    // close requested from another thread: the link may be opened again.
    void setDevice(const QString &name);
    QString deviceName() const;
    // True at once when open; else opens the stored device with configuration 1 and
    // interface 0 claimed, and claims its name unless another link holds it.
    bool openDevice();
    // Gives up this link's device (its claim, when it holds one, and the handle), then
    // looks for the first target no other link has claimed every 200 ms, for up to 20 s.
    bool reattach();
    // Opens the first target on the bus whose name is not claimed, claiming it. The name
    // stays claimed when the open fails.
    bool openFirstFree();
    // Waits for the transfers in flight, then closes.
    void close();
    // From another thread (a stop): closes at once when no transfer is in flight, else as
    // soon as the transfers in flight end, without waiting for them. Until the next
    // setDevice every operation fails at once and nothing is opened.
    void requestClose();
    bool isOpen() const;

    // Bytes written, 0 when the link is closed or the transfer failed.
    int sendFrame(uint8_t access, uint32_t address, const uint8_t *data, int n);
    int sendReadRequest(uint8_t access, uint32_t address, uint8_t tag, uint16_t count);
    bool receiveFrame(ReceivedFrame &frame);
    bool receiveBlock(QList<uint32_t> &words, uint8_t &tag);

private:
    int write(const QByteArray &frame);
    // One bulk IN transfer that starts like a reply; skips others.
    bool readReply(int capacity, QByteArray &buffer);
    // After an error other than a timeout; the caller holds one unit.
    void closeAfterError();
    void closeHandle();

    int m_interface = -1;
    std::unique_ptr<UsbHandle> m_handle;
    QString m_deviceName;
    // Whether this link holds the claim on m_deviceName. A device given by the scan whose
    // name another link claimed first is opened without it; releasing the name would free
    // the other link's claim.
    bool m_claimed = false;
    std::atomic<bool> m_closeRequested{false};
    mutable QSemaphore m_lock{2};
};
