// The target object of a serial download thread: one serial link to one target, the
// working copy of the job image and the job parameters. It composes the serial link and
// its access transactions with the procedures, the flash programmer protocol and the data
// operations that every link kind shares, and offers the port worker's link operations.
#pragma once

#include "link/SerialLink.h"
#include "target/SerialAccess.h"
#include "target/PortLink.h"
#include "target/TargetDevice.h"

#include <QObject>
#include <atomic>
#include <optional>

class Fastpf_top : public QObject, public TargetDevice, public PortLink {
    Q_OBJECT

public:
    static constexpr int kWaitTargetTimeoutMs = 1000;
    static constexpr int kProbeTimeoutMs = 1000;
    // Lets the port and the target's line driver settle before the port is opened again.
    static constexpr int kCloseSettleMs = 1000;
    // Times one step's sequence is started again from its safe point for one device.
    static constexpr int kRestartLimit = 3;

    explicit Fastpf_top(QObject *parent = nullptr);
    ~Fastpf_top() override;

    bool initLink(int portNumber, uint32_t baudRate, int flowMode);
    bool openLink() override;
    // Lets the line settle (kCloseSettleMs) after closing.
    void closeLink() override;
    void abortLink() override;

    // True when a target answers the probe. A request that cannot be written means the
    // port is gone: portLost() then reports it until clearPortLost().
    bool probeTarget() override;
    bool waitTargetEvent();
    // The CPU lock starts a new device: the boot mode word is read afresh by the next
    // host mode entry.
    bool lockCpu();
    // The lock and the entry write fixed values that only the host mode event confirms: a
    // missing event starts both again from the lock, while the budget allows.
    bool enterHostMode();

    // Loads the programmer of the working copy into target RAM and starts it. It has been
    // given no command yet, so a start that did not come up is done again, while the
    // budget allows.
    bool loadProgrammer() override;
    // Programs, verifies and finishes the working copy: 0, or the negative result of the
    // programmer protocol (FlashProgrammer::Result). A chunk that fails verify is written
    // again within the run; a run that lost a command starts again from a freshly started
    // programmer with the same working copy (the image built for this device), while the
    // budget allows; verify judges every run.
    int program();
    // The serial run writes every block and leaves the RF check to the host, before it.
    int program(bool, bool) override { return program(); }
    int programFlash();

    bool portLost() const override { return m_portLost.load(); }
    void clearPortLost() { m_portLost = false; }

    SerialLink &link() { return m_link; }

signals:
    void setProgressValue(int newValue);

protected:
    ResendingAccess &access() override { return m_access; }

private:
    // Sends the programmer and starts it once.
    bool startProgrammer();

    std::atomic<bool> m_portLost{false};
    SerialLink m_link;
    SerialAccess m_serial;
    ResendingAccess m_access;
    // The boot mode word as the device had it before host mode entry changed it, kept
    // across the entry's repeats so that the word restored is the device's own.
    std::optional<uint32_t> m_savedBootMode;
};
