// Finds the serial ports the setup dialog's port chooser offers.
#pragma once

#include <QList>
#include <QString>

// The numbers n of 1 ... 254 whose port name "COMn" resolves to an existing device, in
// ascending order.
QList<int> scanComPorts(const QString &appDir);
