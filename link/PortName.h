// Turns the settings' port names ("COM1" ... "COM255") into the device the serial link
// opens. One function does it, so that the setup dialog's port scan and the link agree.
// On Linux an operator ties a port number to a device with a symlink
// <application dir>/cfg/ports/COMn (for example to a /dev/serial/by-path name); without
// one, COMn falls back to /dev/ttyUSB<n-1>. On Windows the COM name opens directly.
#pragma once

#include <QString>

namespace PortName {

inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 255;

// The port number of "COMn" (case-insensitive) when n lies in 1 ... 255, else -1.
int portNumber(const QString &comName);

// "COMn" for a port number.
QString comName(int portNumber);

// The Windows device name: "COM9" as it is, "\\.\COM10" (the device namespace) from 10 on.
QString windowsDeviceName(int portNumber);

// The process-wide application directory used by the serial links; set once at start-up
// (until then, the executable's folder).
void setAppDir(const QString &appDir);
QString appDir();

// In-process targets (simulated ports started inside the tool) replace the resolution of
// one port number. An empty path removes the override.
void setOverride(int portNumber, const QString &devicePath);
void clearOverrides();

} // namespace PortName

// The device path for a settings port name, or an empty string when the name is not
// COM1 ... COM255. An override of the port number wins over everything else.
QString resolveComPort(const QString &appDir, const QString &comName);
