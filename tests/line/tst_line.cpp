// The line view against real stations: two headless stations with simulated boards run
// their jobs into one PostgreSQL ledger and their own production logs, and tarsel-line
// serves both; headless Chromium loads the pages and the test reads their DOM against the
// records the stations' logs hold (read by the tests' own CSV reader). Also the live
// page while a station runs and after it is killed, and the refusals and escaping.
#include "config/ConfigFile.h"
#include "config/DownloadSettings.h"
#include "config/ProductionLog.h"
#include "config/Reporter.h"
#include "config/SerialLedger.h"
#include "tests/support/CsvRows.h"
#include "tests/support/DemoStation.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <numeric>

namespace {

const char kFlashType[] = "flsh_spi8m";
constexpr uint32_t kFirmwareBytes = 64 * 1024;
constexpr int kStations = 2;
constexpr int kPorts = 2;
constexpr int kBoardsPerPort = 2;
constexpr int kToolWaitMs = 180000;
constexpr int kStartWaitMs = 20000;
constexpr int kPageWaitMs = 60000;
// Long enough for the heartbeat to lapse on a busy machine.
constexpr int kOfflineWaitMs = 90000;
// The board count that keeps the live station busy until the test kills it.
constexpr int kLiveBoards = 1000;
const QString kHostileStation = QStringLiteral("<script>alert(1)</script>");
const QString kHostileStatus = QStringLiteral("<img src=x onerror=alert(2)>");

QString binDir()
{
    return qEnvironmentVariable("TARSEL_BIN_DIR");
}

QString ledgerUri()
{
    if (qEnvironmentVariableIsSet("TARSEL_NO_POSTGRES"))
        return {};
    return QStringLiteral("postgresql:///") + qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres"));
}

QString stationName(int n)
{
    return QStringLiteral("line-station%1").arg(n + 1);
}

// A running tarsel-line and its address.
class LineProcess {
public:
    bool start(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(binDir() + QStringLiteral("/tarsel-line"),
                        QStringList{"--listen", "127.0.0.1:0"} + arguments);
        static const QRegularExpression listening(QStringLiteral("Listening on (http://\\S+)/"));
        QByteArray out;
        QDeadlineTimer deadline(kStartWaitMs);
        while (!deadline.hasExpired() && m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            out += m_process.readAllStandardOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(out));
            if (match.hasMatch()) {
                m_base = match.captured(1);
                return true;
            }
        }
        return false;
    }
    ~LineProcess()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString url(const QString &path) const { return m_base + path; }

private:
    QProcess m_process;
    QString m_base;
};

struct Reply {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

Reply httpGet(const QString &url)
{
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kPageWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    Reply result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                 reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll()};
    delete reply;
    return result;
}

QJsonObject jsonGet(const QString &url)
{
    return QJsonDocument::fromJson(httpGet(url).body).object();
}

// The page as headless Chromium leaves it once its scripts ran; with `screenshot`, a
// picture of it instead (and the DOM is not read).
QString chromium(const QString &url, const QString &screenshot = {}, const QString &language = QStringLiteral("en-US"))
{
    QTemporaryDir profile;
    QProcess browser;
    QStringList arguments{"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                          "--user-data-dir=" + profile.path(), "--accept-lang=" + language,
                          "--lang=" + language, "--virtual-time-budget=3000", "--window-size=1280,900"};
    arguments << (screenshot.isEmpty() ? QStringLiteral("--dump-dom") : QStringLiteral("--screenshot=") + screenshot) << url;
    browser.start(QStringLiteral("chromium"), arguments);
    if (!browser.waitForFinished(kPageWaitMs))
        return {};
    return QString::fromUtf8(browser.readAllStandardOutput());
}

int countOf(const QString &html, const QString &pattern)
{
    return int(html.count(QRegularExpression(pattern)));
}

// The numbers in the column `className` of a table's rows.
QList<int> columnNumbers(const QString &table, const char *className)
{
    QList<int> numbers;
    const QRegularExpression cell(QStringLiteral("<td class=\"%1\">(\\d+)</td>").arg(QLatin1String(className)));
    for (const QRegularExpressionMatch &match : cell.globalMatch(table))
        numbers << match.captured(1).toInt();
    return numbers;
}

QString tableOf(const QString &html, const char *id)
{
    const qsizetype start = html.indexOf(QStringLiteral("<table id=\"%1\"").arg(QLatin1String(id)));
    return start < 0 ? QString() : html.mid(start, html.indexOf(QStringLiteral("</table>"), start) - start);
}

} // namespace

class tst_Line : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pages_data();
    void pages();
    void refusalsAndEscaping_data();
    void refusalsAndEscaping();
    void liveStation();

