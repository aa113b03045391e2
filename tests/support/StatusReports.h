// What the end-to-end tests ask of a row's recorded status reports.
#pragma once

#include <QStringList>

// Whether `expected` appears in `reports` in order, other reports allowed in between.
inline bool passesThrough(const QStringList &reports, const QStringList &expected)
{
    qsizetype next = 0;
    for (const QString &report : reports) {
        if (next < expected.size() && report == expected.at(next))
            ++next;
    }
    return next == expected.size();
}
