// The line view's pages, JSON and export. Pages are rendered here, every text from the
// ledger or the logs escaped; the browser's script only refreshes the Now page's stations
// (from this same rendering) and draws the Yield page's charts.
#include "line/LineServer.h"

#include "config/ProductionLog.h"
#include "config/ProductionRecord.h"
#include "download/StatusReport.h"
#include "line/LineQuery.h"

#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <map>

namespace {

const char kContext[] = "LinePages";
// A station whose last sign of life is older than this shows as offline: three of its
// five-second heartbeats missed.
constexpr qint64 kOfflineAfterMs = 15000;
// The attempts a trace lists, and the records one export holds at most.
constexpr qsizetype kTraceLimit = 1000;
constexpr qsizetype kExportLimit = 5000000;
// A row whose failure share is at least this many times its station's, and this much
// above it, with at least this many failures, stands out.
constexpr double kStandOutFactor = 2.0;
constexpr double kStandOutMargin = 0.1;
constexpr qint64 kStandOutMinFailures = 3;
constexpr int kMsPerSecond = 1000;
const QByteArray kHtml = QByteArrayLiteral("text/html; charset=utf-8");
const QByteArray kText = QByteArrayLiteral("text/plain; charset=utf-8");
const QByteArray kCsv = QByteArrayLiteral("text/csv; charset=utf-8");
const char kCsvLineEnd[] = "\r\n";

// The page assets shipped in the program.
const std::map<QString, QByteArray> kAssets{
    {QStringLiteral("chart.min.js"), QByteArrayLiteral("text/javascript")},
    {QStringLiteral("line.js"), QByteArrayLiteral("text/javascript")},
    {QStringLiteral("line.css"), QByteArrayLiteral("text/css")},
};

QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

QString cell(const QString &html, const char *className = nullptr)
{
    return className ? QStringLiteral("<td class=\"%1\">").arg(QLatin1String(className)) + html + QStringLiteral("</td>")
                     : QStringLiteral("<td>") + html + QStringLiteral("</td>");
}

double yieldOf(qint64 finished, qint64 failed)
{
    return finished + failed ? double(finished) / double(finished + failed) : 0;
}

double failureShare(const YieldCounts &counts)
{
    return counts.finished + counts.failed ? double(counts.failed) / double(counts.finished + counts.failed) : 0;
}

// Per station, the sum of its rows.
QList<YieldCounts> stationTotals(const QList<YieldCounts> &ports)
{
    std::map<QString, std::pair<YieldCounts, double>> totals;
    for (const YieldCounts &port : ports) {
        auto &[total, cycleSum] = totals[port.station];
        total.station = port.station;
        total.finished += port.finished;
        total.failed += port.failed;
        cycleSum += port.meanCycleMs * double(port.finished);
    }
    QList<YieldCounts> stations;
    for (auto &[name, entry] : totals) {
        auto &[total, cycleSum] = entry;
        total.meanCycleMs = total.finished ? cycleSum / double(total.finished) : 0;
        stations << total;
    }
    return stations;
}

bool standsOut(const YieldCounts &port, const YieldCounts &station)
{
    const double share = failureShare(port);
    const double stationShare = failureShare(station);
    return port.failed >= kStandOutMinFailures && share >= kStandOutFactor * stationShare
           && share - stationShare >= kStandOutMargin;
}

const YieldCounts &totalOf(const QList<YieldCounts> &stations, const QString &station)
{
    for (const YieldCounts &total : stations) {
        if (total.station == station)
            return total;
    }
    static const YieldCounts none;
    return none;
}

QString percent(double share)
{
    return QString::number(share * 100, 'f', 1) + QLatin1Char('%');
}

QString seconds(double ms)
{
    return QString::number(ms / kMsPerSecond, 'f', 1) + QStringLiteral(" s");
}

QString localTime(const QDateTime &time)
{
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

std::optional<qint64> deviceMs(const RowNow &row, const QDateTime &now)
{
    if (!row.deviceStart.isValid())
        return std::nullopt;
    return row.deviceStart.msecsTo(row.deviceEnd.isValid() ? row.deviceEnd : now);
}

const char *stateName(int code)
{
    switch (code) {
    case StatusCode::Failed:
        return QT_TRANSLATE_NOOP("LinePages", "Failed");
    case StatusCode::Idle:
        return QT_TRANSLATE_NOOP("LinePages", "Waiting");
    case StatusCode::Downloading:
        return QT_TRANSLATE_NOOP("LinePages", "Downloading");
    case StatusCode::Finished:
        return QT_TRANSLATE_NOOP("LinePages", "Finished");
    default:
        return QT_TRANSLATE_NOOP("LinePages", "Closed");
    }
}

QJsonObject recordJson(const QStringList &fields)
{
    static const QStringList numbers{QStringLiteral("row"), QStringLiteral("firmware_size"),
                                     QStringLiteral("update_size"), QStringLiteral("duration_ms"),
                                     QStringLiteral("payload_bytes"), QStringLiteral("retries")};
    const QStringList columns = ProductionRecord::columns();
    QJsonObject object;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QString &value = fields.value(i);
        if (numbers.contains(columns[i]))
            object.insert(columns[i], value.isEmpty() ? QJsonValue() : QJsonValue(value.toDouble()));
        else
            object.insert(columns[i], value);
    }
    return object;
}

QJsonObject countsJson(const YieldCounts &counts)
{
    QJsonObject object{{QStringLiteral("station"), counts.station},
                       {QStringLiteral("finished"), double(counts.finished)},
                       {QStringLiteral("failed"), double(counts.failed)},
                       {QStringLiteral("yield"), yieldOf(counts.finished, counts.failed)},
                       {QStringLiteral("mean_cycle_ms"), counts.meanCycleMs}};
    if (counts.row > 0)
        object.insert(QStringLiteral("row"), counts.row);
    return object;
}

QString isoTime(const QDateTime &time)
{
    return time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs) : QString();
}