private:
    // A demo station with `ports` serial rows, publishing into the ledger when there is one.
    void prepareStation(const QString &dir, const QString &name, int ports);
    QProcess *startStation(const QString &dir, int ports, int boards);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_ledger;
    QStringList m_stationDirs;
    // Every record of the two stations' logs.
    QList<QStringList> m_records;
    QString m_shots;
};

void tst_Line::prepareStation(const QString &dir, const QString &name, int ports)
{
    QVERIFY(QDir().mkpath(dir));
    QString error;
    QVERIFY2(prepareDemoStation(binDir() + QStringLiteral("/../sample-installation"), dir, kFlashType, kFirmwareBytes,
                                ports, &error),
             qPrintable(error));
    DownloadSettings settings;
    RecordingReporter quiet;
    ConfigFile file(settings, quiet, dir);
    QVERIFY(file.readConfigFile());
    settings.SNLEDGER_URI = m_ledger;
    settings.SNLEDGER_STATION = name;
    QVERIFY(file.saveConfigFile());
}

QProcess *tst_Line::startStation(const QString &dir, int ports, int boards)
{
    auto *tool = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The single-instance lock is the station's own.
    env.insert(QStringLiteral("TMPDIR"), dir);
    tool->setProcessEnvironment(env);
    tool->start(binDir() + QStringLiteral("/tarsel-download"),
                {"--app-dir", dir, "--headless", "--simulate", QString::number(ports), "--devices", QString::number(boards)});
    return tool;
}

void tst_Line::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_shots = binDir() + QStringLiteral("/../line-screenshots");
    QVERIFY(QDir().mkpath(m_shots));
    m_ledger = ledgerUri();
    if (!m_ledger.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        db.setDatabaseName(qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres")));
        QVERIFY(db.open());
        QSqlQuery(db).exec(QStringLiteral("DROP TABLE IF EXISTS tarsel_mbsn, tarsel_psn, tarsel_production, "
                                          "tarsel_lease_cursor, tarsel_port_state, tarsel_station_heartbeat, "
                                          "tarsel_ledger_schema"));
        PostgresLedger admin(m_ledger, QStringLiteral("administrator"));
        QVERIFY2(admin.initialise(), qPrintable(admin.lastError()));
    }
    QList<QProcess *> tools;
    for (int n = 0; n < kStations; ++n) {
        const QString dir = m_dir->filePath(stationName(n));
        prepareStation(dir, stationName(n), kPorts);
        m_stationDirs << dir;
        tools << startStation(dir, kPorts, kBoardsPerPort);
    }
    for (QProcess *tool : std::as_const(tools)) {
        QVERIFY(tool->waitForFinished(kToolWaitMs));
        QVERIFY2(tool->exitCode() == 0, tool->readAllStandardError().constData());
    }
    for (const QString &dir : std::as_const(m_stationDirs))
        m_records += productionLogRows(dir);
    QCOMPARE(m_records.size(), kStations * kPorts * kBoardsPerPort);
}

void tst_Line::pages_data()
{
    QTest::addColumn<bool>("fromLedger");
    QTest::newRow("ledger") << true;
    QTest::newRow("logs") << false;
}

