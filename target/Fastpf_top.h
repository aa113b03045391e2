// The target object of a serial download thread: one serial link to one target, the
// working copy of the job image and the job parameters. It composes the serial link and
// its access transactions with the procedures, the flash programmer protocol and the data
// operations that every link kind shares.
#pragma once

#include "link/SerialLink.h"
#include "target/SerialAccess.h"
#include "target/TargetDevice.h"

#include <QObject>
#include <atomic>

class Fastpf_top : public QObject, public TargetDevice {
    Q_OBJECT

public:
    static constexpr int kWaitTargetTimeoutMs = 1000;
    static constexpr int kProbeTimeoutMs = 1000;
    // Lets the port and the target's line driver settle before the port is opened again.
    static constexpr int kCloseSettleMs = 1000;

    explicit Fastpf_top(QObject *parent = nullptr);
    ~Fastpf_top() override;

    bool initLink(int portNumber, uint32_t baudRate, int flowMode);
    bool openLink();
    void closeLink();
    // The one operation called from the user interface thread.
    void abortLink();

    // True when a target answers the probe. A request that cannot be written means the
    // port is gone: portLost() then reports it until clearPortLost().
    bool probeTarget();
    bool waitTargetEvent();
    bool lockCpu();
    bool enterHostMode();

    // Loads the programmer of the working copy into target RAM and starts it.
    bool loadProgrammer();
    // Programs, verifies and finishes the working copy: 0, or the negative result of the
    // programmer protocol (FlashProgrammer::Result).
    int program();
    int programFlash();

    bool portLost() const { return m_portLost.load(); }
    void clearPortLost() { m_portLost = false; }

    SerialLink &link() { return m_link; }

signals:
    void setProgressValue(int newValue);

protected:
    TargetAccess &access() override { return m_access; }

private:
    std::atomic<bool> m_portLost{false};
    SerialLink m_link;
    SerialAccess m_access;
};
