// The product's libusb implementation of the bus seam against USB devices that exist only
// in a umockdev testbed: sysfs descriptors for the scan, and an ioctl handler answering
// the usbdevfs requests libusb makes (configuration, claim, URBs) with a simulated board
// behind it. Runs under umockdev-wrapper.
//
// GLib first: its headers use names that Qt's keywords would take.
#include <umockdev.h>

#include "app/SimulatedUsbBus.h"
#include "link/LibUsbBus.h"
#include "link/ProtocolClock.h"
#include "link/UsbLink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <mutex>

namespace {

constexpr int kSpeedup = 50;
constexpr uint32_t kProbeAddress = 0x01A24004;
constexpr uint32_t kProbeValue = 0x09120711;

// Device, configuration, interface and two bulk endpoint descriptors of a full-speed board.
QByteArray descriptors(uint16_t vendorId)
{
    const uint8_t bytes[] = {
        18, 1, 0x00, 0x02, 0, 0, 0, 64, uint8_t(vendorId), uint8_t(vendorId >> 8), 0x01, 0x00,
        0x00, 0x01, 0, 0, 0, 1,
        9, 2, 32, 0, 1, 1, 0, 0x80, 50,
        9, 4, 0, 0, 2, 0xFF, 0, 0, 0,
        7, 5, 0x01, 2, 64, 0, 0,
        7, 5, 0x81, 2, 64, 0, 0,
    };
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof(bytes));
}

// One emulated usbdevfs device. OUT transfers go to the simulated board at once; IN
// transfers complete when the board has a reply. Requests arrive on umockdev's thread.
class EmulatedBoard {
public:
    // `configuration`: the one the device is in (0: none); `driverBound`: a kernel driver
    // holds its interface until it is disconnected.
    EmulatedBoard(UMockdevTestbed *testbed, const char *name, int devnum, uint16_t vendorId,
                  SimUsbBus *board, int configuration = 1, bool driverBound = false)
        : m_testbed(testbed)
        , m_board(board)
        , m_driverBound(driverBound)
        , m_devnode(QStringLiteral("/dev/bus/usb/001/%1").arg(devnum, 3, 10, QLatin1Char('0')).toLatin1())
    {
        const QByteArray devnumText = QByteArray::number(devnum);
        // A character device of the usb_device major gets its node under /dev.
        const QByteArray devNumbers = "189:" + QByteArray::number(devnum - 1);
        const QByteArray descriptorBytes = descriptors(vendorId);
        const QByteArray configurationText = QByteArray::number(configuration);
        m_syspath = umockdev_testbed_add_device(
            testbed, "usb", name, nullptr,
            "busnum", "1", "devnum", devnumText.constData(), "speed", "12",
            "bConfigurationValue", configurationText.constData(), "dev", devNumbers.constData(), nullptr,
            "DEVNAME", m_devnode.constData(), "DEVTYPE", "usb_device", "BUSNUM", "001",
            "DEVNUM", QByteArray::number(devnum).rightJustified(3, '0').constData(), nullptr);
        umockdev_testbed_set_attribute_binary(testbed, m_syspath, "descriptors",
                                              reinterpret_cast<guint8 *>(const_cast<char *>(descriptorBytes.constData())),
                                              int(descriptorBytes.size()));
        // The node libusb opens; its requests go to the handler attached below.
        gchar *root = umockdev_testbed_get_root_dir(testbed);
        const QString node = QString::fromLocal8Bit(root) + QString::fromLatin1(m_devnode);
        g_free(root);
        QDir().mkpath(QFileInfo(node).path());
        QFile(node).open(QIODevice::WriteOnly);
        if (board) {
            m_handler = umockdev_ioctl_base_new();
            g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
            GError *error = nullptr;
            m_attached = umockdev_testbed_attach_ioctl(testbed, m_devnode.constData(), m_handler, &error);
            if (error)
                g_error_free(error);
        }
        umockdev_testbed_uevent(testbed, m_syspath, "add");
    }

    ~EmulatedBoard()
    {
        unplug();
        if (m_handler)
            g_object_unref(m_handler);
        g_free(m_syspath);
    }

    bool attached() const { return m_attached; }

    bool driverBound()
    {
        std::lock_guard lock(m_mutex);
        return m_driverBound;
    }

    QList<unsigned long> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // The board is pulled: transfers in flight end with ESHUTDOWN, every later request
    // with ENODEV, as the kernel does.
    void unplug()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_unplugged)
                return;
            m_unplugged = true;
            for (Urb &urb : m_pending) {
                urb.status = -ESHUTDOWN;
                urb.done = true;
            }
        }
        umockdev_testbed_uevent(m_testbed, m_syspath, "remove");
        umockdev_testbed_remove_device(m_testbed, m_syspath);
    }

