// The simulator's virtual USB bus behind the link's bus seam, for `--simulate-usb`, the
// tests and the benchmarks. The simulator shares no code with the host side; this is the
// one place where the two meet.
#pragma once

#include "link/UsbBus.h"
#include "sim/SimUsbBus.h"

class SimulatedUsbBus : public UsbBus {
public:
    explicit SimulatedUsbBus(SimUsbBus &bus);

    QList<UsbDeviceEntry> devices() override;
    std::unique_ptr<UsbHandle> open(const QString &name, int configuration,
                                    int interfaceNumber) override;

    SimUsbBus &simulator() { return m_bus; }

private:
    SimUsbBus &m_bus;
};

// Installs a simulated bus as the process bus for its lifetime.
class ScopedSimulatedUsbBus {
public:
    explicit ScopedSimulatedUsbBus(SimUsbBus &bus);
    ~ScopedSimulatedUsbBus();
    ScopedSimulatedUsbBus(const ScopedSimulatedUsbBus &) = delete;
    ScopedSimulatedUsbBus &operator=(const ScopedSimulatedUsbBus &) = delete;

private:
    SimulatedUsbBus m_bus;
};
