// The USB link to one target: host frames over bulk transfers (no escaping, one frame per
// transfer, block reads), the process-wide list of claimed devices that keeps two ports
// from taking the same board, and finding the board again after it enumerated anew. Owned by
// one download thread; only requestClose() may come from another thread.
#pragma once

#include "link/HostFrame.h"
#include "link/UsbBus.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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

// The claimed-device list, shared by every USB link and the station. A name in it belongs
// to the one link that holds that board open.
namespace UsbClaims {
// True when the name was already claimed (by another link); otherwise claims it.
bool claim(const QString &name);
void release(const QString &name);
bool isClaimed(const QString &name);
// Empties the list: for tests and benchmarks that start over.
void clear();
} // namespace UsbClaims

// Names of the targets on the bus in bus order, at most 16.
QStringList scanUsbTargets(UsbBus &bus);

class UsbLink {
public:
    static constexpr int kReattachSettleMs = 1000;
    static constexpr int kReattachIntervalMs = 200;
    static constexpr int kReattachLimitMs = 20000;
    // After a transfer timed out, replies still on their way are read and dropped until
    // the bus stays quiet this long, before the next request goes out (real time: a late
    // reply is no faster on a sped-up clock).
    static constexpr int kLateReplyQuietMs = 100;
    // A link that drains more transfers than this has a board that talks without being
    // asked: it is closed.
    static constexpr int kLateReplyMaxTransfers = 64;

    // Which instance of its board a reattach takes: only one that enumerated after the
    // one this link had open (the board was told to restart), or whichever is there.
    enum class Instance { Next, Any };

    UsbLink();
    ~UsbLink();
    UsbLink(const UsbLink &) = delete;
    UsbLink &operator=(const UsbLink &) = delete;

    // Held while a board is told to restart its USB interface and while a link looks for
    // its board on the bus; never through a wait.
    static std::mutex &reenumerationLock();

    // Device to open next (before the first open); the name the bus scan found. Ends a
    // close requested from another thread: the link may be opened again.
    void setDevice(const QString &name);
    QString deviceName() const;
    // True at once when open; else claims the stored name and opens that device with
    // configuration 1 and interface 0 claimed. Refused while another link holds the
    // name; the claim is let go again when the open fails.
    bool openDevice();
    // Closes the link, then waits for this link's own board (the same port path) to be
    // back on the bus as `wanted` and opens it, trying every 200 ms for up to 20 s after a
    // 1 s settle. Never takes another board.
    bool reattach(Instance wanted);
    // Closes the handle and gives up the claim.
    void close();
    // From another thread (a stop): closes at once; a transfer in flight is cancelled
    // where the bus can, else it ends with its timeout. Until the next setDevice every
    // operation fails at once and nothing is opened.
    void requestClose();
    bool isOpen() const;
    // Sleeps on the protocol clock; returns false early once a close was requested.
    bool pause(int ms);

    // Bytes written, 0 when the link is closed or the transfer failed.
    int sendFrame(uint8_t access, uint32_t address, const uint8_t *data, int n);
    int sendReadRequest(uint8_t access, uint32_t address, uint8_t tag, uint16_t count);
    bool receiveFrame(ReceivedFrame &frame);
    // `valueBytes`: how many value bytes the reply carried.
    bool receiveBlock(QList<uint32_t> &words, uint8_t &tag, int &valueBytes);

private:
    std::shared_ptr<UsbHandle> handle() const;
    int write(const QByteArray &frame);
    // One bulk IN transfer that starts like a reply; skips others.
    bool readReply(int capacity, QByteArray &buffer);
    // Reads and drops what a board sends after a transfer timed out. False when the link
    // closed meanwhile.
    bool drainLateReplies(UsbHandle &handle);
    // After an error other than a timeout, or a close requested meanwhile.
    void closeAfterError();
    // True when the bus lists the board at this link's name as the instance `wanted`.
    bool boardIsBack(Instance wanted) const;

    // The handle is shared with the transfer in flight, so that a close from another
    // thread never destroys it under that transfer; the mutex guards only the pointer.
    mutable std::mutex m_handleMutex;
    std::shared_ptr<UsbHandle> m_handle;
    // Touched by the owning thread only.
    int m_interface = -1;
    QString m_deviceName;
    bool m_claimed = false;
    int m_openedAddress = 0;  // the instance last opened; 0 before any
    bool m_drainPending = false;
    std::atomic<bool> m_closeRequested{false};
};
