// The face of a USB row: the port worker with a USB target object, one device per start.
// It opens the board the bus scan put into its slot, takes it through the device
// sequence, waits until it is removed, then empties its slot and ends; the next device
// needs the next "Start all".
#pragma once

#include "download/QDownloadWorker.h"
#include "target/Fastpf_usb.h"

class QDownloadUsbThread : public QDownloadWorker {
    Q_OBJECT
public:
    explicit QDownloadUsbThread(DownloadContext &context, QObject *parent = nullptr);
    ~QDownloadUsbThread() override;

    Fastpf_usb &target() { return m_target; }

protected:
    TargetDevice &device() override { return m_target; }
    PortLink &link() override { return m_target; }
    void prepareLink() override;
    const FaceTexts &texts() const override;
    int deviceFailurePauseMs() const override;
    void beginWork() override;
    Step connectLink() override { return Step::ok(); }
    bool servesOneDevice() const override { return true; }
    bool holdsPortUntilEnd() const override { return true; }
    void releasePort() override;
    Step attachTarget() override;
    Step takeControl() override;
    QString programmerPath() const override { return settings().usbRamrunPath; }
    QString modeName() const override;
    QString portName() override;
    int deviceRetries() override { return m_target.retries(); }

private:
    // How long a row shows a failure before it closes.
    static constexpr int kDeviceFailurePauseMs = 2000;
    UsbPortSlot &slot();

    Fastpf_usb m_target;
};