QHttpServerResponse refused(const QString &reason)
{
    return QHttpServerResponse(kText, reason.toUtf8() + '\n', QHttpServerResponse::StatusCode::BadRequest);
}

QByteArray csvOf(const QList<QStringList> &records)
{
    QByteArray csv = ProductionLog::csvLine(ProductionRecord::columns()) + kCsvLineEnd;
    for (const QStringList &record : records)
        csv += ProductionLog::csvLine(record) + kCsvLineEnd;
    return csv;
}

// A form field keeping what the request gave.
QString input(const char *name, const QString &label, const QUrlQuery &query, const char *type = "text")
{
    return QStringLiteral("<label>%1 <input type=\"%2\" name=\"%3\" value=\"%4\"></label> ")
        .arg(esc(label), QLatin1String(type), QLatin1String(name),
             esc(query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded)));
}

} // namespace

LineServer::LineServer(LineSource &source, const QString &translations)
    : m_source(source)
{
    m_hasChinese = !translations.isEmpty()
                   && m_chinese.load(QStringLiteral("download_usb_chs"), translations);
    m_server.route(QStringLiteral("/"), [](const QHttpServerRequest &) {
        QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
        response.setHeader("Location", "/now");
        return response;
    });
    m_server.route(QStringLiteral("/now"), [this](const QHttpServerRequest &r) { return nowPage(r); });
    m_server.route(QStringLiteral("/yield"), [this](const QHttpServerRequest &r) { return yieldPage(r); });
    m_server.route(QStringLiteral("/trace"), [this](const QHttpServerRequest &r) { return tracePage(r); });
    m_server.route(QStringLiteral("/export.csv"), [this](const QHttpServerRequest &r) { return exportCsv(r); });
    m_server.route(QStringLiteral("/api/now"), [this](const QHttpServerRequest &r) { return nowJson(r); });
    m_server.route(QStringLiteral("/api/yield"), [this](const QHttpServerRequest &r) { return yieldJson(r); });
    m_server.route(QStringLiteral("/api/trace"), [this](const QHttpServerRequest &r) { return traceJson(r); });
    m_server.route(QStringLiteral("/api/export"), [this](const QHttpServerRequest &r) { return exportCsv(r); });
    m_server.route(QStringLiteral("/assets/<arg>"), [](const QString &name) {
        const auto asset = kAssets.find(name);
        QFile file(QStringLiteral(":/line/") + name);
        if (asset == kAssets.cend() || !file.open(QIODevice::ReadOnly))
            return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
        return QHttpServerResponse(asset->second, file.readAll());
    });
}

quint16 LineServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

