// The worker behind one USB row: one device per start. It opens the target the bus scan
// put into its slot, takes it through the same device sequence as a serial port (with
// the USB target object), waits until it is removed, then empties its slot and ends;
// the next device needs the next "Start all".
#pragma once

#include "download/QDownloadWorker.h"
#include "target/Fastpf_usb.h"

class QDownloadUsbThread : public QDownloadWorker {
    Q_OBJECT
public:
    explicit QDownloadUsbThread(DownloadContext &context, QObject *parent = nullptr);
    ~QDownloadUsbThread() override;

    // Refreshes the target's parameters and device from the settings and the slot. Only
    // while the port is not running.
    void prepare();

    Fastpf_usb &target() { return m_target; }

protected:
    void workLoop() override;
    void abortTarget() override;
    std::atomic<bool> &runningFlag() override;
    std::atomic<bool> &stopFlag() override;
    QString modeName() const override;
    QString portName() override;
    int deviceRetries() override { return m_target.retries(); }

private:
    UsbPortSlot &slot();
    Step serveDevice();
    Step openTarget();
    Step identify();
    Step loadProgrammer();
    Step buildDeviceImage(bool &firmwareMode);
    Step waitForRemoval();
    void failDevice(const Step &failure);
    void endWork();

    Fastpf_usb m_target;
};
