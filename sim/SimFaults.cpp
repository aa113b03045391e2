// Fault plan parsing and lookup.
#include "sim/SimFaults.h"

#include <QStringList>

namespace {

constexpr uint16_t kDefaultWrongModel = 0x8899;

constexpr struct {
    SimStep step;
    const char *name;
} kSteps[] = {
    {SimStep::Probe, "probe"},       {SimStep::Lock, "lock"},       {SimStep::HostMode, "hostmode"},
    {SimStep::ChipId, "chipid"},     {SimStep::Programmer, "programmer"}, {SimStep::Erase, "erase"},
    {SimStep::Program, "program"},   {SimStep::Verify, "verify"},   {SimStep::Finish, "finish"},
};

std::optional<SimStep> stepFromName(const QString &name)
{
    for (const auto &s : kSteps)
        if (name == QLatin1String(s.name))
            return s.step;
    return std::nullopt;
}

std::optional<uint32_t> commandFromName(const QString &name)
{
    if (name == QLatin1String("program"))
        return 1;
    if (name == QLatin1String("erase"))
        return 2;
    if (name == QLatin1String("finish"))
        return 4;
    if (name == QLatin1String("verify"))
        return 5;
    return std::nullopt;
}

bool parseScopeNumber(const QString &text, int *out)
{
    if (text.isEmpty() || text == QLatin1String("*")) {
        *out = 0;
        return true;
    }
    bool ok = false;
    const int n = text.toInt(&ok);
    *out = n;
    return ok && n > 0;
}

} // namespace

QString simStepName(SimStep step)
{
    for (const auto &s : kSteps)
        if (s.step == step)
            return QLatin1String(s.name);
    return {};
}

bool SimFaultPlan::parse(const QString &plan, QString *error)
{
    m_items.clear();
    const QStringList parts = plan.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString part : parts) {
        part = part.trimmed();
        Item item;
        const int at = part.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            const QStringList scope = part.mid(at + 1).split(QLatin1Char(':'));
            if (scope.size() > 2 || !parseScopeNumber(scope.value(0), &item.port)
                || !parseScopeNumber(scope.value(1), &item.device)) {
                *error = QStringLiteral("bad scope in fault \"%1\"").arg(part);
                return false;
            }
            part.truncate(at);
        }
        const int eq = part.indexOf(QLatin1Char('='));
        item.kind = eq < 0 ? part : part.left(eq);
        item.value = eq < 0 ? QString() : part.mid(eq + 1);

        bool ok = true;
        if (item.kind == QLatin1String("corrupt") || item.kind == QLatin1String("drop")) {
            const double rate = item.value.toDouble(&ok);
            ok = ok && rate >= 0 && rate <= 1;
        } else if (item.kind == QLatin1String("silent") || item.kind == QLatin1String("vanish")) {
            ok = stepFromName(item.value).has_value();
        } else if (item.kind == QLatin1String("chipid")) {
            if (!item.value.isEmpty())
                item.value.toUInt(&ok, 0);
        } else if (item.kind == QLatin1String("calib")) {
            ok = item.value == QLatin1String("tags") || item.value == QLatin1String("crc")
                || item.value == QLatin1String("erased");
        } else if (item.kind == QLatin1String("verify")) {
            ok = item.value.isEmpty() || item.value == QLatin1String("always");
        } else if (item.kind == QLatin1String("rxflip") || item.kind == QLatin1String("rxdrop")
                   || item.kind == QLatin1String("txflip") || item.kind == QLatin1String("txdrop")) {
            ok = item.value.toLongLong(&ok) > 0 && ok;
        } else if (item.kind == QLatin1String("xoff")) {
            const QStringList parts = item.value.split(QLatin1Char(':'));
            ok = parts.size() <= 2 && parts[0].toLongLong(&ok) > 0 && ok
                && (parts.size() == 1 || parts[1] == QLatin1String("xoff")
                    || parts[1] == QLatin1String("xon"));
        } else if (item.kind == QLatin1String("lose")) {
            item.value.toUInt(&ok, 0);
        } else if (item.kind == QLatin1String("hang")) {
            ok = commandFromName(item.value).has_value();
        } else {
            ok = false;
        }
        if (!ok) {
            *error = QStringLiteral("unknown fault \"%1\"").arg(part);
            return false;
        }
        m_items.append(item);
    }
    return true;
}

SimDeviceFaults SimFaultPlan::deviceFaults(int port, int device) const
{
    SimDeviceFaults f;
    for (const Item &item : m_items) {
        if ((item.port && item.port != port) || (item.device && item.device != device))
            continue;
        if (item.kind == QLatin1String("silent"))
            f.silentAt = stepFromName(item.value);
        else if (item.kind == QLatin1String("vanish"))
            f.vanishAt = stepFromName(item.value);
        else if (item.kind == QLatin1String("chipid"))
            f.chipModel = item.value.isEmpty() ? kDefaultWrongModel : uint16_t(item.value.toUInt(nullptr, 0));
        else if (item.kind == QLatin1String("calib"))
            f.calib = item.value == QLatin1String("tags") ? SimCalibFault::Tags
                : item.value == QLatin1String("crc")       ? SimCalibFault::Crc
                                                           : SimCalibFault::Erased;
        else if (item.kind == QLatin1String("verify")) {
            f.verifyMismatch = true;
            f.verifyAlways = item.value == QLatin1String("always");
        } else if (item.kind == QLatin1String("lose"))
            f.lostEvent = item.value.toUInt(nullptr, 0);
        else if (item.kind == QLatin1String("hang"))
            f.hangCommand = commandFromName(item.value);
    }
    return f;
}

SimLineFaults SimFaultPlan::lineFaults(int port) const
{
    SimLineFaults f;
    for (const Item &item : m_items) {
        if (item.port && item.port != port)
            continue;
        if (item.kind == QLatin1String("corrupt"))
            f.corruptRate = item.value.toDouble();
        else if (item.kind == QLatin1String("drop"))
            f.dropRate = item.value.toDouble();
        else if (item.kind == QLatin1String("rxflip"))
            f.rxFlipAt = item.value.toLongLong();
        else if (item.kind == QLatin1String("rxdrop"))
            f.rxDropAt = item.value.toLongLong();
        else if (item.kind == QLatin1String("txflip"))
            f.txFlipAt = item.value.toLongLong();
        else if (item.kind == QLatin1String("txdrop"))
            f.txDropAt = item.value.toLongLong();
        else if (item.kind == QLatin1String("xoff")) {
            const QStringList parts = item.value.split(QLatin1Char(':'));
            f.xoffAt = parts[0].toLongLong();
            f.xoffDamaged = parts.value(1) == QLatin1String("xoff");
            f.xonDamaged = parts.value(1) == QLatin1String("xon");
        }
    }
    return f;
}