LineServer::Language LineServer::language(const QHttpServerRequest &request)
{
    QByteArray accepted;
    for (const auto &[name, value] : request.headers()) {
        if (name.compare("Accept-Language", Qt::CaseInsensitive) == 0)
            accepted = value;
    }
    // The first of the most preferred tags that the view speaks; English otherwise.
    double best = 0;
    Language chosen = Language::English;
    for (const QByteArray &entry : accepted.split(',')) {
        const QList<QByteArray> parts = entry.trimmed().split(';');
        const QByteArray tag = parts.value(0).trimmed().toLower();
        double weight = 1;
        if (parts.size() > 1 && parts[1].trimmed().startsWith("q="))
            weight = parts[1].trimmed().mid(2).toDouble();
        const bool english = tag.startsWith("en");
        const bool chinese = tag.startsWith("zh");
        if ((english || chinese) && weight > best) {
            best = weight;
            chosen = chinese ? Language::Chinese : Language::English;
        }
    }
    return chosen;
}

QString LineServer::text(Language language, const char *source) const
{
    if (language == Language::Chinese && m_hasChinese) {
        const QString translated = m_chinese.translate(kContext, source);
        if (!translated.isEmpty())
            return translated;
    }
    return QString::fromUtf8(source);
}

QString LineServer::page(Language language, const char *title, const QString &body) const
{
    const auto link = [&](const char *path, const char *label) {
        return QStringLiteral("<a href=\"%1\">%2</a>").arg(QLatin1String(path), esc(text(language, label)));
    };
    return QStringLiteral("<!DOCTYPE html><html lang=\"%1\"><head><meta charset=\"utf-8\"><title>%2</title>"
                          "<link rel=\"stylesheet\" href=\"/assets/line.css\"></head><body><nav>%3 %4 %5</nav>"
                          "<h1>%2</h1>")
               .arg(language == Language::Chinese ? QStringLiteral("zh") : QStringLiteral("en"),
                    esc(text(language, title)),
                    link("/now", QT_TRANSLATE_NOOP("LinePages", "Now")),
                    link("/yield", QT_TRANSLATE_NOOP("LinePages", "Yield")),
                    link("/trace", QT_TRANSLATE_NOOP("LinePages", "Trace")))
           + body + QStringLiteral("<script src=\"/assets/chart.min.js\"></script><script src=\"/assets/line.js\"></script>"
                                   "</body></html>");
}

QHttpServerResponse LineServer::unavailable() const
{
    return QHttpServerResponse(kText, m_source.lastError().toUtf8() + '\n',
                               QHttpServerResponse::StatusCode::ServiceUnavailable);
}

QString LineServer::stationsHtml(Language language, const LineNow &now) const
{
    const auto t = [&](const char *source) { return esc(text(language, source)); };
    QString html;
    if (now.stations.isEmpty())
        html += QStringLiteral("<p>") + t(QT_TRANSLATE_NOOP("LinePages", "No station has reported yet.")) + QStringLiteral("</p>");
    for (const StationNow &station : now.stations) {
        const bool online = station.silentMs && *station.silentMs < kOfflineAfterMs;
        html += QStringLiteral("<section class=\"station\" data-station=\"%1\"><h2>%1 <span class=\"%2\">%3</span></h2>")
                    .arg(esc(station.station), online ? QStringLiteral("online") : QStringLiteral("offline"),
                         online ? t(QT_TRANSLATE_NOOP("LinePages", "online")) : t(QT_TRANSLATE_NOOP("LinePages", "offline")));
        html += QStringLiteral("<p>%1: <span class=\"silent\">%2</span> · %3: <span class=\"finished-today\">%4</span> · "
                               "%5: <span class=\"failed-today\">%6</span></p>")
                    .arg(t(QT_TRANSLATE_NOOP("LinePages", "Last sign of life")),
                         station.silentMs ? seconds(double(*station.silentMs)) : QStringLiteral("-"),
                         t(QT_TRANSLATE_NOOP("LinePages", "Finished today")), QString::number(station.finishedToday),
                         t(QT_TRANSLATE_NOOP("LinePages", "Failed today")), QString::number(station.failedToday));
        html += QStringLiteral("<table class=\"rows\"><thead><tr><th>%1</th><th>%2</th><th>%3</th><th>%4</th><th>%5</th>"
                               "<th>%6</th></tr></thead><tbody>")
                    .arg(t(QT_TRANSLATE_NOOP("LinePages", "Row")), t(QT_TRANSLATE_NOOP("LinePages", "Port")),
                         t(QT_TRANSLATE_NOOP("LinePages", "State")), t(QT_TRANSLATE_NOOP("LinePages", "Status")),
                         t(QT_TRANSLATE_NOOP("LinePages", "Progress")), t(QT_TRANSLATE_NOOP("LinePages", "Device time")));
        for (const RowNow &row : station.rows) {
            const std::optional<qint64> ms = deviceMs(row, now.at);
            html += QStringLiteral("<tr class=\"state%1\" data-row=\"%2\">").arg(row.code).arg(row.row)
                    + cell(QString::number(row.row)) + cell(esc(row.port)) + cell(t(stateName(row.code)), "state")
                    + cell(esc(row.text), "status")
                    + cell(QStringLiteral("<progress max=\"100\" value=\"%1\"></progress> %1%").arg(row.progress), "progress")
                    + cell(ms ? seconds(double(*ms)) : QString()) + QStringLiteral("</tr>");
        }
        html += QStringLiteral("</tbody></table></section>");
    }
    return html;
}

