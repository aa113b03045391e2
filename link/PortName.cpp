// COMn names to devices: overrides, cfg/ports links and the platform fallback.
#include "link/PortName.h"

#include "link/SerialLinkPlatform.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

struct PortNameState {
    QMutex mutex;
    QString appDir;
    QHash<int, QString> overrides;
};

PortNameState &state()
{
    static PortNameState s;
    return s;
}

} // namespace

namespace PortName {

int portNumber(const QString &comName)
{
    static const QRegularExpression pattern(QStringLiteral("^COM([0-9]{1,3})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(comName.trimmed());
    if (!match.hasMatch())
        return -1;
    const int n = match.captured(1).toInt();
    return (n >= kFirstPort && n <= kLastPort) ? n : -1;
}

QString comName(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

QString windowsDeviceName(int portNumber)
{
    // Names from COM10 on exist only in the device namespace.
    return portNumber >= 10 ? QStringLiteral("\\\\.\\COM%1").arg(portNumber) : comName(portNumber);
}

void setAppDir(const QString &appDir)
{
    QMutexLocker lock(&state().mutex);
    state().appDir = appDir;
}

QString appDir()
{
    {
        QMutexLocker lock(&state().mutex);
        if (!state().appDir.isEmpty())
            return state().appDir;
    }
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

void setOverride(int portNumber, const QString &devicePath)
{
    QMutexLocker lock(&state().mutex);
    if (devicePath.isEmpty())
        state().overrides.remove(portNumber);
    else
        state().overrides.insert(portNumber, devicePath);
}

void clearOverrides()
{
    QMutexLocker lock(&state().mutex);
    state().overrides.clear();
}

} // namespace PortName

QString resolveComPort(const QString &appDir, const QString &comName)
{
    const int n = PortName::portNumber(comName);
    if (n < 0)
        return {};
    {
        QMutexLocker lock(&state().mutex);
        const auto it = state().overrides.constFind(n);
        if (it != state().overrides.constEnd())
            return *it;
    }
    return platformPortDevice(appDir, n);
}
