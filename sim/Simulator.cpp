// The set of simulated ports.
#include "sim/Simulator.h"

#include "sim/SimDumpWriter.h"
#include "sim/SimPort.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <optional>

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

Simulator::Simulator() : m_dumps(std::make_unique<SimDumpWriter>()) {}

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
        auto port = std::make_unique<SimPort>(i, options, plan, *m_dumps);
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
    m_dumps->flush();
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
        std::optional<SimDump> board;
        withDevice(i, [&](SimDevice &d) { board = simSnapshot(d, portDir); });
        if (board)
            ok = simWriteDump(*board, error) && ok;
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