// Every page from either source shows what the stations' logs hold: both stations and
// their rows, each station's finished and failed counts, a traced MBSN's one attempt, and
// the export gives back the logs' own lines.
void tst_Line::pages()
{
    QFETCH(bool, fromLedger);
    if (fromLedger && m_ledger.isEmpty())
        QSKIP("No PostgreSQL server binary on this machine (install postgresql and postgresql-common).");
    LineProcess line;
    QVERIFY(line.start(fromLedger ? QStringList{"--ledger", m_ledger} : QStringList{"--logs"} + m_stationDirs));
    const QString source = QString::fromLatin1(QTest::currentDataTag());

    const QString now = chromium(line.url(QStringLiteral("/now")));
    QCOMPARE(countOf(now, QStringLiteral("<section class=\"station\"")), kStations);
    for (int n = 0; n < kStations; ++n)
        QVERIFY2(now.contains(QStringLiteral("data-station=\"%1\"").arg(stationName(n))), qPrintable(now));
    QCOMPARE(countOf(now, QStringLiteral("<tr class=\"state-?\\d+\" data-row=")), kStations * kPorts);

    const QString yield = chromium(line.url(QStringLiteral("/yield")));
    const QString stations = tableOf(yield, "station-yield");
    qint64 finished = 0;
    qint64 failed = 0;
    for (const QStringList &record : std::as_const(m_records)) {
        finished += logField(record, "result") == QLatin1String("finished");
        failed += logField(record, "result") == QLatin1String("failed");
    }
    const QList<int> finishedCells = columnNumbers(stations, "finished");
    const QList<int> failedCells = columnNumbers(stations, "failed");
    QCOMPARE(finishedCells.size(), kStations);
    QCOMPARE(std::accumulate(finishedCells.cbegin(), finishedCells.cend(), qint64(0)), finished);
    QCOMPARE(std::accumulate(failedCells.cbegin(), failedCells.cend(), qint64(0)), failed);
    QCOMPARE(columnNumbers(tableOf(yield, "port-yield"), "finished").size(), kStations * kPorts);
    // The charts were drawn: Chart.js sizes its canvases.
    QVERIFY2(yield.contains(QRegularExpression(QStringLiteral("<canvas id=\"causes-chart\"[^>]*style=\"[^\"]*height"))),
             qPrintable(yield));

    const QStringList traced = m_records.last();
    const QString mbsn = logField(traced, "mbsn");
    QVERIFY(!mbsn.isEmpty());
    const QString trace = chromium(line.url(QStringLiteral("/trace?mbsn=") + mbsn));
    QVERIFY2(trace.contains(QStringLiteral("<span id=\"attempt-count\">1</span>")), qPrintable(trace));
    const QString attempts = tableOf(trace, "attempts");
    for (const char *column : {"station", "row", "port", "mbsn", "firmware_sha256", "result"}) {
        const QString expected = QStringLiteral("<td class=\"%1\">%2</td>").arg(QLatin1String(column), logField(traced, column));
        QVERIFY2(attempts.contains(expected), qPrintable(expected + QStringLiteral(" in ") + attempts));
    }

    const Reply exported = httpGet(line.url(QStringLiteral("/export.csv")));
    QCOMPARE(exported.status, 200);
    bool ok = false;
    QList<QStringList> rows = csvRows(exported.body, &ok);
    QVERIFY(ok);
    QCOMPARE(rows.takeFirst(), ProductionRecord::columns());
    const auto sorted = [](QList<QStringList> list) {
        std::sort(list.begin(), list.end());
        return list;
    };
    QCOMPARE(sorted(rows), sorted(m_records));

    if (fromLedger) {
        for (const char *page : {"now", "yield"})
            chromium(line.url(QStringLiteral("/") + QLatin1String(page)), QStringLiteral("%1/%2.png").arg(m_shots, QLatin1String(page)));
        chromium(line.url(QStringLiteral("/trace?mbsn=") + mbsn), m_shots + QStringLiteral("/trace.png"));
        chromium(line.url(QStringLiteral("/now")), m_shots + QStringLiteral("/now-zh.png"), QStringLiteral("zh-CN"));
        QVERIFY(QFileInfo(m_shots + QStringLiteral("/now.png")).size() > 0);
    }
    Q_UNUSED(source);
}

void tst_Line::refusalsAndEscaping_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("neverShown");
    const QString unescaped = QStringLiteral("<script>alert");
    QTest::newRow("from not a day") << "/api/yield?from=yesterday" << 400 << "is not a day" << "";
    QTest::newRow("from impossible day") << "/yield?from=2026-02-30" << 400 << "is not a day" << "";
    QTest::newRow("to not a day") << "/api/yield?to=2026-13-01" << 400 << "is not a day" << "";
    QTest::newRow("period backwards") << "/api/yield?from=2026-03-02&to=2026-03-01" << 400 << "ends before it starts" << "";
    QTest::newRow("period too long") << "/api/yield?from=2020-01-01&to=2026-01-01" << 400 << "longer than 366 days" << "";
    QTest::newRow("mbsn with a space") << "/api/trace?mbsn=MB%2000" << 400 << "is not a serial number" << "";
    QTest::newRow("psn too long") << "/trace?psn=" + QString(100, QLatin1Char('P')) << 400 << "is not a serial number" << "";
    QTest::newRow("uid not hex") << "/api/trace?uid=0x1234567G" << 400 << "eight hexadecimal digits" << "";
    QTest::newRow("row out of range") << "/api/trace?station=a&row=17" << 400 << "from 1 to 16" << "";
    QTest::newRow("station with a control character") << "/api/trace?station=a%0Ab" << 400 << "control characters" << "";
    QTest::newRow("trace without a key") << "/api/trace" << 400 << "to trace" << "";
    QTest::newRow("refusal quotes markup as plain text") << "/trace?mbsn=%3Cscript%3E%20x" << 400 << "\"<script> x\"" << "";
    QTest::newRow("station name escaped on Now") << "/now" << 200 << "&lt;script&gt;alert(1)&lt;/script&gt;" << unescaped;
    QTest::newRow("status escaped on Now") << "/now" << 200 << "&lt;img src=x onerror=alert(2)&gt;" << "<img src=x";
    QTest::newRow("cause escaped on Yield") << "/yield" << 200 << "&lt;img src=x" << "<img src=x";
    QTest::newRow("chart data cannot end its script") << "/yield" << 200 << "\\u003cimg src=x" << "<img src=x";
    QTest::newRow("station escaped on Trace") << "/trace?station=%3Cscript%3Ealert(1)%3C%2Fscript%3E" << 200
                                              << "<td class=\"station\">&lt;script&gt;" << unescaped;
    QTest::newRow("search echoed escaped") << "/trace?mbsn=%22%3E%3Cscript%3Ealert(3)" << 200 << "value=\"&quot;&gt;&lt;script&gt;"
                                           << "<script>alert(3)";
}