QHttpServerResponse LineServer::nowPage(const QHttpServerRequest &request)
{
    const Language lang = language(request);
    const std::optional<LineNow> now = m_source.now(LineQuery::dayOf(QDateTime::currentDateTime()));
    if (!now)
        return unavailable();
    const QString stations = stationsHtml(lang, *now);
    // The page's script asks for the stations alone every few seconds.
    if (request.query().hasQueryItem(QStringLiteral("part")))
        return QHttpServerResponse(kHtml, stations.toUtf8());
    return QHttpServerResponse(
        kHtml, page(lang, QT_TRANSLATE_NOOP("LinePages", "The line now"),
                    QStringLiteral("<div id=\"stations\">") + stations + QStringLiteral("</div>"))
                   .toUtf8());
}

QHttpServerResponse LineServer::nowJson(const QHttpServerRequest &)
{
    const std::optional<LineNow> now = m_source.now(LineQuery::dayOf(QDateTime::currentDateTime()));
    if (!now)
        return unavailable();
    QJsonArray stations;
    for (const StationNow &station : now->stations) {
        QJsonArray rows;
        for (const RowNow &row : station.rows) {
            const std::optional<qint64> ms = deviceMs(row, now->at);
            rows.append(QJsonObject{{QStringLiteral("row"), row.row},
                                    {QStringLiteral("port"), row.port},
                                    {QStringLiteral("code"), row.code},
                                    {QStringLiteral("state"), QString::fromLatin1(stateName(row.code)).toLower()},
                                    {QStringLiteral("status_text"), row.text},
                                    {QStringLiteral("progress"), row.progress},
                                    {QStringLiteral("device_ms"), ms ? QJsonValue(double(*ms)) : QJsonValue()}});
        }
        stations.append(QJsonObject{
            {QStringLiteral("station"), station.station},
            {QStringLiteral("online"), station.silentMs && *station.silentMs < kOfflineAfterMs},
            {QStringLiteral("silent_ms"), station.silentMs ? QJsonValue(double(*station.silentMs)) : QJsonValue()},
            {QStringLiteral("finished_today"), station.finishedToday},
            {QStringLiteral("failed_today"), station.failedToday},
            {QStringLiteral("rows"), rows}});
    }
    return QHttpServerResponse(QJsonObject{{QStringLiteral("at"), isoTime(now->at)}, {QStringLiteral("stations"), stations}});
}

std::variant<LineServer::PeriodYield, QHttpServerResponse> LineServer::periodYield(const QHttpServerRequest &request)
{
    QString refusal;
    const LinePeriod period = LineQuery::period(request.query(), &refusal);
    if (!refusal.isEmpty())
        return refused(refusal);
    std::optional<LineYield> result = m_source.yield(period);
    if (!result)
        return unavailable();
    const QList<YieldCounts> stations = stationTotals(result->ports);
    return PeriodYield{period, std::move(*result), stations};
}

