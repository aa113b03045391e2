// The line view's HTTP side: the pages Now, Yield and Trace, the export, their JSON under
// /api/, and the page assets (Chart.js among them) from the program's resources. Reads
// only; every text from the source is escaped in the pages.
#pragma once

#include "line/LineData.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QTranslator>

#include <variant>

class QHttpServerRequest;

class LineServer {
public:
    // translations: the folder holding the tool's Chinese catalogue (none: English only).
    LineServer(LineSource &source, const QString &translations);

    // Returns the port it listens on (the one asked for, or the one given for 0); 0 when it
    // cannot listen there.
    quint16 listen(const QHostAddress &address, quint16 port);

private:
    enum class Language { English, Chinese };
    // The request's language: the first the browser prefers that the view speaks.
    static Language language(const QHttpServerRequest &request);
    QString text(Language language, const char *source) const;

    QHttpServerResponse nowPage(const QHttpServerRequest &request);
    QHttpServerResponse yieldPage(const QHttpServerRequest &request);
    QHttpServerResponse tracePage(const QHttpServerRequest &request);
    QHttpServerResponse nowJson(const QHttpServerRequest &request);
    QHttpServerResponse yieldJson(const QHttpServerRequest &request);
    QHttpServerResponse traceJson(const QHttpServerRequest &request);
    QHttpServerResponse exportCsv(const QHttpServerRequest &request);

    // The request's period and its yield, or the response that refuses the request or
    // reports the source's failure.
    struct PeriodYield {
        LinePeriod period;
        LineYield yield;
        QList<YieldCounts> stations;
    };
    std::variant<PeriodYield, QHttpServerResponse> periodYield(const QHttpServerRequest &request);
    QString stationsHtml(Language language, const LineNow &now) const;
    QString recordsHtml(Language language, const QList<QStringList> &records) const;
    QString page(Language language, const char *title, const QString &body) const;
    // The source's failure as the browser gets it.
    QHttpServerResponse unavailable() const;

    LineSource &m_source;
    QTranslator m_chinese;
    bool m_hasChinese = false;
    QHttpServer m_server;
};