// Malformed input is refused with 400 and a text that says why; texts from the logs and
// from the request reach the page escaped. Served from a log folder holding a station whose
// name and status text are markup, written by the production log itself.
void tst_Line::refusalsAndEscaping()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, shown);
    QFETCH(QString, neverShown);
    const QString hostile = m_dir->filePath(QStringLiteral("hostile"));
    if (!QFileInfo::exists(hostile)) {
        ProductionRecord record;
        record.station = kHostileStation;
        record.statusText = kHostileStatus;
        record.result = ProductionRecord::Result::Failed;
        record.row = 1;
        record.port = QStringLiteral("COM1");
        record.startTime = QDateTime::currentDateTime().addSecs(-1);
        record.endTime = QDateTime::currentDateTime();
        QVERIFY(ProductionLog(hostile).append(record));
    }
    LineProcess line;
    QVERIFY(line.start({"--logs", hostile}));
    const Reply reply = httpGet(line.url(path));
    QCOMPARE(reply.status, status);
    // A refusal is plain text, so the browser shows what it quotes as it is.
    if (status != 200)
        QVERIFY2(reply.contentType.startsWith("text/plain"), reply.contentType.constData());
    QVERIFY2(reply.body.contains(shown.toUtf8()), reply.body.constData());
    if (!neverShown.isEmpty())
        QVERIFY2(!reply.body.contains(neverShown.toUtf8()), reply.body.constData());
}

// A running station's rows change on the Now page, and once it is killed the page shows it
// offline.
void tst_Line::liveStation()
{
    if (m_ledger.isEmpty())
        QSKIP("No PostgreSQL server binary on this machine (install postgresql and postgresql-common).");
    const QString name = QStringLiteral("live-station");
    const QString dir = m_dir->filePath(name);
    prepareStation(dir, name, 1);
    LineProcess line;
    QVERIFY(line.start({"--ledger", m_ledger}));
    QProcess *tool = startStation(dir, 1, kLiveBoards);
    const auto liveRow = [&]() -> QJsonObject {
        for (const QJsonValue &station : jsonGet(line.url(QStringLiteral("/api/now")))[QStringLiteral("stations")].toArray()) {
            if (station[QStringLiteral("station")].toString() == name)
                return station.toObject();
        }
        return {};
    };
    QTRY_VERIFY_WITH_TIMEOUT(liveRow()[QStringLiteral("rows")].toArray().size() == 1, kStartWaitMs * 3);
    const QString rowPattern = QStringLiteral("data-station=\"%1\".*?<tr class=\"state(-?\\d+)\" data-row=\"1\">.*?"
                                              "<progress max=\"100\" value=\"(\\d+)\">.*?<td>([0-9.]* s)?</td></tr>")
                                   .arg(name);
    const QRegularExpression row(rowPattern, QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch first = row.match(chromium(line.url(QStringLiteral("/now"))));
    QVERIFY(first.hasMatch());
    // The next page shows the row moved on: another state, progress or device time.
    QString second;
    QTRY_VERIFY_WITH_TIMEOUT((second = row.match(chromium(line.url(QStringLiteral("/now")))).capturedTexts().mid(1).join(QLatin1Char('|')))
                                 != first.capturedTexts().mid(1).join(QLatin1Char('|')),
                             kPageWaitMs);
    QVERIFY(liveRow()[QStringLiteral("online")].toBool());

    tool->kill();
    QVERIFY(tool->waitForFinished(kStartWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!liveRow()[QStringLiteral("online")].toBool(), kOfflineWaitMs);
    const QString after = chromium(line.url(QStringLiteral("/now")));
    QVERIFY2(after.contains(QStringLiteral("data-station=\"%1\"><h2>%1 <span class=\"offline\">").arg(name)), qPrintable(after));
}

QTEST_GUILESS_MAIN(tst_Line)
#include "tst_line.moc"