QHttpServerResponse LineServer::yieldPage(const QHttpServerRequest &request)
{
    const Language lang = language(request);
    const auto t = [&](const char *source) { return esc(text(lang, source)); };
    std::variant<PeriodYield, QHttpServerResponse> asked = periodYield(request);
    if (QHttpServerResponse *failure = std::get_if<QHttpServerResponse>(&asked))
        return std::move(*failure);
    const auto &[period, yield, stations] = std::get<PeriodYield>(asked);
    const LineYield *result = &yield;
    const QUrlQuery &query = request.query();
    QString html = QStringLiteral("<form method=\"get\">") + input("from", text(lang, QT_TRANSLATE_NOOP("LinePages", "From")), query, "date")
                   + input("to", text(lang, QT_TRANSLATE_NOOP("LinePages", "To")), query, "date")
                   + QStringLiteral("<button>%1</button></form>").arg(t(QT_TRANSLATE_NOOP("LinePages", "Show")));
    html += QStringLiteral("<p class=\"period\">%1 – %2 · <a href=\"/export.csv?%3\">%4</a></p>")
                .arg(esc(localTime(period.from)), esc(localTime(period.to)),
                     esc(QStringLiteral("from=%1&to=%2").arg(period.from.toString(Qt::ISODate), period.to.addSecs(-1).toString(Qt::ISODate))),
                     t(QT_TRANSLATE_NOOP("LinePages", "Export as CSV")));
    // The charts' data for the page's script; '<' written as an escape so that no text
    // can end the script element.
    QJsonArray causes;
    for (const CauseCount &cause : result->causes)
        causes.append(QJsonObject{{QStringLiteral("text"), cause.text}, {QStringLiteral("count"), double(cause.count)}});
    QJsonArray hours;
    for (const HourCounts &hour : result->perHour)
        hours.append(QJsonObject{{QStringLiteral("label"), hour.hour.toLocalTime().toString(QStringLiteral("MM-dd HH:00"))},
                                 {QStringLiteral("finished"), double(hour.finished)},
                                 {QStringLiteral("failed"), double(hour.failed)}});
    const QJsonObject labels{{QStringLiteral("failures"), text(lang, QT_TRANSLATE_NOOP("LinePages", "Failures"))},
                             {QStringLiteral("finished"), text(lang, QT_TRANSLATE_NOOP("LinePages", "Finished"))},
                             {QStringLiteral("failed"), text(lang, QT_TRANSLATE_NOOP("LinePages", "Failed"))}};
    QByteArray data = QJsonDocument(QJsonObject{{QStringLiteral("causes"), causes},
                                                {QStringLiteral("per_hour"), hours},
                                                {QStringLiteral("labels"), labels}})
                          .toJson(QJsonDocument::Compact);
    data.replace("<", "\\u003c");
    html += QStringLiteral("<div class=\"figure\"><h2>%1</h2><div class=\"chart\"><canvas id=\"causes-chart\"></canvas>"
                           "</div><ol id=\"causes\">")
                .arg(t(QT_TRANSLATE_NOOP("LinePages", "Failures by cause")));
    for (const CauseCount &cause : result->causes)
        html += QStringLiteral("<li>") + esc(cause.text) + QStringLiteral(": ") + QString::number(cause.count) + QStringLiteral("</li>");
    html += QStringLiteral("</ol></div><div class=\"figure\"><h2>%1</h2><div class=\"chart\"><canvas id=\"hours-chart\">"
                           "</canvas></div></div><script type=\"application/json\" id=\"yield-data\">")
                .arg(t(QT_TRANSLATE_NOOP("LinePages", "Devices per hour")))
            + QString::fromUtf8(data) + QStringLiteral("</script>");
    const QString head = QStringLiteral("<th>%1</th><th>%2</th><th>%3</th><th>%4</th>")
                             .arg(t(QT_TRANSLATE_NOOP("LinePages", "Finished")), t(QT_TRANSLATE_NOOP("LinePages", "Failed")),
                                  t(QT_TRANSLATE_NOOP("LinePages", "Yield")), t(QT_TRANSLATE_NOOP("LinePages", "Mean cycle")));
    const auto counts = [](const YieldCounts &c) {
        return cell(QString::number(c.finished), "finished") + cell(QString::number(c.failed), "failed")
               + cell(percent(yieldOf(c.finished, c.failed))) + cell(c.finished ? seconds(c.meanCycleMs) : QString());
    };
    html += QStringLiteral("<h2>%1</h2><table id=\"station-yield\"><thead><tr><th>%2</th>")
                .arg(t(QT_TRANSLATE_NOOP("LinePages", "Stations")), t(QT_TRANSLATE_NOOP("LinePages", "Station")))
            + head + QStringLiteral("</tr></thead><tbody>");
    for (const YieldCounts &station : stations)
        html += QStringLiteral("<tr>") + cell(esc(station.station)) + counts(station) + QStringLiteral("</tr>");
    html += QStringLiteral("</tbody></table><h2>%1</h2><table id=\"port-yield\"><thead><tr><th>%2</th><th>%3</th>")
                .arg(t(QT_TRANSLATE_NOOP("LinePages", "Rows")), t(QT_TRANSLATE_NOOP("LinePages", "Station")),
                     t(QT_TRANSLATE_NOOP("LinePages", "Row")))
            + head + QStringLiteral("<th></th></tr></thead><tbody>");
    for (const YieldCounts &port : result->ports) {
        const bool marked = standsOut(port, totalOf(stations, port.station));
        html += QStringLiteral("<tr%1>").arg(marked ? QStringLiteral(" class=\"stands-out\"") : QString())
                + cell(esc(port.station)) + cell(QString::number(port.row)) + counts(port)
                + cell(marked ? t(QT_TRANSLATE_NOOP("LinePages", "fails more than its station")) : QString())
                + QStringLiteral("</tr>");
    }
    html += QStringLiteral("</tbody></table>");
    return QHttpServerResponse(kHtml, page(lang, QT_TRANSLATE_NOOP("LinePages", "Yield"), html).toUtf8());
}

