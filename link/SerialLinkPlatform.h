// What the serial link does its own way on each platform: line settings QSerialPort does
// not offer, set on its open handle through the platform's own interface, and the device a
// port number names. One source file per platform, chosen by the build.
#pragma once

#include <QString>

class QSerialPort;

// The device of port `portNumber` (1 ... 255) when no override names one: on Windows the
// COM device itself; elsewhere the <appDir>/cfg/ports/COMn link when there is one, else
// /dev/ttyUSB<n-1>.
QString platformPortDevice(const QString &appDir, int portNumber);

// In XON/XOFF mode: the flow control characters are XON 0x11 and XOFF 0x13 whatever the
// port held before, and output held by XOFF resumes at XON alone (a reply or an event
// from the target must not release it). False when the settings cannot be made.
bool applyXonXoffCharacters(QSerialPort &port);

// Output held by an XOFF goes on as if the XON had come: the target's XON may have been
// lost on the line. False when the port refuses.
bool resumeHeldOutput(QSerialPort &port);
