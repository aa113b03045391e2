// Simulated USB boards behind the bus seam.
#include "app/SimulatedUsbBus.h"

namespace {

UsbStatus statusOf(SimUsbResult result)
{
    switch (result) {
    case SimUsbResult::Ok:
        return UsbStatus::Ok;
    case SimUsbResult::Timeout:
        return UsbStatus::Timeout;
    case SimUsbResult::NoDevice:
        return UsbStatus::NoDevice;
    case SimUsbResult::Busy:
    case SimUsbResult::Overflow:
    case SimUsbResult::Error:
        break;
    }
    return UsbStatus::Error;
}

class SimulatedHandle : public UsbHandle {
public:
    SimulatedHandle(SimUsbBus &bus, int handle, int address)
        : UsbHandle(address)
        , m_bus(bus)
        , m_handle(handle)
    {
    }
    ~SimulatedHandle() override { m_bus.close(m_handle); }

    UsbStatus bulkWrite(uint8_t, const uint8_t *data, int n, int timeoutMs,
                        int &transferred) override
    {
        const UsbStatus status = statusOf(
            m_bus.write(m_handle, QByteArray(reinterpret_cast<const char *>(data), n), timeoutMs));
        transferred = status == UsbStatus::Ok ? n : 0;
        return status;
    }

    UsbStatus bulkRead(uint8_t, uint8_t *data, int capacity, int timeoutMs,
                       int &transferred) override
    {
        QByteArray reply;
        const UsbStatus status = statusOf(m_bus.read(m_handle, reply, capacity, timeoutMs));
        transferred = status == UsbStatus::Ok ? int(reply.size()) : 0;
        std::copy(reply.cbegin(), reply.cbegin() + transferred, data);
        return status;
    }

private:
    SimUsbBus &m_bus;
    int m_handle;
};

} // namespace

SimulatedUsbBus::SimulatedUsbBus(SimUsbBus &bus)
    : m_bus(bus)
{
}

QList<UsbDeviceEntry> SimulatedUsbBus::devices()
{
    QList<UsbDeviceEntry> entries;
    for (const SimUsbDevice &device : m_bus.devices())
        entries.append({device.name, device.vendorId, device.productId, device.address});
    return entries;
}

std::unique_ptr<UsbHandle> SimulatedUsbBus::open(const QString &name, int, int)
{
    int handle = 0;
    int address = 0;
    if (m_bus.open(name, handle, address) != SimUsbResult::Ok)
        return nullptr;
    return std::make_unique<SimulatedHandle>(m_bus, handle, address);
}

ScopedSimulatedUsbBus::ScopedSimulatedUsbBus(SimUsbBus &bus)
    : m_bus(bus)
{
    UsbBus::install(&m_bus);
}

ScopedSimulatedUsbBus::~ScopedSimulatedUsbBus()
{
    UsbBus::install(nullptr);
}