QHttpServerResponse LineServer::yieldJson(const QHttpServerRequest &request)
{
    std::variant<PeriodYield, QHttpServerResponse> asked = periodYield(request);
    if (QHttpServerResponse *failure = std::get_if<QHttpServerResponse>(&asked))
        return std::move(*failure);
    const auto &[period, yield, totals] = std::get<PeriodYield>(asked);
    const LineYield *result = &yield;
    QJsonArray stations, ports, causes, hours;
    for (const YieldCounts &station : totals)
        stations.append(countsJson(station));
    for (const YieldCounts &port : result->ports) {
        QJsonObject object = countsJson(port);
        object.insert(QStringLiteral("stands_out"), standsOut(port, totalOf(totals, port.station)));
        ports.append(object);
    }
    for (const CauseCount &cause : result->causes)
        causes.append(QJsonObject{{QStringLiteral("status_text"), cause.text}, {QStringLiteral("count"), double(cause.count)}});
    for (const HourCounts &hour : result->perHour)
        hours.append(QJsonObject{{QStringLiteral("hour"), isoTime(hour.hour.toLocalTime())},
                                 {QStringLiteral("finished"), double(hour.finished)},
                                 {QStringLiteral("failed"), double(hour.failed)}});
    return QHttpServerResponse(QJsonObject{{QStringLiteral("from"), isoTime(period.from)},
                                           {QStringLiteral("to"), isoTime(period.to)},
                                           {QStringLiteral("stations"), stations},
                                           {QStringLiteral("ports"), ports},
                                           {QStringLiteral("causes"), causes},
                                           {QStringLiteral("per_hour"), hours}});
}

