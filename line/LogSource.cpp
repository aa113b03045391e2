// Production-log folders read for the line view: each file read again only when it grew or
// changed, its columns found by the header's names so that older logs read the same.
#include "line/LogSource.h"

#include "config/ProductionLog.h"
#include "config/ProductionRecord.h"
#include "download/StatusReport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace {

const char kLogFolder[] = "log";
const char kLogPattern[] = "production-*.csv";
constexpr qint64 kMsPerHour = 3600 * 1000;

int column(const char *name)
{
    static const QStringList columns = ProductionRecord::columns();
    return int(columns.indexOf(QLatin1String(name)));
}


int statusCode(const QString &result)
{
    if (result == productionResultName(ProductionRecord::Result::Finished))
        return StatusCode::Finished;
    if (result == productionResultName(ProductionRecord::Result::Failed))
        return StatusCode::Failed;
    return StatusCode::Closed;
}

bool inPeriod(const QDateTime &time, const LinePeriod &period)
{
    return time >= period.from && time < period.to;
}

} // namespace

QString recordField(const QStringList &fields, const char *name)
{
    return fields.value(column(name));
}

LogSource::LogSource(const QStringList &folders)
    : m_folders(folders)
{
}

bool LogSource::refresh()
{
    bool changed = false;
    QSet<QString> seen;
    for (const QString &folder : m_folders) {
        QDir dir(folder);
        if (dir.exists(QLatin1String(kLogFolder)))
            dir.cd(QLatin1String(kLogFolder));
        if (!dir.exists()) {
            m_lastError = tr("The folder %1 does not exist.").arg(folder);
            return false;
        }
        for (const QFileInfo &info : dir.entryInfoList({QLatin1String(kLogPattern)}, QDir::Files, QDir::Name)) {
            const QString path = info.absoluteFilePath();
            seen.insert(path);
            LogFile &file = m_files[path];
            if (file.size == info.size() && file.modified == info.lastModified())
                continue;
            QFile csv(path);
            if (!csv.open(QIODevice::ReadOnly)) {
                m_lastError = tr("Cannot read %1.").arg(path);
                return false;
            }
            QList<QStringList> rows = ProductionLog::csvRows(csv.readAll());
            file.size = info.size();
            file.modified = info.lastModified();
            file.records.clear();
            changed = true;
            if (rows.isEmpty())
                continue;
            // The header names the columns; a column this build does not know is left out and
            // one the file lacks stays empty.
            const QStringList header = rows.takeFirst();
            const QStringList columns = ProductionRecord::columns();
            QList<int> from;
            for (const QString &name : columns)
                from << int(header.indexOf(name));
            for (const QStringList &row : std::as_const(rows)) {
                Record record;
                for (const int index : std::as_const(from))
                    record.fields << (index >= 0 ? row.value(index) : QString());
                record.end = QDateTime::fromString(recordField(record.fields, "end_time"), Qt::ISODateWithMs);
                if (record.end.isValid())
                    file.records << record;
            }
        }
    }
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (seen.contains(it.key())) {
            ++it;
        } else {
            it = m_files.erase(it);
            changed = true;
        }
    }
    if (changed) {
        m_all.clear();
        for (const LogFile &file : std::as_const(m_files))
            m_all += file.records;
        std::stable_sort(m_all.begin(), m_all.end(), [](const Record &a, const Record &b) { return a.end > b.end; });
    }
    return true;
}

