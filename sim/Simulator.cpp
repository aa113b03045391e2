// The set of simulated ports.
#include "sim/Simulator.h"

#include "sim/SimPort.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

bool simValidateOptions(int count, const SimOptions &options, SimFaultPlan &plan, QString *error)
{
    if (!findSimChipFamily(options.family)) {
        *error = QStringLiteral("unknown chip family \"%1\"").arg(options.family);
        return false;
    }
    const SimFlashType *flash = findSimFlashType(options.flashType);
    if (!flash) {
        *error = QStringLiteral("unknown flash type \"%1\"").arg(options.flashType);
        return false;
    }
    if (count < 1 || options.baud <= 0 || options.bufferSize < 4 || options.bufferSize % 4
        || options.calibOffset + kSimCalibAreaSize > flash->sizeBytes) {
        *error = QStringLiteral("bad simulator options");
        return false;
    }
    return plan.parse(options.faults, error);
}

SimDeviceSummary simSummarize(const SimDevice &device, int index)
{
    SimDeviceSummary s;
    s.index = index;
    s.uid = device.uid();
    s.finished = device.finished();
    s.verifyFailed = device.verifyFailed();
    s.commands = int(device.mailboxLog().size());
    return s;
}

Simulator::Simulator() = default;

Simulator::~Simulator()
{
    stop();
}

bool Simulator::start(int count, const SimOptions &options, QString *error)
{
    stop();
    m_ports.clear();
    SimFaultPlan plan;
    if (!simValidateOptions(count, options, plan, error))
        return false;
    for (int i = 1; i <= count; ++i) {
        auto port = std::make_unique<SimPort>(i, options, plan);
        if (!port->open(error)) {
            m_ports.clear();
            return false;
        }
        m_ports.push_back(std::move(port));
    }
    for (auto &p : m_ports)
        p->start();
    return true;
}

void Simulator::stop()
{
    for (auto &p : m_ports)
        p->stop();
}

int Simulator::portCount() const { return int(m_ports.size()); }

QString Simulator::devicePath(int port) const
{
    return port >= 1 && port <= portCount() ? m_ports[port - 1]->devicePath() : QString();
}

bool Simulator::withDevice(int port, const std::function<void(SimDevice &)> &fn)
{
    return port >= 1 && port <= portCount() && m_ports[port - 1]->withDevice(fn);
}

bool Simulator::deviceAttached(int port) const
{
    return port >= 1 && port <= portCount() && m_ports[port - 1]->deviceAttached();
}

QList<SimDeviceSummary> Simulator::history(int port) const
{
    return port >= 1 && port <= portCount() ? m_ports[port - 1]->history() : QList<SimDeviceSummary>();
}

bool Simulator::portVanished(int port) const
{
    return port >= 1 && port <= portCount() && m_ports[port - 1]->vanished();
}

bool Simulator::dump(const QString &dir, QString *error)
{
    bool ok = true;
    for (int i = 1; i <= portCount(); ++i) {
        const QString portDir = QStringLiteral("%1/COM%2").arg(dir).arg(i);
        withDevice(i, [&](SimDevice &d) { ok = simDumpDevice(d, portDir, error) && ok; });
        if (!simWriteHistory(history(i), portDir, error))
            return false;
    }
    return ok;
}

bool simWriteHistory(const QList<SimDeviceSummary> &history, const QString &dir, QString *error)
{
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    QFile f(dir + QStringLiteral("/history.txt"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("cannot write %1").arg(f.fileName());
        return false;
    }
    QTextStream out(&f);
    for (const SimDeviceSummary &s : history)
        out << "board " << s.index << " uid 0x" << Qt::hex << s.uid << Qt::dec << (s.finished ? " finished" : " not finished")
            << (s.verifyFailed ? ", verify failed" : "") << ", " << s.commands << " commands\n";
    return true;
}

bool simDumpDevice(const SimDevice &device, const QString &dir, QString *error)
{
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    // Each file appears only whole: a test waits for a dump file and reads it at once.
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QSaveFile f(dir + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
            *error = QStringLiteral("cannot write %1").arg(f.fileName());
            return false;
        }
        return true;
    };
    // The tool reaches 16 MiB of flash; beyond that nothing changes.
    const uint32_t addressable = std::min<uint32_t>(device.flash().size(), 0x01000000);
    QString log;
    for (const SimMailboxCommand &c : device.mailboxLog())
        log += QStringLiteral("mailbox %1 command %2 offset 0x%3 buffer 0x%4 size %5 %6%7\n")
                   .arg(c.mailbox)
                   .arg(c.command)
                   .arg(c.offset, 6, 16, QLatin1Char('0'))
                   .arg(c.buffer, 8, 16, QLatin1Char('0'))
                   .arg(c.size)
                   .arg(c.completed ? QStringLiteral("done") : QStringLiteral("open"))
                   .arg(c.note.isEmpty() ? QString() : QStringLiteral(" (") + c.note + QLatin1Char(')'));
    return write(QStringLiteral("flash.bin"), device.flash().read(0, addressable))
        && write(QStringLiteral("mailbox.log"), log.toUtf8())
        && write(QStringLiteral("registers.txt"), device.describe().toUtf8());
}
