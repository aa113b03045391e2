// The worker behind one serial port row: opens the port, waits for a target, takes it
// through the whole download sequence, reports each stage to the row, waits for the
// target to be removed and then for the next one, until the port is stopped or lost.
#pragma once

#include "download/QDownloadWorker.h"
#include "target/Fastpf_top.h"

class QDownloadThread : public QDownloadWorker {
    Q_OBJECT
public:
    explicit QDownloadThread(DownloadContext &context, QObject *parent = nullptr);
    ~QDownloadThread() override;

    // Refreshes the target's parameters and link settings from the settings and the job's
    // flash layout. Only while the port is not running.
    void prepare();

    Fastpf_top &target() { return m_target; }

protected:
    void workLoop() override;
    void abortTarget() override;
    std::atomic<bool> &runningFlag() override;
    std::atomic<bool> &stopFlag() override;
    QString modeName() const override;
    QString portName() override;
    int deviceRetries() override { return m_target.retries(); }

private:
    // Link parameters of the port entry: "COMn" without "COM", and the baud text.
    bool linkParameters(int &portNumber, uint32_t &baudRate) const;
    Step connectPort();
    Step serveDevice();
    Step waitForTarget();
    Step takeControl();
    Step loadProgrammer();
    Step checkRfCalibration();
    Step buildDeviceImage();
    Step waitForRemoval();
    // Returns true when the port should be connected again.
    bool failDevice(const Step &failure);
    void failPort(const Step &failure);
    void endWork();

    Fastpf_top m_target;
};