QString LineServer::recordsHtml(Language language, const QList<QStringList> &records) const
{
    const auto t = [&](const char *source) { return esc(text(language, source)); };
    const std::pair<const char *, const char *> columns[] = {
        {"station", QT_TRANSLATE_NOOP("LinePages", "Station")}, {"row", QT_TRANSLATE_NOOP("LinePages", "Row")},
        {"port", QT_TRANSLATE_NOOP("LinePages", "Port")}, {"start_time", QT_TRANSLATE_NOOP("LinePages", "Started")},
        {"end_time", QT_TRANSLATE_NOOP("LinePages", "Ended")}, {"mbsn", "MBSN"}, {"psn", "PSN"},
        {"encrypted_uid", QT_TRANSLATE_NOOP("LinePages", "Encrypted UID")},
        {"firmware_file", QT_TRANSLATE_NOOP("LinePages", "Firmware file")}, {"firmware_sha256", "SHA-256"},
        {"result", QT_TRANSLATE_NOOP("LinePages", "Result")}, {"status_text", QT_TRANSLATE_NOOP("LinePages", "Status")}};
    QString html = QStringLiteral("<table id=\"attempts\"><thead><tr>");
    for (const auto &[column, label] : columns)
        html += QStringLiteral("<th>") + t(label) + QStringLiteral("</th>");
    html += QStringLiteral("</tr></thead><tbody>");
    for (const QStringList &record : records) {
        html += QStringLiteral("<tr>");
        for (const auto &[column, label] : columns)
            html += QStringLiteral("<td class=\"%1\">").arg(QLatin1String(column)) + esc(recordField(record, column)) + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</tbody></table>");
}

QHttpServerResponse LineServer::tracePage(const QHttpServerRequest &request)
{
    const Language lang = language(request);
    const auto t = [&](const char *source) { return esc(text(lang, source)); };
    const QUrlQuery &query = request.query();
    QString refusal;
    const RecordFilter filter = LineQuery::filter(query, &refusal);
    if (!refusal.isEmpty())
        return refused(refusal);
    QString html = QStringLiteral("<form method=\"get\"><p>") + input("mbsn", QStringLiteral("MBSN"), query)
                   + input("psn", QStringLiteral("PSN"), query)
                   + input("uid", text(lang, QT_TRANSLATE_NOOP("LinePages", "Encrypted UID")), query)
                   + QStringLiteral("</p><p>%1 ").arg(t(QT_TRANSLATE_NOOP("LinePages", "or a station's row:")))
                   + input("station", text(lang, QT_TRANSLATE_NOOP("LinePages", "Station")), query)
                   + input("row", text(lang, QT_TRANSLATE_NOOP("LinePages", "Row")), query, "number")
                   + input("from", text(lang, QT_TRANSLATE_NOOP("LinePages", "From")), query, "date")
                   + input("to", text(lang, QT_TRANSLATE_NOOP("LinePages", "To")), query, "date")
                   + QStringLiteral("</p><button>%1</button></form>").arg(t(QT_TRANSLATE_NOOP("LinePages", "Search")));
    if (LineQuery::searches(filter)) {
        const std::optional<QList<QStringList>> records = m_source.records(filter, kTraceLimit);
        if (!records)
            return unavailable();
        html += QStringLiteral("<p><span id=\"attempt-count\">%1</span> %2 · <a href=\"/export.csv?%3\">%4</a></p>")
                    .arg(QString::number(records->size()), t(QT_TRANSLATE_NOOP("LinePages", "attempts")),
                         esc(query.toString(QUrl::FullyEncoded)), t(QT_TRANSLATE_NOOP("LinePages", "Export as CSV")))
                + recordsHtml(lang, *records);
    }
    return QHttpServerResponse(kHtml, page(lang, QT_TRANSLATE_NOOP("LinePages", "Trace"), html).toUtf8());
}

QHttpServerResponse LineServer::traceJson(const QHttpServerRequest &request)
{
    QString refusal;
    const RecordFilter filter = LineQuery::filter(request.query(), &refusal);
    if (refusal.isEmpty() && !LineQuery::searches(filter))
        refusal = LineQuery::tr("Give mbsn=, psn=, uid= or station= to trace.");
    if (!refusal.isEmpty())
        return refused(refusal);
    const std::optional<QList<QStringList>> records = m_source.records(filter, kTraceLimit);
    if (!records)
        return unavailable();
    QJsonArray attempts;
    for (const QStringList &record : *records)
        attempts.append(recordJson(record));
    return QHttpServerResponse(QJsonObject{{QStringLiteral("attempts"), attempts},
                                           {QStringLiteral("truncated"), records->size() >= kTraceLimit}});
}

QHttpServerResponse LineServer::exportCsv(const QHttpServerRequest &request)
{
    QString refusal;
    RecordFilter filter = LineQuery::filter(request.query(), &refusal);
    // Without a search, the export is a period's: today unless the request names one.
    if (refusal.isEmpty() && !LineQuery::searches(filter))
        filter.period = LineQuery::period(request.query(), &refusal);
    if (!refusal.isEmpty())
        return refused(refusal);
    const std::optional<QList<QStringList>> records = m_source.records(filter, kExportLimit);
    if (!records)
        return unavailable();
    QHttpServerResponse response(kCsv, csvOf(*records));
    response.setHeader("Content-Disposition", "attachment; filename=\"production-export.csv\"");
    return response;
}
