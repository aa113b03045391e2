// The seam between the USB link and the bus it runs on: list the devices, open one (with
// its configuration selected and interface claimed), bulk transfers, release and close.
// Two implementations: libusb-1.0 for real boards, and a simulated bus for tests and
// demonstrations. The link and everything above it see only this interface.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>

// How a transfer or an open ended. A timeout is distinct because it leaves the device
// usable; every other error means the handle is no good any more.
enum class UsbStatus { Ok, Timeout, NoDevice, Error };

struct UsbDeviceEntry {
    // Bus number and port path, "1-2.4": unique on the bus at any moment and the socket
    // an operator can see. A device that enumerates anew keeps its name.
    QString name;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // The device address on its bus: a device that enumerates anew gets another one, so
    // name and address together tell one instance of a board from the next.
    int address = 0;
};

// One open device with its interface claimed. Destroying it releases the interface and
// closes the device. Used by one thread at a time per direction; only cancel() may come
// from any thread.
class UsbHandle {
public:
    explicit UsbHandle(int address = 0) : m_address(address) {}
    virtual ~UsbHandle() = default;
    // The address of the instance this handle opened.
    int address() const { return m_address; }
    // Ends a transfer in flight early where the bus can (it fails); the handle is no good
    // afterwards. Buses whose transfers always end within their timeout need nothing.
    virtual void cancel() {}
    // Writes `n` bytes as one bulk transfer; `transferred` says how many went out.
    virtual UsbStatus bulkWrite(uint8_t endpoint, const uint8_t *data, int n, int timeoutMs,
                                int &transferred) = 0;
    // Reads one bulk transfer of at most `capacity` bytes.
    virtual UsbStatus bulkRead(uint8_t endpoint, uint8_t *data, int capacity, int timeoutMs,
                               int &transferred) = 0;

private:
    const int m_address;
};

class UsbBus {
public:
    virtual ~UsbBus() = default;
    // A fresh list of the devices on the bus, in bus order.
    virtual QList<UsbDeviceEntry> devices() = 0;
    // Opens the device now bearing `name`, selects the configuration and claims the
    // interface; null when any of that fails (nothing is left open), among others while
    // another handle holds the device's interface.
    virtual std::unique_ptr<UsbHandle> open(const QString &name, int configuration,
                                            int interfaceNumber) = 0;
    // Why the last devices() could not read the bus, as the system said it; empty when it
    // could (an empty list then means no device).
    virtual QString readError() const { return {}; }

    // The bus of this process: libusb unless another was installed (simulated boards).
    static UsbBus &instance();
    // Installs `bus` as the process bus (null: back to libusb). The caller keeps it alive
    // while any link may use it; set it before any port starts.
    static void install(UsbBus *bus);
};
