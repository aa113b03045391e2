// A USB device that exists only in a umockdev testbed, with a simulated board behind it:
// sysfs descriptors for the scan, and an ioctl handler answering the usbdevfs requests
// libusb makes (configuration, claim, URBs). OUT transfers go to the board at once; IN
// transfers complete when the board has a reply. Requests arrive on umockdev's thread.
// Used under umockdev-wrapper. The header leaves GLib out, so that its includers may use
// Qt's keywords.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <mutex>

class SimUsbBus;
typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

// A umockdev testbed for the lifetime of the object.
class EmulatedUsbTestbed {
public:
    EmulatedUsbTestbed();
    ~EmulatedUsbTestbed();
    EmulatedUsbTestbed(const EmulatedUsbTestbed &) = delete;
    EmulatedUsbTestbed &operator=(const EmulatedUsbTestbed &) = delete;
    UMockdevTestbed *get() const { return m_testbed; }

private:
    UMockdevTestbed *m_testbed;
};

class EmulatedUsbBoard {
public:
    // The device node of address `devnum` on bus 1; with a `board`, its requests are
    // answered (attached before any traffic: umockdev takes no new handler while others
    // work). `configuration`: the one the device is in (0: none); `driverBound`: a kernel
    // driver holds its interface until it is disconnected.
    EmulatedUsbBoard(UMockdevTestbed *testbed, int devnum, uint16_t vendorId, SimUsbBus *board,
                     int configuration = 1, bool driverBound = false);
    ~EmulatedUsbBoard();
    EmulatedUsbBoard(const EmulatedUsbBoard &) = delete;
    EmulatedUsbBoard &operator=(const EmulatedUsbBoard &) = delete;

    // The device appears on the bus as `name` ("1-2": bus 1, port 2); its transfers go to
    // the simulated board named `boardName`, and only to the instance at `boardAddress` (0:
    // whichever is there). Once only.
    void plug(const char *name, const QString &boardName, int boardAddress);
    bool attached() const { return m_attached; }
    int devnum() const { return m_devnum; }
    bool driverBound();
    QList<unsigned long> requests();
    // The device is pulled: transfers in flight end with ESHUTDOWN, every later request
    // with ENODEV, as the kernel does.
    void unplug();

private:
    struct Urb {
        UMockdevIoctlData *urb = nullptr;
        UMockdevIoctlData *buffer = nullptr;
        bool in = false;
        bool done = false;
        int status = 0;
        int length = 0;
    };

    static int onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self);
    void handle(UMockdevIoctlClient *client);
    void submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    // The board's handle, opened on first use; 0 when that instance is gone.
    int boardHandle();

    UMockdevTestbed *m_testbed;
    SimUsbBus *m_board;
    const int m_devnum;
    const uint16_t m_vendorId;
    const int m_configuration;
    QString m_boardName;
    int m_boardAddress = 0;
    bool m_driverBound;
    QByteArray m_devnode;
    char *m_syspath = nullptr;
    UMockdevIoctlBase *m_handler = nullptr;
    bool m_attached = false;
    std::mutex m_mutex;
    QList<Urb> m_pending;
    QList<unsigned long> m_requests;
    bool m_unplugged = false;
    int m_boardHandle = 0;
};