private:
    struct Urb {
        UMockdevIoctlData *urb = nullptr;
        UMockdevIoctlData *buffer = nullptr;
        bool in = false;
        bool done = false;
        int status = 0;
        int length = 0;
    };

    static gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
    {
        static_cast<EmulatedBoard *>(self)->handle(client);
        return TRUE;
    }

    void handle(UMockdevIoctlClient *client)
    {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
        std::lock_guard lock(m_mutex);
        m_requests.append(request);
        if (m_unplugged && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            GError *error = nullptr;
            UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
            if (caps) {
                std::memset(caps->data, 0, sizeof(uint32_t));
                umockdev_ioctl_data_unref(caps);
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLAIMINTERFACE:
            // As the kernel: neither while a driver holds the interface.
            umockdev_ioctl_client_complete(client, m_driverBound ? -1 : 0, m_driverBound ? EBUSY : 0);
            return;
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_CLEAR_HALT:
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        case USBDEVFS_DISCONNECT_CLAIM:
            // Detaches the kernel driver and claims the interface in one step.
            m_driverBound = false;
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        case USBDEVFS_SUBMITURB:
            submit(client, arg);
            return;
        case USBDEVFS_DISCARDURB: {
            const gulong address = *reinterpret_cast<gulong *>(arg->data);
            for (Urb &urb : m_pending) {
                if (urb.urb->client_addr == address && !urb.done) {
                    urb.status = -ENOENT;
                    urb.done = true;
                    umockdev_ioctl_client_complete(client, 0, 0);
                    return;
                }
            }
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            reap(client, arg);
            return;
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
        }
    }

    void submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
    {
        GError *error = nullptr;
        Urb urb;
        urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (!urb.urb) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        auto *request = reinterpret_cast<usbdevfs_urb *>(urb.urb->data);
        urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                                 size_t(request->buffer_length), &error);
        g_clear_error(&error);
        urb.in = request->endpoint & 0x80;
        if (!urb.in) {
            m_board->write(boardHandle(), QByteArray(reinterpret_cast<const char *>(urb.buffer->data),
                                                     request->buffer_length), 0);
            urb.length = request->buffer_length;
            urb.done = true;
        }
        m_pending.append(urb);
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    void reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
    {
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            Urb &urb = m_pending[i];
            if (!urb.done && urb.in) {
                QByteArray reply;
                const int capacity = reinterpret_cast<usbdevfs_urb *>(urb.urb->data)->buffer_length;
                if (m_board->read(boardHandle(), reply, capacity, 0) == SimUsbResult::Ok) {
                    std::memcpy(urb.buffer->data, reply.constData(), size_t(reply.size()));
                    urb.length = int(reply.size());
                    urb.done = true;
                }
            }
            if (!urb.done)
                continue;
            auto *request = reinterpret_cast<usbdevfs_urb *>(urb.urb->data);
            request->status = urb.status;
            request->actual_length = urb.status == 0 ? urb.length : 0;
            // The argument points to where the reaped URB's address goes.
            GError *error = nullptr;
            UMockdevIoctlData *slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), &error);
            g_clear_error(&error);
            if (!slot) {
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return;
            }
            umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
            umockdev_ioctl_client_complete(client, 0, 0);
            umockdev_ioctl_data_unref(slot);
            umockdev_ioctl_data_unref(urb.buffer);
            umockdev_ioctl_data_unref(urb.urb);
            m_pending.removeAt(i);
            return;
        }
        umockdev_ioctl_client_complete(client, -1, m_unplugged ? ENODEV : EAGAIN);
    }

    int boardHandle()
    {
        int address = 0;
        if (!m_boardHandle)
            m_board->open(m_board->deviceName(1), m_boardHandle, address);
        return m_boardHandle;
    }

    UMockdevTestbed *m_testbed;
    SimUsbBus *m_board;
    bool m_driverBound;
    QByteArray m_devnode;
    gchar *m_syspath = nullptr;
    UMockdevIoctlBase *m_handler = nullptr;
    bool m_attached = false;
    std::mutex m_mutex;
    QList<Urb> m_pending;
    QList<unsigned long> m_requests;
    bool m_unplugged = false;
    int m_boardHandle = 0;
};

} // namespace

class TestLibUsbBus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void scanFindsTargetsByVendorId();
    void opensAndExchangesFrames();
    void openConfiguresOnlyWhenNeeded_data();
    void openConfiguresOnlyWhenNeeded();
    void timeoutKeepsTheLinkOpen();
    void unpluggedBoardClosesTheLink();

private:
    bool roundTrip(UsbLink &link);

    UMockdevTestbed *m_testbed = nullptr;
    std::unique_ptr<SimUsbBus> m_board;
    std::unique_ptr<EmulatedBoard> m_target;
    std::unique_ptr<EmulatedBoard> m_other;
    std::unique_ptr<LibUsbBus> m_bus;
};

