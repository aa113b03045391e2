// The usbdevfs emulation of one board.
//
// GLib first: its headers use names that Qt's keywords would take.
#include <umockdev.h>

#include "tests/link/EmulatedUsbBoard.h"

#include "sim/SimUsbBus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

namespace {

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

} // namespace

EmulatedUsbTestbed::EmulatedUsbTestbed()
    : m_testbed(umockdev_testbed_new())
{
}

EmulatedUsbTestbed::~EmulatedUsbTestbed()
{
    g_object_unref(m_testbed);
}

EmulatedUsbBoard::EmulatedUsbBoard(UMockdevTestbed *testbed, int devnum, uint16_t vendorId,
                                   SimUsbBus *board, int configuration, bool driverBound)
    : m_testbed(testbed)
    , m_board(board)
    , m_devnum(devnum)
    , m_vendorId(vendorId)
    , m_configuration(configuration)
    , m_driverBound(driverBound)
    , m_devnode(QStringLiteral("/dev/bus/usb/001/%1").arg(devnum, 3, 10, QLatin1Char('0')).toLatin1())
{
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
}

void EmulatedUsbBoard::plug(const char *name, const QString &boardName, int boardAddress)
{
    {
        std::lock_guard lock(m_mutex);
        m_boardName = boardName;
        m_boardAddress = boardAddress;
    }
    const QByteArray devnumText = QByteArray::number(m_devnum);
    // A character device of the usb_device major gets its node under /dev.
    const QByteArray devNumbers = "189:" + QByteArray::number(m_devnum - 1);
    const QByteArray descriptorBytes = descriptors(m_vendorId);
    const QByteArray configurationText = QByteArray::number(m_configuration);
    m_syspath = umockdev_testbed_add_device(
        m_testbed, "usb", name, nullptr,
        "busnum", "1", "devnum", devnumText.constData(), "speed", "12",
        "bConfigurationValue", configurationText.constData(), "dev", devNumbers.constData(), nullptr,
        "DEVNAME", m_devnode.constData(), "DEVTYPE", "usb_device", "BUSNUM", "001",
        "DEVNUM", devnumText.rightJustified(3, '0').constData(), nullptr);
    umockdev_testbed_set_attribute_binary(m_testbed, m_syspath, "descriptors",
                                          reinterpret_cast<guint8 *>(const_cast<char *>(descriptorBytes.constData())),
                                          int(descriptorBytes.size()));
    umockdev_testbed_uevent(m_testbed, m_syspath, "add");
}

EmulatedUsbBoard::~EmulatedUsbBoard()
{
    unplug();
    if (m_handler)
        g_object_unref(m_handler);
    g_free(m_syspath);
    if (m_boardHandle > 0)
        m_board->close(m_boardHandle);
}

bool EmulatedUsbBoard::driverBound()
{
    std::lock_guard lock(m_mutex);
    return m_driverBound;
}

QList<unsigned long> EmulatedUsbBoard::requests()
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void EmulatedUsbBoard::unplug()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_unplugged || !m_syspath)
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

int EmulatedUsbBoard::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    static_cast<EmulatedUsbBoard *>(self)->handle(client);
    return TRUE;
}

void EmulatedUsbBoard::handle(UMockdevIoctlClient *client)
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

void EmulatedUsbBoard::submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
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
        if (m_board->write(boardHandle(), QByteArray(reinterpret_cast<const char *>(urb.buffer->data),
                                                     request->buffer_length), 0)
            != SimUsbResult::Ok) {
            umockdev_ioctl_data_unref(urb.buffer);
            umockdev_ioctl_data_unref(urb.urb);
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        urb.length = request->buffer_length;
        urb.done = true;
    }
    m_pending.append(urb);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedUsbBoard::reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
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

int EmulatedUsbBoard::boardHandle()
{
    if (m_boardHandle)
        return m_boardHandle;
    int address = 0;
    if (m_board->open(m_boardName, m_boardHandle, address) == SimUsbResult::Ok && m_boardAddress
        && address != m_boardAddress) {
        // Another instance of the board: this device is gone.
        m_board->close(m_boardHandle);
        m_boardHandle = 0;
    }
    return m_boardHandle;
}
