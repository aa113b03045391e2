// Line view benchmark at factory scale: a ledger filled with 1 million production records
// of 100 stations of 16 rows over 30 days (their rows' states and heartbeats too), served
// by tarsel-line. Prints each page's median time as the browser waits for it, with the
// ledger's indexes and again with the line view's indexes dropped (the same statements
// then read the table), and the ratio.
// Usage: bench_line [URI [RECORDS [SHOTS]]]  (URI default, also when empty:
// postgresql:///$PGDATABASE, libpq's environment giving the rest, e.g. under pg_virtualenv;
// RECORDS: 1000000; SHOTS: a folder for headless Chromium's pictures of the pages.)
#include "config/SerialLedger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 kDefaultRecords = 1000000;
constexpr int kStations = 100;
constexpr int kRows = 16;
constexpr int kDays = 30;
// Requests per page with the indexes, and without them (each reads the whole table).
constexpr int kRepeats = 21;
constexpr int kRepeatsWithoutIndex = 5;
constexpr int kStartWaitMs = 20000;
constexpr int kRequestWaitMs = 120000;
// One device in this many fails, with one of a few causes; one row of one station fails
// one device in kWeakRowFailureEvery more, so that it stands out.
constexpr int kFailureEvery = 25;
constexpr int kWeakRowFailureEvery = 7;
constexpr int kShotWaitMs = 60000;

struct Page {
    const char *name;
    QString path;
    const char *index;
};

bool exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "%s\n%s\n", qPrintable(sql), qPrintable(q.lastError().text()));
    return false;
}

// Milliseconds until the whole reply is in; -1 when it fails.
double timedGet(QNetworkAccessManager &manager, const QString &url)
{
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kRequestWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    reply->readAll();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    delete reply;
    return ok ? ms : -1;
}

