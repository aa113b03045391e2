// A line-view request's parameters read and checked: a period, a station, a row, a serial
// number or UID. Anything malformed is refused with a text that says what is wrong, which
// the server answers with 400.
#pragma once

#include "line/LineData.h"

#include <QCoreApplication>
#include <QUrlQuery>

class LineQuery {
    Q_DECLARE_TR_FUNCTIONS(LineQuery)
public:
    // The longest station name, serial number or search text taken.
    static constexpr qsizetype kMaxTextLength = 64;
    // The longest period a page or an export covers.
    static constexpr qint64 kMaxPeriodDays = 366;

    // The local day `at` falls on.
    static LinePeriod dayOf(const QDateTime &at);
    // from= and to= (a day, YYYY-MM-DD, or a time, YYYY-MM-DDThh:mm[:ss], local; a day as
    // to= includes that day); today when neither is given. Empty refusal when usable.
    static LinePeriod period(const QUrlQuery &query, QString *refusal);
    // The criteria of a trace or an export: mbsn=, psn=, uid=, station=, row=, and a period
    // when from= or to= is given.
    static RecordFilter filter(const QUrlQuery &query, QString *refusal);
    // A filter that names at least one attempt key or a station.
    static bool searches(const RecordFilter &filter);
};
