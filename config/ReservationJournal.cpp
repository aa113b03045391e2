// The reservation journal of serial numbers on their way to devices.
#include "config/ReservationJournal.h"

#include "config/DurableFile.h"

#include <QFile>
#include <QHash>

bool ReservationJournal::append(char mark, const QStringList &numbers)
{
    QByteArray lines;
    for (const QString &sn : numbers)
        lines += mark + sn.toLocal8Bit() + '\n';
    return lines.isEmpty() || appendDurably(m_path, {}, lines);
}

std::optional<QByteArrayList> ReservationJournal::open() const
{
    QFile file(m_path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArrayList lines = file.readAll().split('\n');
    lines.removeLast();
    QHash<QByteArray, int> reserved;
    QByteArrayList order;
    for (const QByteArray &line : std::as_const(lines)) {
        if (line.isEmpty())
            continue;
        const QByteArray sn = line.mid(1);
        if (line.at(0) == kReserved) {
            if (reserved[sn]++ == 0)
                order.append(sn);
        } else if (line.at(0) == kWithdrawn) {
            --reserved[sn];
        }
    }
    QByteArrayList open;
    for (const QByteArray &sn : std::as_const(order)) {
        if (reserved.value(sn) > 0)
            open.append(sn);
    }
    return open;
}

bool ReservationJournal::empty()
{
    return emptyDurably(m_path);
}
