// The target object of a USB download thread: the twin of Fastpf_top with a USB link in
// place of the serial one. The shared procedures, programmer pieces and data operations
// come from the same code; what differs is here: no CPU lock, a boot preparation during
// which the target restarts its USB interface and is found again on the bus, and a
// programming run that awaits every command and may have the RF calibration checked.
#pragma once

#include "link/UsbLink.h"
#include "target/PortLink.h"
#include "target/TargetDevice.h"
#include "target/UsbAccess.h"

#include <QObject>

class Fastpf_usb : public QObject, public TargetDevice, public PortLink {
    Q_OBJECT

public:
    // Fixed target addresses of the USB boot code.
    static constexpr uint32_t kBootInfoPointerAddress = 0x81E00FFC;
    static constexpr uint32_t kMonitorStateOffset = 24;
    // The monitor state word when the USB host monitor already runs.
    static constexpr uint32_t kMonitorRunning = 1;
    static constexpr uint8_t kCommandUsbRestart = 0xEE;
    static constexpr uint32_t kBootRecordEnableBit = 1u << 22;
    // The target is off the bus this long after the restart command before it is looked for.
    static constexpr int kRestartSettleMs = 2000;
    // And lets its new interface settle this long once it is found.
    static constexpr int kReattachedSettleMs = 1000;

    explicit Fastpf_usb(QObject *parent = nullptr);
    ~Fastpf_usb() override;

    bool setDevice(const QString &name);
    // Opens the board setDevice() named.
    bool openLink() override;
    void closeLink() override;
    // Closes the link without waiting for a transfer in flight, which then ends the
    // device's exchange.
    void abortLink() override;

    // True when a target answers the probe with a presence value; all ones does not count.
    bool probeTarget() override;
    // Boot preparation (host mode included), programmer transfer and start.
    bool loadProgrammer() override;
    // Without firmware mode the start of the flash is left alone; with `rfCrcCheck` the
    // programmer checks the RF calibration after finishing.
    int program(bool firmwareMode, bool rfCrcCheck) override;

    UsbLink &link() { return m_link; }

signals:
    void setProgressValue(int newValue);

protected:
    ResendingAccess &access() override { return m_access; }

private:
    bool prepareBoot();
    // Sends the programmer and starts it once (the boot is prepared already).
    bool startProgrammer();

    UsbLink m_link;
    UsbAccess m_usb;
    ResendingAccess m_access;
};
