// libusb-1.0 behind the bus seam.
#include "link/LibUsbBus.h"

#include <libusb.h>

#include <array>

namespace {

// USB allows at most seven tiers of hubs below the root port.
constexpr int kMaxPortDepth = 7;

UsbStatus statusOf(int result)
{
    switch (result) {
    case LIBUSB_SUCCESS:
        return UsbStatus::Ok;
    case LIBUSB_ERROR_TIMEOUT:
        return UsbStatus::Timeout;
    case LIBUSB_ERROR_NO_DEVICE:
        return UsbStatus::NoDevice;
    default:
        return UsbStatus::Error;
    }
}

QString deviceName(libusb_device *device)
{
    std::array<uint8_t, kMaxPortDepth> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), int(ports.size()));
    QString name = QString::number(libusb_get_bus_number(device)) + QLatin1Char('-');
    if (depth <= 0)
        return name + QLatin1Char('0');  // a root hub
    for (int i = 0; i < depth; ++i) {
        if (i > 0)
            name += QLatin1Char('.');
        name += QString::number(ports[size_t(i)]);
    }
    return name;
}

class LibUsbHandle : public UsbHandle {
public:
    LibUsbHandle(libusb_device_handle *handle, int interfaceNumber, int address)
        : UsbHandle(address)
        , m_handle(handle)
        , m_interface(interfaceNumber)
    {
    }

    ~LibUsbHandle() override
    {
        libusb_release_interface(m_handle, m_interface);
        libusb_close(m_handle);
    }

    UsbStatus bulkWrite(uint8_t endpoint, const uint8_t *data, int n, int timeoutMs,
                        int &transferred) override
    {
        transferred = 0;
        return statusOf(libusb_bulk_transfer(m_handle, endpoint, const_cast<uint8_t *>(data), n,
                                             &transferred, unsigned(timeoutMs)));
    }

    UsbStatus bulkRead(uint8_t endpoint, uint8_t *data, int capacity, int timeoutMs,
                       int &transferred) override
    {
        transferred = 0;
        return statusOf(libusb_bulk_transfer(m_handle, endpoint, data, capacity, &transferred,
                                             unsigned(timeoutMs)));
    }

private:
    libusb_device_handle *m_handle;
    int m_interface;
};

} // namespace

LibUsbBus::LibUsbBus()
{
    if (const int result = libusb_init(&m_context); result != LIBUSB_SUCCESS) {
        m_context = nullptr;
        m_initError = QString::fromUtf8(libusb_strerror(result));
    }
}

LibUsbBus::~LibUsbBus()
{
    if (m_context)
        libusb_exit(m_context);
}

QList<UsbDeviceEntry> LibUsbBus::devices()
{
    QList<UsbDeviceEntry> entries;
    if (!m_context) {
        const std::lock_guard lock(m_readErrorMutex);
        m_readError = m_initError;
        return entries;
    }
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    {
        const std::lock_guard lock(m_readErrorMutex);
        m_readError = count < 0 ? QString::fromUtf8(libusb_strerror(int(count))) : QString();
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS)
            continue;
        entries.append({deviceName(list[i]), descriptor.idVendor, descriptor.idProduct,
                        libusb_get_device_address(list[i])});
    }
    if (list)
        libusb_free_device_list(list, 1);
    return entries;
}

QString LibUsbBus::readError() const
{
    const std::lock_guard lock(m_readErrorMutex);
    return m_readError;
}

std::unique_ptr<UsbHandle> LibUsbBus::open(const QString &name, int configuration,
                                           int interfaceNumber)
{
    if (!m_context)
        return nullptr;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    libusb_device_handle *handle = nullptr;
    int address = 0;
    for (ssize_t i = 0; i < count && !handle; ++i) {
        if (deviceName(list[i]) != name)
            continue;
        address = libusb_get_device_address(list[i]);
        if (libusb_open(list[i], &handle) != LIBUSB_SUCCESS)
            handle = nullptr;
    }
    if (list)
        libusb_free_device_list(list, 1);
    if (!handle)
        return nullptr;
    // A driver the kernel bound to the interface (a board that looks like a modem, say)
    // is detached on claim and bound again on release. Setting the configuration a
    // device is already in would reset it lightly, and fails while a kernel driver holds
    // an interface: it is set only when it differs.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    int current = -1;
    const bool configured = libusb_get_configuration(handle, &current) == LIBUSB_SUCCESS
                            && (current == configuration
                                || libusb_set_configuration(handle, configuration) == LIBUSB_SUCCESS);
    if (!configured || libusb_claim_interface(handle, interfaceNumber) != LIBUSB_SUCCESS) {
        libusb_close(handle);
        return nullptr;
    }
    return std::make_unique<LibUsbHandle>(handle, interfaceNumber, address);
}
