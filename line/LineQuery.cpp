// Checks of the line view's request parameters.
#include "line/LineQuery.h"

#include "config/DownloadSettings.h"

#include <QRegularExpression>

namespace {

// Printable ASCII without spaces: what a serial number may hold.
const QRegularExpression kSerialNumber(QStringLiteral("^[\\x21-\\x7e]+$"));
const QRegularExpression kUid(QStringLiteral("^(0[xX])?([0-9A-Fa-f]{8})$"));
const QRegularExpression kControl(QStringLiteral("[\\x00-\\x1f\\x7f]"));
const QRegularExpression kDay(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
const QRegularExpression kTime(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2})?$"));

// A refused value as the refusal quotes it: never longer than a name may be.
QString quoted(const QString &value)
{
    return QLatin1Char('"') + value.left(LineQuery::kMaxTextLength) + QLatin1Char('"');
}

QString value(const QUrlQuery &query, const char *key)
{
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

// A period bound; `end` takes a day as its end (the next midnight).
std::optional<QDateTime> bound(const QString &text, bool end)
{
    if (kDay.match(text).hasMatch()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (!day.isValid())
            return std::nullopt;
        return QDateTime(end ? day.addDays(1) : day, QTime(0, 0));
    }
    if (kTime.match(text).hasMatch()) {
        const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
        if (time.isValid())
            return time;
    }
    return std::nullopt;
}

} // namespace

LinePeriod LineQuery::dayOf(const QDateTime &at)
{
    const QDate day = at.toLocalTime().date();
    return {QDateTime(day, QTime(0, 0)), QDateTime(day.addDays(1), QTime(0, 0))};
}

LinePeriod LineQuery::period(const QUrlQuery &query, QString *refusal)
{
    LinePeriod result = dayOf(QDateTime::currentDateTime());
    const QString from = value(query, "from");
    const QString to = value(query, "to");
    if (!from.isEmpty()) {
        const std::optional<QDateTime> start = bound(from, false);
        if (!start) {
            *refusal = tr("The period's start %1 is not a day (YYYY-MM-DD) or a time (YYYY-MM-DDThh:mm).").arg(quoted(from));
            return result;
        }
        result.from = *start;
        if (to.isEmpty())
            result.to = result.from.addDays(1);
    }
    if (!to.isEmpty()) {
        const std::optional<QDateTime> end = bound(to, true);
        if (!end) {
            *refusal = tr("The period's end %1 is not a day (YYYY-MM-DD) or a time (YYYY-MM-DDThh:mm).").arg(quoted(to));
            return result;
        }
        result.to = *end;
        if (from.isEmpty())
            result.from = result.to.addDays(-1);
    }
    if (result.to <= result.from)
        *refusal = tr("The period ends before it starts.");
    else if (result.from.daysTo(result.to) > kMaxPeriodDays)
        *refusal = tr("The period is longer than %1 days.").arg(kMaxPeriodDays);
    return result;
}

RecordFilter LineQuery::filter(const QUrlQuery &query, QString *refusal)
{
    RecordFilter filter;
    for (const auto &[key, target] : {std::pair{"mbsn", &filter.mbsn}, std::pair{"psn", &filter.psn}}) {
        const QString number = value(query, key);
        if (number.isEmpty())
            continue;
        if (number.size() > kMaxTextLength || !kSerialNumber.match(number).hasMatch()) {
            *refusal = tr("The %1 %2 is not a serial number (up to %3 printable characters without spaces).")
                           .arg(QString::fromLatin1(key).toUpper(), quoted(number))
                           .arg(kMaxTextLength);
            return filter;
        }
        *target = number;
    }
    const QString uid = value(query, "uid");
    if (!uid.isEmpty()) {
        const QRegularExpressionMatch match = kUid.match(uid);
        if (!match.hasMatch()) {
            *refusal = tr("The encrypted UID %1 is not eight hexadecimal digits (0x optional).").arg(quoted(uid));
            return filter;
        }
        filter.encryptedUid = QStringLiteral("0x") + match.captured(2).toUpper();
    }
    filter.station = value(query, "station");
    if (filter.station.size() > kMaxTextLength || kControl.match(filter.station).hasMatch()) {
        *refusal = tr("The station name %1 is longer than %2 characters or holds control characters.")
                       .arg(quoted(filter.station))
                       .arg(kMaxTextLength);
        return filter;
    }
    const QString row = value(query, "row");
    if (!row.isEmpty()) {
        bool ok = false;
        filter.row = row.toInt(&ok);
        if (!ok || filter.row < 1 || filter.row > kPortCount) {
            *refusal = tr("The row %1 is not a number from 1 to %2.").arg(quoted(row)).arg(kPortCount);
            return filter;
        }
    }
    if (query.hasQueryItem(QStringLiteral("from")) || query.hasQueryItem(QStringLiteral("to")))
        filter.period = period(query, refusal);
    return filter;
}

bool LineQuery::searches(const RecordFilter &filter)
{
    return !filter.mbsn.isEmpty() || !filter.psn.isEmpty() || !filter.encryptedUid.isEmpty()
           || !filter.station.isEmpty();
}