double median(QNetworkAccessManager &manager, const QString &url, int repeats)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const double ms = timedGet(manager, url);
        if (ms < 0)
            return -1;
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString uri = args.value(1).isEmpty()
                            ? QStringLiteral("postgresql:///") + qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres"))
                            : args.value(1);
    const qint64 records = args.size() > 2 ? args.value(2).toLongLong() : kDefaultRecords;

    LedgerAddress address;
    const QString refusal = PostgresLedger::parseAddress(uri, address);
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(refusal));
        return 1;
    }
    QSqlDatabase db = address.addDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    if (!db.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    const QStringList lineIndexes{QStringLiteral("tarsel_production_end_time"), QStringLiteral("tarsel_production_mbsn"),
                                  QStringLiteral("tarsel_production_psn"), QStringLiteral("tarsel_production_uid"),
                                  QStringLiteral("tarsel_production_station_row")};
    PostgresLedger admin(uri, QStringLiteral("bench-administrator"));
    // Filled without the indexes, which are then built once.
    if (!exec(db, QStringLiteral("DROP TABLE IF EXISTS tarsel_mbsn, tarsel_psn, tarsel_production, tarsel_lease_cursor, "
                                 "tarsel_port_state, tarsel_station_heartbeat, tarsel_ledger_schema"))
        || !admin.initialise())
        return 1;
    for (const QString &index : lineIndexes) {
        if (!exec(db, QStringLiteral("DROP INDEX %1").arg(index)))
            return 1;
    }
    QElapsedTimer fill;
    fill.start();
    // Record i: station i % 100, row (i / 100) % 16, ending evenly over the last 30 days.
    const QString insert = QStringLiteral(
        "INSERT INTO tarsel_production (attempt, start_time, end_time, station, mode, port_row, port, chip_id, "
        "chip_family, encrypted_uid, mbsn, psn, firmware_file, firmware_size, firmware_sha256, result, status_text, "
        "duration_ms, payload_bytes, retries) "
        "SELECT gen_random_uuid(), t - interval '62 seconds', t, 'station' || lpad((i % %1)::text, 3, '0'), 'serial', "
        "(i / %1) % %2 + 1, 'COM' || ((i / %1) % %2 + 1), '0x00004141', 'Q41', "
        "'0x' || upper(lpad(to_hex(i), 8, '0')), 'MB' || lpad(i::text, 10, '0'), 'PS' || lpad(i::text, 10, '0'), "
        "'job.lod', 524288, repeat('ab', 32), "
        "CASE WHEN f THEN 'failed' ELSE 'finished' END, "
        "CASE WHEN f THEN (ARRAY['Verify flash failed!', 'Enter host mode failed!', 'Base address was not matched!'])[(hashint4(i + 1) & 2147483647) % 5 / 2 + 1] "
        "ELSE 'Finished!' END, 60000 + i % 5000, 524288, 0 "
        "FROM (SELECT i, now() - (interval '%3 days') * (i::float8 / %5) AS t, "
        "hashint4(i) % %4 = 0 OR (i % %1 = 5 AND (i / %1) % %2 = 2 AND i % %6 = 0) AS f "
        "FROM generate_series(0, %5 - 1) AS i) AS s")
                               .arg(kStations)
                               .arg(kRows)
                               .arg(kDays)
                               .arg(kFailureEvery)
                               .arg(records)
                               .arg(kWeakRowFailureEvery);
    // Most rows at work, some just finished, failed or waiting for a board.
    const QString states = QStringLiteral(
        "INSERT INTO tarsel_port_state SELECT 'station' || lpad(s::text, 3, '0'), r, 'COM' || r, "
        "(ARRAY[3, -1, 1, 2, 2, 2, 2, 2, 2])[(s * 16 + r) % 9 + 1], "
        "(ARRAY['Finished!', 'Verify flash failed!', 'Idle', 'Downloading...', 'Downloading...', "
        "'Downloading...', 'Downloading...', 'Downloading...', 'Downloading...'])[(s * 16 + r) % 9 + 1], "
        "(s * 7 + r * 13) % 100, now(), NULL, now() "
        "FROM generate_series(0, %1 - 1) AS s, generate_series(1, %2) AS r")
                               .arg(kStations)
                               .arg(kRows);
    const QString beats = QStringLiteral("INSERT INTO tarsel_station_heartbeat SELECT 'station' || lpad(s::text, 3, '0'), "
                                         "now() FROM generate_series(0, %1 - 1) AS s")
                              .arg(kStations);
    if (!exec(db, insert) || !exec(db, states) || !exec(db, beats) || !admin.initialise()
        || !exec(db, QStringLiteral("VACUUM ANALYZE tarsel_production")))
        return 1;
    std::printf("filled %lld records of %d stations x %d rows over %d days in %.1f s (indexes built)\n",
                static_cast<long long>(records), kStations, kRows, kDays, double(fill.elapsed()) / 1000);

    QProcess line;
    line.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    line.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tarsel-line"),
               {"--ledger", uri, "--listen", "127.0.0.1:0"});
    QString base;
    static const QRegularExpression listening(QStringLiteral("Listening on (http://\\S+)/"));
    QByteArray out;
    while (base.isEmpty() && line.waitForReadyRead(kStartWaitMs)) {
        out += line.readAllStandardOutput();
        base = listening.match(QString::fromUtf8(out)).captured(1);
    }
    if (base.isEmpty()) {
        std::fprintf(stderr, "tarsel-line did not start\n");
        return 1;
    }
    const QString day = QDate::currentDate().addDays(-kDays / 2).toString(Qt::ISODate);
    const QString week = QDate::currentDate().addDays(-7).toString(Qt::ISODate);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString mbsn = QStringLiteral("MB%1").arg(records / 2, 10, 10, QLatin1Char('0'));
    const QString psn = QStringLiteral("PS%1").arg(records / 3, 10, 10, QLatin1Char('0'));
    const QList<Page> pages{
        {"Now (page)", QStringLiteral("/now"), "tarsel_port_state, tarsel_station_heartbeat; end_time (today's counts)"},
        {"Now (JSON)", QStringLiteral("/api/now"), "as above"},
        {"Yield, today", QStringLiteral("/yield"), "end_time (index only)"},
        {"Yield, one day", QStringLiteral("/yield?from=") + day, "end_time (index only)"},
        {"Yield, 7 days (JSON)", QStringLiteral("/api/yield?from=") + week + QStringLiteral("&to=") + today,
         "end_time (index only)"},
        {"Trace by MBSN", QStringLiteral("/trace?mbsn=") + mbsn, "mbsn"},
        {"Trace by PSN (JSON)", QStringLiteral("/api/trace?psn=") + psn, "psn"},
        {"Trace by UID", QStringLiteral("/trace?uid=0x%1").arg(records / 4, 8, 16, QLatin1Char('0')), "uid"},
        {"Trace station row, one day", QStringLiteral("/trace?station=station042&row=7&from=") + day, "station_row"},
        {"Export station row, one day", QStringLiteral("/export.csv?station=station042&row=7&from=") + day, "station_row"},
    };
    QNetworkAccessManager manager;
    std::vector<double> indexed;
    for (const Page &page : pages)
        indexed.push_back(median(manager, base + page.path, kRepeats));
    for (const QString &index : lineIndexes) {
        if (!exec(db, QStringLiteral("DROP INDEX %1").arg(index)))
            return 1;
    }
    std::vector<double> plain;
    for (const Page &page : pages)
        plain.push_back(median(manager, base + page.path, kRepeatsWithoutIndex));
    // The bench's ledger keeps its indexes afterwards.
    if (!admin.initialise())
        return 1;

    std::printf("\n%-30s %12s %14s %8s  %s\n", "page", "indexed ms", "no index ms", "ratio", "index (tarsel_production_...)");
    for (qsizetype i = 0; i < pages.size(); ++i)
        std::printf("%-30s %12.1f %14.1f %7.1fx  %s\n", pages[i].name, indexed[size_t(i)], plain[size_t(i)],
                    indexed[size_t(i)] > 0 ? plain[size_t(i)] / indexed[size_t(i)] : 0.0, pages[i].index);
    const QString shots = args.value(3);
    // The pictures show stations alive but one, with devices of different ages.
    const QString fresh = QStringLiteral(
        "UPDATE tarsel_station_heartbeat SET beat_at = now() - CASE WHEN station = 'station001' "
        "THEN interval '5 minutes' ELSE interval '2 seconds' END; "
        "UPDATE tarsel_port_state SET device_start = now() - (port_row * 4 + length(station)) * interval '1 second', "
        "progress = CASE code WHEN 3 THEN 100 WHEN 1 THEN 0 ELSE progress END, "
        "device_end = CASE WHEN code IN (3, -1) THEN now() END");
    if (!shots.isEmpty() && exec(db, fresh)) {
        const QList<std::pair<QString, QString>> shotPages{
            {QStringLiteral("now"), QStringLiteral("/now")},
            {QStringLiteral("yield"), QStringLiteral("/yield?from=") + week + QStringLiteral("&to=") + today},
            {QStringLiteral("trace"), QStringLiteral("/trace?station=station005&row=3&from=") + day},
            {QStringLiteral("now-zh"), QStringLiteral("/now")},
        };
        for (const auto &[name, path] : shotPages) {
            QProcess browser;
            browser.start(QStringLiteral("chromium"),
                          {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--virtual-time-budget=3000",
                           "--window-size=1280,1000", name.endsWith(QLatin1String("-zh")) ? "--accept-lang=zh-CN" : "--accept-lang=en-US",
                           "--screenshot=" + shots + QLatin1Char('/') + name + QStringLiteral(".png"), base + path});
            browser.waitForFinished(kShotWaitMs);
        }
    }
    line.kill();
    line.waitForFinished();
    return 0;
}