std::optional<LineNow> LogSource::now(const LinePeriod &today)
{
    if (!refresh())
        return std::nullopt;
    LineNow line;
    line.at = QDateTime::currentDateTime();
    std::map<QString, StationNow> stations;
    std::map<std::pair<QString, int>, RowNow> rows;
    for (const Record &record : all()) {
        const QString name = recordField(record.fields, "station");
        StationNow &station = stations[name];
        if (station.station.isEmpty()) {
            station.station = name;
            station.silentMs = record.end.msecsTo(line.at);
        }
        const QString result = recordField(record.fields, "result");
        if (inPeriod(record.end, today)) {
            station.finishedToday += result == productionResultName(ProductionRecord::Result::Finished);
            station.failedToday += result == productionResultName(ProductionRecord::Result::Failed);
        }
        // Newest first: a row's first record is its last device.
        const int number = recordField(record.fields, "row").toInt();
        if (rows.count({name, number}))
            continue;
        RowNow &row = rows[{name, number}];
        row.row = number;
        row.port = recordField(record.fields, "port");
        row.code = statusCode(result);
        row.text = recordField(record.fields, "status_text");
        row.progress = row.code == StatusCode::Finished ? 100 : 0;
        row.deviceStart = QDateTime::fromString(recordField(record.fields, "start_time"), Qt::ISODateWithMs);
        row.deviceEnd = record.end;
    }
    for (const auto &[key, row] : rows)
        stations[key.first].rows << row;
    for (auto &[name, station] : stations)
        line.stations << station;
    return line;
}

std::optional<LineYield> LogSource::yield(const LinePeriod &period)
{
    if (!refresh())
        return std::nullopt;
    LineYield result;
    std::map<std::pair<QString, int>, std::pair<YieldCounts, double>> ports;
    std::map<QString, qint64> causes;
    std::map<qint64, HourCounts> hours;
    for (const Record &record : all()) {
        if (!inPeriod(record.end, period))
            continue;
        const QString station = recordField(record.fields, "station");
        const int row = recordField(record.fields, "row").toInt();
        auto &[counts, cycleSum] = ports[{station, row}];
        counts.station = station;
        counts.row = row;
        const qint64 hour = record.end.toMSecsSinceEpoch() / kMsPerHour;
        HourCounts &perHour = hours[hour];
        perHour.hour = QDateTime::fromMSecsSinceEpoch(hour * kMsPerHour);
        const QString outcome = recordField(record.fields, "result");
        if (outcome == productionResultName(ProductionRecord::Result::Finished)) {
            ++counts.finished;
            ++perHour.finished;
            cycleSum += recordField(record.fields, "duration_ms").toDouble();
        } else if (outcome == productionResultName(ProductionRecord::Result::Failed)) {
            ++counts.failed;
            ++perHour.failed;
            ++causes[recordField(record.fields, "status_text")];
        }
    }
    for (auto &[key, entry] : ports) {
        auto &[counts, cycleSum] = entry;
        counts.meanCycleMs = counts.finished ? cycleSum / double(counts.finished) : 0;
        result.ports << counts;
    }
    for (const auto &[text, count] : causes)
        result.causes << CauseCount{text, count};
    std::stable_sort(result.causes.begin(), result.causes.end(),
                     [](const CauseCount &a, const CauseCount &b) { return a.count > b.count; });
    for (const auto &[hour, counts] : hours)
        result.perHour << counts;
    return result;
}

std::optional<QList<QStringList>> LogSource::records(const RecordFilter &filter, qsizetype limit)
{
    if (!refresh())
        return std::nullopt;
    QList<QStringList> rows;
    for (const Record &record : all()) {
        if (rows.size() >= limit)
            break;
        const QStringList &f = record.fields;
        if ((!filter.mbsn.isEmpty() && recordField(f, "mbsn") != filter.mbsn)
            || (!filter.psn.isEmpty() && recordField(f, "psn") != filter.psn)
            || (!filter.encryptedUid.isEmpty() && recordField(f, "encrypted_uid") != filter.encryptedUid)
            || (!filter.station.isEmpty() && recordField(f, "station") != filter.station)
            || (filter.row > 0 && recordField(f, "row").toInt() != filter.row)
            || (filter.period && !inPeriod(record.end, *filter.period)))
            continue;
        rows << f;
    }
    return rows;
}
