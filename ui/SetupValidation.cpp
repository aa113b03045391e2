// The field checks of the setup dialog that depend only on the entered values.
#include "ui/SetupValidation.h"

#include <QSet>

#include <algorithm>

namespace {

// The counter is decimal, so only ASCII digits count.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool allAsciiDigits(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), isAsciiDigit);
}

// '*' marks the counting positions; they must form one run at the end of the mask.
bool countersFormOneTrailingRun(const QString &mask)
{
    bool fixedSeen = false;
    for (qsizetype i = mask.size() - 2; i >= 0; --i) {
        if (mask.at(i) != u'*')
            fixedSeen = true;
        else if (fixedSeen)
            return false;
    }
    return true;
}

// Twenty '*': a PSN made of nothing but counter digits.
const QString kAllCounterPsnMask(20, u'*');

} // namespace

int SetupValidation::findRepeatedPort(const QList<CheckedPort> &rows)
{
    QSet<QString> seen;
    for (qsizetype row = 0; row < rows.size(); ++row) {
        if (!rows.at(row).checked)
            continue;
        if (seen.contains(rows.at(row).name))
            return int(row);
        seen.insert(rows.at(row).name);
    }
    return -1;
}

SetupValidation::Result SetupValidation::checkSerialNumber(SerialKind kind,
                                                           const SerialNumberFields &fields,
                                                           const DownloadSettings &settings)
{
    const bool mbsn = kind == SerialKind::Mbsn;
    const auto failure = [](Field field, const QString &message) {
        return Result{field, message};
    };

    if (!allAsciiDigits(fields.limited)) {
        return failure(Field::Limited, mbsn ? tr("MBSN's max limited number must be digits.")
                                            : tr("PSN's max limited number must be digits."));
    }
    // Digits only by now: a value too large to convert exceeds the limit as well.
    bool converted = true;
    const qulonglong limited = fields.limited.isEmpty() ? 0 : fields.limited.toULongLong(&converted);
    if (!converted || limited > qulonglong(kMaxLimitedNumber)) {
        return failure(Field::Limited, mbsn ? tr("MBSN's max limited number can't exceed 100000")
                                            : tr("PSN's max limited number can't exceed 100000"));
    }
    if (!fields.custom)
        return {};

    const QString &initial = fields.initial;
    const QString &mask = fields.mask;
    if (!isValidSerialNumber(initial, kind, settings)) {
        return failure(Field::Initial,
                       mbsn ? tr("MBSN's initial number must be digits or letters and consist of "
                                 "%1 characters.")
                                  .arg(settings.BSNLEN)
                            : tr("PSN's initial number must be digits or letters and consist of "
                                 "%1 characters.")
                                  .arg(settings.PSNLEN));
    }
    const QString maskInvalid = mbsn ? tr("MBSN's mask is invalid.") : tr("PSN's mask is invalid.");
    if (!mask.endsWith(u'*'))
        return failure(Field::Mask, maskInvalid);
    if (!mbsn && mask == kAllCounterPsnMask)
        return failure(Field::Mask, maskInvalid);
    if (!countersFormOneTrailingRun(mask))
        return failure(Field::Mask, maskInvalid);

    const QString noMatch = mbsn ? tr("MBSN's initial number and Mask should match")
                                 : tr("PSN's initial number and Mask should match");
    if (mask.size() != initial.size())
        return failure(Field::Initial, noMatch);
    for (qsizetype i = 0; i < mask.size(); ++i) {
        if (mask.at(i) == u'*') {
            if (!isAsciiDigit(initial.at(i))) {
                return failure(Field::Initial,
                               mbsn ? tr("MBSN's custom-made characters must be digitals")
                                    : tr("PSN's custom-made characters must be digitals"));
            }
        } else if (mask.at(i) != initial.at(i)) {
            return failure(Field::Initial, noMatch);
        }
    }
    return {};
}

bool SetupValidation::isCfpPath(const QString &path)
{
    return path.endsWith(QLatin1String(".cfp"), Qt::CaseInsensitive);
}

bool SetupValidation::isLodPath(const QString &path)
{
    return path.endsWith(QLatin1String(".lod"), Qt::CaseInsensitive);
}