void TestLibUsbBus::initTestCase()
{
    // Without the preload library libusb would see the real bus.
    if (!qgetenv("LD_PRELOAD").contains("umockdev-preload"))
        QSKIP("needs umockdev-wrapper");
    ProtocolClock::setSpeedup(kSpeedup);
}

void TestLibUsbBus::init()
{
    m_testbed = umockdev_testbed_new();
    m_board = std::make_unique<SimUsbBus>();
    QString error;
    QVERIFY2(m_board->start(1, SimOptions(), &error), qPrintable(error));
    QTRY_VERIFY(m_board->deviceAttached(1));
    m_other = std::make_unique<EmulatedBoard>(m_testbed, "1-3", 6, 0x046D, nullptr);
    m_target = std::make_unique<EmulatedBoard>(m_testbed, "1-2", 5, UsbFrame::kTargetVendorId,
                                               m_board.get());
    QVERIFY(m_target->attached());
    m_bus = std::make_unique<LibUsbBus>();
    UsbBus::install(m_bus.get());
}

void TestLibUsbBus::cleanup()
{
    UsbBus::install(nullptr);
    m_bus.reset();
    m_target.reset();
    m_other.reset();
    m_board.reset();
    if (m_testbed)
        g_object_unref(m_testbed);
    m_testbed = nullptr;
}

bool TestLibUsbBus::roundTrip(UsbLink &link)
{
    ReceivedFrame frame;
    return link.sendReadRequest(0x02, kProbeAddress, 3, 1) == UsbFrame::kReadRequestBytes
        && link.receiveFrame(frame) && frame.value == kProbeValue && frame.tag == 3;
}

void TestLibUsbBus::scanFindsTargetsByVendorId()
{
    const QList<UsbDeviceEntry> devices = m_bus->devices();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(scanUsbTargets(*m_bus), QStringList{QStringLiteral("1-2")});
}

void TestLibUsbBus::opensAndExchangesFrames()
{
    UsbLink link;
    link.setDevice(QStringLiteral("1-3"));
    QVERIFY(!link.openDevice());  // no target behind that socket answers usbdevfs
    link.setDevice(QStringLiteral("1-2"));
    QVERIFY(link.openDevice());
    // Claimed with the kernel driver (if any) detached in the same step.
    QVERIFY(m_target->requests().contains(USBDEVFS_DISCONNECT_CLAIM));
    QVERIFY(roundTrip(link));
    link.close();
    QVERIFY(m_target->requests().contains(USBDEVFS_RELEASEINTERFACE));
}

void TestLibUsbBus::openConfiguresOnlyWhenNeeded_data()
{
    QTest::addColumn<int>("configuration");
    QTest::addColumn<bool>("driverBound");
    QTest::addColumn<bool>("configurationSet");
    QTest::newRow("already in configuration 1: left as it is") << 1 << false << false;
    QTest::newRow("not configured: configuration 1 set") << 0 << false << true;
    QTest::newRow("a kernel driver bound: detached for the claim") << 1 << true << false;
}

void TestLibUsbBus::openConfiguresOnlyWhenNeeded()
{
    QFETCH(int, configuration);
    QFETCH(bool, driverBound);
    m_target.reset();
    m_target = std::make_unique<EmulatedBoard>(m_testbed, "1-2", 7, UsbFrame::kTargetVendorId,
                                               m_board.get(), configuration, driverBound);
    QVERIFY(m_target->attached());
    UsbLink link;
    link.setDevice(QStringLiteral("1-2"));
    QVERIFY(link.openDevice());
    QTEST(m_target->requests().contains(USBDEVFS_SETCONFIGURATION), "configurationSet");
    QVERIFY(!m_target->driverBound());
    QVERIFY(roundTrip(link));
}

void TestLibUsbBus::timeoutKeepsTheLinkOpen()
{
    UsbLink link;
    link.setDevice(QStringLiteral("1-2"));
    QVERIFY(link.openDevice());
    ReceivedFrame frame;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!link.receiveFrame(frame));
    QVERIFY(timer.elapsed() >= ProtocolClock::realMs(UsbFrame::kTransferTimeoutMs));
    QVERIFY(m_target->requests().contains(USBDEVFS_DISCARDURB));
    QVERIFY(link.isOpen());
    QVERIFY(roundTrip(link));
}

void TestLibUsbBus::unpluggedBoardClosesTheLink()
{
    UsbLink link;
    link.setDevice(QStringLiteral("1-2"));
    QVERIFY(link.openDevice());
    QVERIFY(roundTrip(link));
    m_target->unplug();
    ReceivedFrame frame;
    QVERIFY(!link.receiveFrame(frame));
    QVERIFY(!link.isOpen());
    QCOMPARE(scanUsbTargets(*m_bus), QStringList());
}

QTEST_GUILESS_MAIN(TestLibUsbBus)
#include "tst_libusb_bus.moc"
