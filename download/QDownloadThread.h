// The face of a serial port row: the port worker with a serial target object. It opens
// the port, finds a target by its ready event or the presence probe, takes it over with
// the CPU lock and host mode, checks its RF calibration when asked, and serves one device
// after another until the port is stopped or lost.
#pragma once

#include "download/QDownloadWorker.h"
#include "target/Fastpf_top.h"

class QDownloadThread : public QDownloadWorker {
    Q_OBJECT
public:
    explicit QDownloadThread(DownloadContext &context, QObject *parent = nullptr);
    ~QDownloadThread() override;

    Fastpf_top &target() { return m_target; }

protected:
    TargetDevice &device() override { return m_target; }
    PortLink &link() override { return m_target; }
    void prepareLink() override;
    const FaceTexts &texts() const override;
    int deviceFailurePauseMs() const override;
    void beginWork() override;
    Step connectLink() override;
    bool servesOneDevice() const override { return false; }
    bool holdsPortUntilEnd() const override { return false; }
    Step attachTarget() override;
    Step takeControl() override;
    Step checkDevice() override;
    QString programmerPath() const override { return settings().hostRamrunPath; }
    QString modeName() const override;
    QString portName() override;
    int deviceRetries() override { return m_target.retries(); }

private:
    // How long a row shows a device failure before the port is opened again.
    static constexpr int kDeviceFailurePauseMs = 3000;
    // Link parameters of the port entry: the port number of "COMn", and the baud text.
    bool linkParameters(int &portNumber, uint32_t &baudRate) const;

    Fastpf_top m_target;
};
