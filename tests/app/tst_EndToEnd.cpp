// The whole tool against simulated targets on pseudo-terminals: the same station the
// window and the headless runner drive, a generated job, and 16 (or a few) ports each
// serving a line of boards. What a board holds afterwards is read from the simulator's
// dumps of every board it took off the line.
#include "app/DownloadStation.h"
#include "app/HeadlessRunner.h"
#include "app/MainWindow.h"
#include "config/ConfigFile.h"
#include "config/LedgerOutbox.h"
#include "config/SerialLedger.h"
#include "data/DemoFiles.h"
#include "image/LodImage.h"
#include "link/PortName.h"
#include "link/ProtocolClock.h"
#include "sim/Simulator.h"
#include "target/Fastpf_top.h"
#include "tests/support/CsvRows.h"
#include "tests/support/DemoStation.h"
#include "tests/support/LedgerCluster.h"
#include "tests/support/QuitQuestion.h"
#include "tests/support/ShardedTestMain.h"
#include "tests/support/StatusReports.h"
#include "ui/QColorLineEdit.h"
#include "ui/QDownloadTimeLCD.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>

namespace {

constexpr int kSpeedup = 10;
// The line's gap between two boards, in probe limits.
constexpr int kSwapMarginFactor = 2;
const char kFlashType[] = "flsh_spi8m";
constexpr uint32_t kFirmwareBytes = 64 * 1024;
// Paced at the line's baud rate, far longer to program than a limited run lasts.
constexpr uint32_t kLongFirmwareBytes = 900 * 1024;
constexpr int kTimeLimitSeconds = 5;
// What the close waits for threads still working; a run whose ports stopped when told
// never waits it out.
constexpr int kCloseGraceSeconds = 2;
constexpr int kMsPerSecond = 1000;

struct RowLog {
    QStringList reports;  // "code text"
};

} // namespace

class tst_EndToEnd : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sixteenPortsTwoBoardsEach();
    void deviceFailureAndItsNumbers_data();
    void deviceFailureAndItsNumbers();
    void stopAllDuringProgramming();
    void closingTheWindowJoinsRunningThreads();
    void calibrationOnlyJobKeepsTheBoardsOtherParts();
    void stopAfterProgrammingKeepsNumbersUsed_data();
    void stopAfterProgrammingKeepsNumbersUsed();
    void exhaustedPoolFailsTheDevice();
    void killBetweenProgrammingAndMarking_data();
    void killBetweenProgrammingAndMarking();
    void productionLogAndCountersOfARunWithTwoFailureCauses();
    void finishedRecordIsOnDiskBeforeTheReport();
    void unwritableLogFailsTheDevice();
    void stationsShareOneLedger();
    void ledgerAwayMidJob_data();
    void ledgerAwayMidJob();
    void deadBoardAndTimeLimit();
    void headlessRunCountsEveryOutcome_data();
    void headlessRunCountsEveryOutcome();
    void signalWhileTheLedgerIsAwaited();
    void frozenLedgerNeverHoldsTheRun_data();
    void frozenLedgerNeverHoldsTheRun();

private:
    // An installation with a small firmware job, `ports` ports in use and serial numbers
    // from the custom generator; simulated boards attached as COM1 ... COMn.
    // `abandonMs`: the line takes a board off once the tool left it silent this long.
    void prepare(int ports, int boardsPerPort, const QString &faults = {}, int abandonMs = 3500);
    void collectReports(DownloadStation &station);
    // The windowless start-up: settings and layout, pools, threads, job; reports collected.
    DownloadStation &loadStation();
    // Changes the installation's settings file before the station reads it.
    void editSettings(const std::function<void(DownloadSettings &)> &edit,
                      const QString &dir = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Simulator> m_sim;
    std::function<void(int, int)> m_onFinished;  // for the next prepare()
    // For the next prepare(): the firmware's size, and boards paced at the line's baud rate
    // with flash at its real speed.
    uint32_t m_firmwareBytes = kFirmwareBytes;
    bool m_pace = false;
    std::atomic<QDownloadThread *> m_stopOnFinish{nullptr};
    RecordingReporter m_reporter;
    std::unique_ptr<DownloadStation> m_station;
    std::array<RowLog, kPortCount> m_rows;
    QString m_dumpDir;
    int m_ports = 0;
};

void tst_EndToEnd::init()
{
    ProtocolClock::setSpeedup(kSpeedup);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_reporter.messages.clear();
    for (RowLog &row : m_rows)
        row.reports.clear();
}

void tst_EndToEnd::cleanup()
{
    m_station.reset();
    m_sim.reset();
    m_onFinished = nullptr;
    m_stopOnFinish = nullptr;
    m_firmwareBytes = kFirmwareBytes;
    m_pace = false;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    PortName::clearOverrides();
    ProtocolClock::setSpeedup(1);
    ProtocolClock::setLimitSpeedup(1);
}

void tst_EndToEnd::prepare(int ports, int boardsPerPort, const QString &faults, int abandonMs)
{
    m_ports = ports;
    const QString dir = m_dir->path();
    QString error;
    QVERIFY2(prepareDemoStation(qEnvironmentVariable("TARSEL_BIN_DIR")
                                    + QStringLiteral("/../sample-installation"),
                                dir, kFlashType, m_firmwareBytes, ports, &error),
             qPrintable(error));

    m_dumpDir = dir + QStringLiteral("/dumps");
    SimOptions options;
    options.family = QStringLiteral("Q41");
    options.flashType = QString::fromLatin1(kFlashType);
    options.devicesPerPort = boardsPerPort;
    options.faults = faults;
    options.dumpDir = m_dumpDir;
    // The tool's pauses run faster than real time; so does the line's linger. The gap
    // between two boards stays well beyond the probe's limit, which keeps to real time: the
    // tool sees a board gone only when a probe goes unanswered that long, and a board
    // swapped in sooner (a probe delayed on a loaded machine) would pass for the one just
    // programmed.
    options.lingerMs = 300;
    options.gapMs = int(kSwapMarginFactor * ProtocolClock::limitRealMs(Fastpf_top::kProbeTimeoutMs));
    options.abandonMs = abandonMs;
    options.onFinished = m_onFinished;
    options.pace = m_pace;
    m_sim = std::make_unique<Simulator>();
    QVERIFY2(m_sim->start(ports, options, &error), qPrintable(error));
    for (int port = 1; port <= ports; ++port)
        PortName::setOverride(port, m_sim->devicePath(port));

    QDir::setCurrent(dir);
    PortName::setAppDir(dir);
    m_station = std::make_unique<DownloadStation>(m_reporter, dir);
}

DownloadStation &tst_EndToEnd::loadStation()
{
    DownloadStation &station = *m_station;
    station.readSettingsAndLayout();
    station.preparePools();
    station.prepareThreads();
    station.loadJobFiles();
    collectReports(station);
    return station;
}

void tst_EndToEnd::editSettings(const std::function<void(DownloadSettings &)> &edit,
                                const QString &dir)
{
    DownloadSettings settings;
    RecordingReporter quiet;
    ConfigFile file(settings, quiet, dir.isEmpty() ? m_dir->path() : dir);
    QVERIFY(file.readConfigFile());
    edit(settings);
    QVERIFY(file.saveConfigFile());
}

void tst_EndToEnd::collectReports(DownloadStation &station)
{
    for (int row = 0; row < kPortCount; ++row) {
        connect(&station.serialThread(row), &QDownloadWorker::statusReported, this,
                [this, row](int code, const QString &text) {
                    m_rows[row].reports << QStringLiteral("%1 %2").arg(code).arg(text);
                });
    }
}

namespace {

// The seconds a headless run's summary line in `out` gives; -1 without one.
double summaryElapsedSeconds(const QString &out)
{
    static const QRegularExpression elapsed(QStringLiteral("^Summary: .*, elapsed (\\d+\\.\\d) s$"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = elapsed.match(out);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// Words of every firmware block, keyed by flash offset.
QList<QPair<uint32_t, QByteArray>> firmwareBlocks(const QString &path)
{
    LodImage image;
    QList<QPair<uint32_t, QByteArray>> blocks;
    if (image.load(path) != LodImage::LoadOk)
        return blocks;
    for (const LodBlock &block : image.blocks()) {
        QByteArray bytes;
        for (uint32_t word : block.words) {
            for (int i = 0; i < 4; ++i)
                bytes.append(char((word >> (8 * i)) & 0xFF));
        }
        blocks.append({block.address & 0x00FFFFFF, bytes});
    }
    return blocks;
}

// A serial number as the factory record holds it: a length marker after its third character.
QByteArray storedSerial(const QString &sn)
{
    return sn.left(3).toLatin1() + char(sn.size() + 1) + sn.mid(3).toLatin1();
}

QStringList historyLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!lines.isEmpty())
        lines.removeFirst();  // header
    return lines;
}

QByteArray factoryRecordOf(const QByteArray &flash)
{
    return flash.mid(kSimFactOffset, 0x1000);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The numbers of a history file that a factory record holds.
QStringList numbersIn(const QByteArray &factoryRecord, const QStringList &history)
{
    QStringList found;
    for (const QString &sn : history) {
        if (factoryRecord.contains(storedSerial(sn)))
            found << sn;
    }
    return found;
}

// The test's own PostgreSQL cluster (see tests/support/with-postgres.sh); empty when the
// machine has no server.
QString ledgerUri()
{
    if (qEnvironmentVariableIsSet("TARSEL_NO_POSTGRES"))
        return {};
    return QStringLiteral("postgresql:///") + qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres"));
}

// Runs `use` on a connection of its own to the test's database: a test may have the server
// drop connections. Any thread.
void withDatabase(const std::function<void(QSqlDatabase &)> &use)
{
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("tst-endtoend-%1").arg(serial++);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        if (db.open())
            use(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The ledger's rows of a kind: number -> "state station uid".
QHash<QString, QString> ledgerRows(const char *table)
{
    QHash<QString, QString> rows;
    withDatabase([&rows, table](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT sn, state, station, coalesce(uid, '-') FROM %1").arg(QLatin1String(table)));
        while (q.next())
            rows.insert(q.value(0).toString(), QStringLiteral("%1 %2 %3").arg(q.value(1).toString(),
                                                                              q.value(2).toString(),
                                                                              q.value(3).toString()));
    });
    return rows;
}

// Ends every other connection to the test's database: the server's side of a lost ledger.
void dropLedgerConnections()
{
    withDatabase([](QSqlDatabase &db) {
        QSqlQuery(db).exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                          "WHERE pid <> pg_backend_pid() AND datname = current_database()"));
    });
}

// An empty ledger, created as its administrator would.
void freshLedger()
{
    withDatabase([](QSqlDatabase &db) {
        QSqlQuery(db).exec(QStringLiteral("DROP TABLE IF EXISTS tarsel_mbsn, tarsel_psn, tarsel_production, tarsel_lease_cursor, tarsel_port_state, tarsel_station_heartbeat, tarsel_ledger_schema"));
    });
    PostgresLedger ledger(ledgerUri(), QStringLiteral("administrator"));
    QVERIFY2(ledger.initialise(), qPrintable(ledger.lastError()));
}

// The encrypted UID a factory record holds, as the ledger writes it.
QString uidOf(const QByteArray &factoryRecord)
{
    constexpr int kUidOffset = 144;
    uint32_t uid = 0;
    for (int i = 0; i < 4; ++i)
        uid |= uint32_t(uint8_t(factoryRecord.at(kUidOffset + i))) << (8 * i);
    return QStringLiteral("%1").arg(uid, 8, 16, QLatin1Char('0'));
}

} // namespace

void tst_EndToEnd::sixteenPortsTwoBoardsEach()
{
    prepare(16, 2);
    if (QTest::currentTestFailed())
        return;
    DownloadStation &station = loadStation();
    QCOMPARE(m_reporter.messages.size(), 0);

    HeadlessRunner runner(station, 2);
    QCOMPARE(runner.run(), HeadlessRunner::kExitAllFinished);

    for (int row = 0; row < 16; ++row) {
        QVERIFY2(passesThrough(m_rows[row].reports,
                               {"1 Idle", "2 Downloading...", "3 Finished!", "1 Idle",
                                "2 Downloading...", "3 Finished!", "0 Closed"}),
                 qPrintable(QStringLiteral("P%1: %2").arg(row + 1).arg(m_rows[row].reports.join(" | "))));
        QVERIFY(!station.portTables().serial[row].running);
    }

    // The runner stops a port at its second board, which the line then takes off.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_dumpDir + QStringLiteral("/COM16/board2/flash.bin")), 10000);
    const auto blocks = firmwareBlocks(m_dir->path() + QStringLiteral("/job.lod"));
    QVERIFY(!blocks.isEmpty());
    const QStringList mbsnHistory = historyLines(m_dir->path() + QStringLiteral("/cfg/mbsn_history.data"));
    const QStringList psnHistory = historyLines(m_dir->path() + QStringLiteral("/cfg/psn_history.data"));
    QSet<QString> mbsns, psns;
    for (int port = 1; port <= 16; ++port) {
        for (int board = 1; board <= 2; ++board) {
            const QString where = QStringLiteral("%1/COM%2/board%3").arg(m_dumpDir).arg(port).arg(board);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(where + QStringLiteral("/flash.bin")), 10000);
            QFile dump(where + QStringLiteral("/flash.bin"));
            QVERIFY(dump.open(QIODevice::ReadOnly));
            const QByteArray flash = dump.readAll();
            for (const auto &[offset, bytes] : blocks)
                QVERIFY2(flash.mid(offset, bytes.size()) == bytes, qPrintable(where));
            // The factory record sits in its own sector behind the calibration area.
            const QByteArray factory = flash.mid(kSimFactOffset, 0x1000);
            QString mbsn, psn;
            for (const QString &candidate : mbsnHistory)
                if (factory.contains(storedSerial(candidate)))
                    mbsn = candidate;
            for (const QString &candidate : psnHistory)
                if (factory.contains(storedSerial(candidate)))
                    psn = candidate;
            QVERIFY2(!mbsn.isEmpty() && !psn.isEmpty(), qPrintable(where));
            mbsns.insert(mbsn);
            psns.insert(psn);
        }
    }
    QCOMPARE(mbsns.size(), 32);
    QCOMPARE(psns.size(), 32);
    QCOMPARE(mbsnHistory.size(), 32);
    QCOMPARE(psnHistory.size(), 32);
}

void tst_EndToEnd::deviceFailureAndItsNumbers_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("boardHoldsNumbers");
    // The factory record is the last block written: a failure before it leaves the board
    // without numbers; from its first byte on the board may hold them.
    QTest::newRow("silent at the first erase") << "silent=erase@3:1" << "Fast programmer file failed!" << false;
    QTest::newRow("verify mismatch every time") << "verify=always@3:1" << "Verify flash failed!" << true;
    QTest::newRow("silent at verify") << "silent=verify@3:1" << "Verify flash failed!" << true;
}

void tst_EndToEnd::deviceFailureAndItsNumbers()
{
    QFETCH(QString, fault);
    QFETCH(QString, failure);
    QFETCH(bool, boardHoldsNumbers);
    // A failed board stays on the line until it is taken off, as an operator would: the
    // line takes it off during the pause after the failure, never during a download's
    // longest silence (the CPU lock's 2000 ms). The silent board's limits run faster
    // too, down to the floor that keeps the good boards beside it safe: it fails before
    // the line brings the next board, whose greetings would each restart the wait.
    ProtocolClock::setSpeedup(4);
    ProtocolClock::setLimitSpeedup(4);
    prepare(4, 2, fault, 750);
    if (QTest::currentTestFailed())
        return;
    DownloadStation &station = loadStation();

    HeadlessRunner runner(station, 2);
    QCOMPARE(runner.run(), HeadlessRunner::kExitSomeFailed);

    QVERIFY2(passesThrough(m_rows[2].reports, {"2 Downloading...", "-1 " + failure,
                                               "0 Closed", "1 Idle", "2 Downloading...",
                                               "3 Finished!"}),
             qPrintable(m_rows[2].reports.join(" | ")));
    for (int row : {0, 1, 3})
        QCOMPARE(m_rows[row].reports.count(QStringLiteral("3 Finished!")), 2);

    // Seven boards finished. The failed board's numbers are spent once it may hold them,
    // else they went back to the pool; none is lost in "taken", and the history holds
    // exactly the numbers that went out.
    const int spent = boardHoldsNumbers ? 8 : 7;
    for (SerialNumberPool *pool : {&station.pools().mbsn, &station.pools().psn}) {
        int used = 0;
        for (int i = 0; i < pool->count(); ++i) {
            QVERIFY(pool->entry(i).state != SerialNumberPool::Taken);
            used += pool->entry(i).state == SerialNumberPool::Used;
        }
        QCOMPARE(used, spent);
    }
    const QStringList mbsnHistory = historyLines(m_dir->path() + QStringLiteral("/cfg/mbsn_history.data"));
    QCOMPARE(mbsnHistory.size(), spent);

    // Whatever the failed board holds is in the history, and its record names it.
    const QString dump = QStringLiteral("%1/COM3/board1/flash.bin").arg(m_dumpDir);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dump), 10000);
    const QStringList held = numbersIn(factoryRecordOf(readAll(dump)), mbsnHistory);
    const QList<QStringList> rows = productionLogRows(m_dir->path());
    const auto failed = std::find_if(rows.begin(), rows.end(), [](const QStringList &fields) {
        return logField(fields, "result") == QLatin1String("failed");
    });
    QVERIFY(failed != rows.end());
    QCOMPARE(logField(*failed, "status_text"), failure);
    QCOMPARE(logField(*failed, "mbsn").isEmpty(), !boardHoldsNumbers);
    QCOMPARE(held, boardHoldsNumbers ? QStringList{logField(*failed, "mbsn")} : QStringList());
}

void tst_EndToEnd::stopAllDuringProgramming()
{
    prepare(16, 0);
    if (QTest::currentTestFailed())
        return;
    MainWindow window(*m_station, false);
    window.show();
    window.bindThreads();
    window.loadJob();
    QTRY_VERIFY(!window.isBusy());
    collectReports(*m_station);
    window.startAll();

    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(m_rows.begin(), m_rows.end(),
                                         [](const RowLog &r) {
                                             return r.reports.contains(QStringLiteral("2 Downloading..."));
                                         }),
                             60000);
    window.stopAll();
    for (int row = 0; row < 16; ++row)
        m_station->serialThread(row).join();

    QVERIFY(!m_station->anyThreadWorking());
    QVERIFY(!m_station->anyPortRunning());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    for (int row = 0; row < 16; ++row) {
        QCOMPARE(window.serialStatus(row)->toPlainText(), QStringLiteral("Closed"));
        QVERIFY(!window.serialTimeLcd(row)->isCounting());
        QCOMPARE(m_rows[row].reports.last(), QStringLiteral("0 Closed"));
        // Unlike a row never started, it says the attempt was stopped.
        QCOMPARE(window.resultCell(false, row)->text(), QStringLiteral("Stopped"));
    }
}

void tst_EndToEnd::closingTheWindowJoinsRunningThreads()
{
    prepare(16, 0);
    if (QTest::currentTestFailed())
        return;
    auto window = std::make_unique<MainWindow>(*m_station, false);
    window->show();
    window->bindThreads();
    window->loadJob();
    QTRY_VERIFY(!window->isBusy());
    collectReports(*m_station);
    window->startAll();
    QTRY_VERIFY_WITH_TIMEOUT(m_station->anyThreadWorking()
                                 && m_rows[15].reports.contains(QStringLiteral("2 Downloading...")),
                             60000);

    window->close();
    // Boards are being written: the window asks first.
    QVERIFY(stopAndQuit(*window));
    QTRY_VERIFY(!window->isVisible());
    window.reset();
    QVERIFY(!m_station->anyThreadWorking());
    // The histories were written by the close.
    QVERIFY(QFileInfo::exists(m_dir->path() + QStringLiteral("/cfg/mbsn_history.data")));
}

void tst_EndToEnd::calibrationOnlyJobKeepsTheBoardsOtherParts()
{
    // A .cfp as the program file with only its audio data selected: the board keeps its
    // own RF and GPADC data (and with them its own RF checksum), the audio data come from
    // the file.
    prepare(1, 1);
    if (QTest::currentTestFailed())
        return;
    const QString dir = m_dir->path();
    QString error;
    QVERIFY2(writeDemoCalibration(*findSimChipFamily(QStringLiteral("Q41")), 99,
                                  dir + QStringLiteral("/job.cfp"), &error),
             qPrintable(error));
    {
        DownloadSettings settings;
        RecordingReporter quiet;
        ConfigFile file(settings, quiet, dir);
        QVERIFY(file.readConfigFile());
        settings.DOWNLOAD_FILE = QStringLiteral("job.cfp");
        settings.CFP_AUDIO = true;
        QVERIFY(file.saveConfigFile());
    }
    DownloadStation &station = loadStation();
    QVERIFY(station.job().firmwareIsCalibFile);

    HeadlessRunner runner(station, 1);
    QCOMPARE(runner.run(), HeadlessRunner::kExitAllFinished);
    QVERIFY2(passesThrough(m_rows[0].reports, {"2 Downloading...", "3 Finished!"}),
             qPrintable(m_rows[0].reports.join(" | ")));

    LodImage cfp;
    QCOMPARE(cfp.load(dir + QStringLiteral("/job.cfp")), int(LodImage::LoadOk));
    QByteArray fileArea;
    for (const LodBlock &block : cfp.blocks()) {
        for (uint32_t word : block.words) {
            for (int i = 0; i < 4; ++i)
                fileArea.append(char((word >> (8 * i)) & 0xFF));
        }
    }
    QVERIFY(fileArea.size() >= kSimCalibAreaSize);

    const QString where = m_dumpDir + QStringLiteral("/COM1/board1/flash.bin");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(where), 10000);
    QFile dump(where);
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray area = dump.readAll().mid(kSimCalibOffset, kSimCalibAreaSize);
    QByteArray board;
    m_sim->withDevice(1, [&board](SimDevice &device) { board = device.factoryCalibration(); });
    QCOMPARE(area.size(), kSimCalibAreaSize);
    QVERIFY(board.mid(kSimRfDataSize, kSimAudioDataSize)
            != fileArea.mid(kSimRfDataSize, kSimAudioDataSize));
    QCOMPARE(area.mid(0, kSimRfDataSize), board.mid(0, kSimRfDataSize));
    QCOMPARE(area.mid(kSimRfDataSize, kSimAudioDataSize),
             fileArea.mid(kSimRfDataSize, kSimAudioDataSize));
    QCOMPARE(area.mid(kSimRfDataSize + kSimAudioDataSize),
             board.mid(kSimRfDataSize + kSimAudioDataSize, kSimGpadcDataSize));
}

// Once a board holds its numbers a stop changes nothing: they are in the history file and
// no pool entry stays taken.
void tst_EndToEnd::stopAfterProgrammingKeepsNumbersUsed_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("programmer finished") << "settle";
    QTest::newRow("progress 100") << "progress";
    QTest::newRow("finished report") << "finished";
    QTest::newRow("removal wait") << "removal";
}

void tst_EndToEnd::stopAfterProgrammingKeepsNumbersUsed()
{
    QFETCH(QString, moment);
    // Raised by the board itself, during the pause after the programmer's finish.
    if (moment == QLatin1String("settle")) {
        m_onFinished = [this](int, int) {
            if (QDownloadThread *worker = m_stopOnFinish.load())
                worker->stop();
        };
    }
    prepare(1, 1);
    if (QTest::currentTestFailed())
        return;
    DownloadStation &station = loadStation();
    QDownloadThread &worker = station.serialThread(0);
    m_stopOnFinish = &worker;
    // On the worker's own thread, so the stop is raised at exactly that point.
    if (moment == QLatin1String("progress")) {
        connect(&worker.target(), &Fastpf_top::setProgressValue, this,
                [&worker](int value) {
                    if (value == 100)
                        worker.stop();
                },
                Qt::DirectConnection);
    } else if (moment == QLatin1String("finished")) {
        connect(&worker, &QDownloadWorker::statusReported, this,
                [&worker](int code) {
                    if (code == StatusCode::Finished)
                        worker.stop();
                },
                Qt::DirectConnection);
    }
    QVERIFY(station.startPort(0));
    if (moment == QLatin1String("removal")) {
        QTRY_VERIFY_WITH_TIMEOUT(m_rows[0].reports.contains(QStringLiteral("3 Finished!")), 60000);
        station.stopPort(0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!worker.isWorking(), 60000);
    worker.join();

    QByteArray flash;
    m_sim->withDevice(1, [&flash](SimDevice &device) { flash = device.flash().read(0, kSimFactOffset + 0x1000); });
    const QByteArray record = factoryRecordOf(flash);
    const QString cfg = m_dir->path() + QStringLiteral("/cfg/");
    QCOMPARE(numbersIn(record, historyLines(cfg + QStringLiteral("mbsn_history.data"))).size(), 1);
    QCOMPARE(numbersIn(record, historyLines(cfg + QStringLiteral("psn_history.data"))).size(), 1);
    for (SerialNumberPool *pool : {&station.pools().mbsn, &station.pools().psn}) {
        for (int i = 0; i < pool->count(); ++i)
            QVERIFY(pool->entry(i).state != SerialNumberPool::Taken);
    }
}

// A board that needs a number the pool no longer has fails before anything is written,
// and the port goes on as after any failure.
void tst_EndToEnd::exhaustedPoolFailsTheDevice()
{
    prepare(1, 2);
    if (QTest::currentTestFailed())
        return;
    editSettings([](DownloadSettings &s) { s.MBSNSOURCE_MAX_NUM = 1; });
    DownloadStation &station = loadStation();
    QCOMPARE(station.pools().mbsn.count(), 1);

    HeadlessRunner runner(station, 2);
    QCOMPARE(runner.run(), HeadlessRunner::kExitSomeFailed);
    QVERIFY2(passesThrough(m_rows[0].reports, {"3 Finished!", "2 Downloading...",
                                               "-1 No MBSN left in the pool!", "0 Closed"}),
             qPrintable(m_rows[0].reports.join(" | ")));
    int commands = -1;
    m_sim->withDevice(1, [&commands](SimDevice &device) { commands = int(device.mailboxLog().size()); });
    QCOMPARE(commands, 0);
    // The PSN the failed board did not need stays free for the next one.
    QCOMPARE(station.pools().psn.entry(1).state, int32_t(SerialNumberPool::Free));
}

// A station of whole processes in a folder of its own: the demo installation, a tarsel-sim
// process linked through cfg/ports and tarsel-download runs. The folder is also their
// temporary folder, so the single-instance lock is the station's own.
class ProcessStation {
public:
    ProcessStation() = default;
    ProcessStation(const ProcessStation &) = delete;
    ProcessStation &operator=(const ProcessStation &) = delete;
    ~ProcessStation() { stopSim(); }

    bool prepare(const QString &dir, int ports, QString *error)
    {
        m_dir = dir;
        m_ports = ports;
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("TMPDIR"), dir);
        return prepareDemoStation(m_bin + QStringLiteral("/../sample-installation"), dir, kFlashType,
                                  kFirmwareBytes, ports, error);
    }
    QString dumps() const { return m_dir + QStringLiteral("/dumps"); }
    QString dumpOf(int port, int board) const
    {
        return dumps() + QStringLiteral("/COM%1/board%2/flash.bin").arg(port).arg(board);
    }

    // The simulator with `boards` boards a port, dumping them; true once its last port is
    // linked.
    bool startSim(int boards, const QStringList &extra = {})
    {
        m_sim.setProcessEnvironment(m_env);
        m_sim.start(m_bin + QStringLiteral("/tarsel-sim"),
                    QStringList{"--app-dir", m_dir, "--count", QString::number(m_ports), "--flash",
                                kFlashType, "--devices", QString::number(boards), "--dump-dir", dumps()}
                        + extra);
        return simSays(QByteArray("COM") + QByteArray::number(m_ports) + " /", 10000);
    }
    // Whether the simulator printed `line`, waiting up to `ms` for it.
    bool simSays(const QByteArray &line, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!m_simOut.contains(line) && !deadline.hasExpired()) {
            m_sim.waitForReadyRead(int(std::min<qint64>(100, deadline.remainingTime())));
            m_simOut += m_sim.readAllStandardOutput();
        }
        return m_simOut.contains(line);
    }
    bool stopSim()
    {
        if (m_sim.state() == QProcess::NotRunning)
            return true;
        m_sim.terminate();
        return m_sim.waitForFinished(10000);
    }
    void startTool(QProcess &tool, const QStringList &arguments) const
    {
        tool.setProcessEnvironment(m_env);
        tool.start(m_bin + QStringLiteral("/tarsel-download"), QStringList{"--app-dir", m_dir} + arguments);
    }

private:
    const QString m_bin = qEnvironmentVariable("TARSEL_BIN_DIR");
    QString m_dir;
    int m_ports = 0;
    QProcessEnvironment m_env;
    QProcess m_sim;
    QByteArray m_simOut;
};

// SIGKILL of the headless tool while a board holds its factory record but its numbers are
// not yet marked (the 1000 ms after the programmer's finish). The boards live in their own
// simulator process and survive; the restarted tool never issues those numbers again.
void tst_EndToEnd::killBetweenProgrammingAndMarking_data()
{
    QTest::addColumn<bool>("ledger");
    QTest::newRow("history files") << false;
    QTest::newRow("ledger") << true;
}

void tst_EndToEnd::killBetweenProgrammingAndMarking()
{
    QFETCH(bool, ledger);
    if (ledger && ledgerUri().isEmpty())
        QSKIP("No PostgreSQL server binary on this machine (install postgresql and postgresql-common).");
    const QString dir = m_dir->path();
    ProcessStation station;
    QString error;
    QVERIFY2(station.prepare(dir, 1, &error), qPrintable(error));
    if (ledger) {
        freshLedger();
        editSettings([](DownloadSettings &s) {
            s.SNLEDGER_URI = ledgerUri();
            s.SNLEDGER_STATION = QStringLiteral("killed");
        });
    }
    QVERIFY(station.startSim(2));

    const QStringList toolArguments{"--headless", "--devices", "1"};
    QProcess tool;
    station.startTool(tool, toolArguments);
    QVERIFY(station.simSays("COM1 board 1 finished", 120000));
    tool.kill();
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitStatus(), QProcess::CrashExit);
    QVERIFY2(!tool.readAllStandardOutput().contains("Finished!"), "killed too late");

    // The line takes the finished board off, then the restarted tool serves the next one.
    const QString board1 = station.dumpOf(1, 1);
    const QString board2 = station.dumpOf(1, 2);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(board1), 20000);
    QProcess again;
    station.startTool(again, toolArguments);
    QVERIFY(again.waitForFinished(120000));
    QCOMPARE(again.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(board2), 20000);
    QVERIFY(station.stopSim());

    const QByteArray first = factoryRecordOf(readAll(board1));
    const QByteArray second = factoryRecordOf(readAll(board2));
    for (const char *file : {"/cfg/mbsn_history.data", "/cfg/psn_history.data"}) {
        const QStringList history = historyLines(dir + QLatin1String(file));
        const QStringList onFirst = numbersIn(first, history);
        const QStringList onSecond = numbersIn(second, history);
        QCOMPARE(onFirst.size(), 1);
        QCOMPARE(onSecond.size(), 1);
        QVERIFY2(onFirst != onSecond, qPrintable(onFirst.join(' ')));
        if (!ledger)
            continue;
        // The restart settled the killed run's reservation as used: out of every station's pool.
        const QHash<QString, QString> rows =
            ledgerRows(QByteArray(file).contains("mbsn") ? "tarsel_mbsn" : "tarsel_psn");
        QVERIFY2(rows.value(onFirst.first()).startsWith(QStringLiteral("used killed")),
                 qPrintable(rows.value(onFirst.first())));
        QVERIFY2(rows.value(onSecond.first()).startsWith(QStringLiteral("used killed")),
                 qPrintable(rows.value(onSecond.first())));
        for (const QString &row : rows)
            QVERIFY2(!row.startsWith(QStringLiteral("reserved")), qPrintable(row));
    }
}

// Three stations with the same settings, each a headless process with four ports on a line
// of its own, against one ledger: every device gets numbers no other device has, and each
// number in a device is recorded used with that device's UID and station.
void tst_EndToEnd::stationsShareOneLedger()
{
    if (ledgerUri().isEmpty())
        QSKIP("No PostgreSQL server binary on this machine (install postgresql and postgresql-common).");
    freshLedger();
    constexpr int kStations = 3;
    constexpr int kPorts = 4;
    constexpr int kBoards = 2;
    std::vector<std::unique_ptr<ProcessStation>> stations;
    std::vector<std::unique_ptr<QProcess>> tools;
    for (int n = 0; n < kStations; ++n) {
        const QString dir = m_dir->path() + QStringLiteral("/station%1").arg(n);
        QVERIFY(QDir().mkpath(dir));
        auto station = std::make_unique<ProcessStation>();
        QString error;
        QVERIFY2(station->prepare(dir, kPorts, &error), qPrintable(error));
        editSettings(
            [n](DownloadSettings &s) {
                s.ISSETUID = true;
                s.SNLEDGER_URI = ledgerUri();
                s.SNLEDGER_STATION = QStringLiteral("station%1").arg(n);
            },
            dir);
        QVERIFY(station->startSim(kBoards));
        stations.push_back(std::move(station));
        tools.push_back(std::make_unique<QProcess>());
    }
    for (int n = 0; n < kStations; ++n)
        stations[n]->startTool(*tools[n], {"--headless", "--devices", QString::number(kBoards)});
    for (auto &tool : tools) {
        QVERIFY(tool->waitForFinished(180000));
        QVERIFY2(tool->exitCode() == 0, tool->readAllStandardError().constData());
    }
    for (auto &station : stations)
        QVERIFY(station->stopSim());

    for (const char *table : {"tarsel_mbsn", "tarsel_psn"}) {
        const QHash<QString, QString> rows = ledgerRows(table);
        QCOMPARE(rows.size(), kStations * kPorts * kBoards);
        QStringList numbers = rows.keys();
        for (int n = 0; n < kStations; ++n) {
            for (int port = 1; port <= kPorts; ++port) {
                for (int board = 1; board <= kBoards; ++board) {
                    const QByteArray record = factoryRecordOf(readAll(stations[n]->dumpOf(port, board)));
                    const QStringList held = numbersIn(record, numbers);
                    QCOMPARE(held.size(), 1);
                    QCOMPARE(rows.value(held.first()),
                             QStringLiteral("used station%1 %2").arg(n).arg(uidOf(record)));
                    numbers.removeOne(held.first());
                }
            }
        }
        QVERIFY2(numbers.isEmpty(), qPrintable(numbers.join(' ')));
    }

    // The same server holds each device's production record, written with its marks.
    QHash<QString, QString> records;  // MBSN -> "PSN station encrypted UID"
    withDatabase([&records](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT mbsn, psn, station, encrypted_uid FROM tarsel_production WHERE result = 'finished'"));
        while (q.next())
            records.insert(q.value(0).toString(), QStringLiteral("%1 %2 %3").arg(q.value(1).toString(),
                                                                               q.value(2).toString(),
                                                                               q.value(3).toString()));
    });
    QCOMPARE(records.size(), kStations * kPorts * kBoards);
    const QStringList mbsns = ledgerRows("tarsel_mbsn").keys();
    const QStringList psns = ledgerRows("tarsel_psn").keys();
    for (int n = 0; n < kStations; ++n) {
        for (int port = 1; port <= kPorts; ++port) {
            for (int board = 1; board <= kBoards; ++board) {
                const QByteArray record = factoryRecordOf(readAll(stations[n]->dumpOf(port, board)));
                QCOMPARE(records.value(numbersIn(record, mbsns).value(0)),
                         QStringLiteral("%1 station%2 0x%3")
                             .arg(numbersIn(record, psns).value(0))
                             .arg(n)
                             .arg(uidOf(record).toUpper()));
            }
        }
    }
}

// The ledger goes away as the first board finishes programming: its connections drop, or
// the server stops until a third board is done. The station programs on from its lease:
// every board finishes, and once the ledger answers again it holds every board's numbers
// marked used and every attempt's record, each once.
void tst_EndToEnd::ledgerAwayMidJob_data()
{
    QTest::addColumn<bool>("serverStops");
    QTest::newRow("connections dropped") << false;
    QTest::newRow("server stopped") << true;
}

void tst_EndToEnd::ledgerAwayMidJob()
{
    QFETCH(bool, serverStops);
    if (ledgerUri().isEmpty())
        QSKIP("No PostgreSQL server binary on this machine (install postgresql and postgresql-common).");
    freshLedger();
    constexpr int kBoards = 3;
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto serverBack = std::make_shared<std::atomic<bool>>(true);
    m_onFinished = [finished, serverBack, serverStops](int, int) {
        const int count = ++*finished;
        if (count == 1 && !serverStops)
            dropLedgerConnections();
        if (count == 1 && serverStops)
            serverBack->store(!runLedgerCluster("stop"));
        if (count == kBoards && serverStops)
            serverBack->store(runLedgerCluster("start"));
    };
    prepare(2, kBoards);
    if (QTest::currentTestFailed())
        return;
    editSettings([](DownloadSettings &s) {
        s.SNLEDGER_URI = ledgerUri();
        s.SNLEDGER_STATION = QStringLiteral("lost");
    });
    DownloadStation &station = loadStation();
    HeadlessRunner runner(station, kBoards);
    const int exitCode = runner.run();
    QVERIFY2(serverBack->load(), "the server did not stop and start again");
    QCOMPARE(exitCode, HeadlessRunner::kExitAllFinished);

    // Every board's numbers used, the station's unused lease given back at the close.
    for (const char *table : {"tarsel_mbsn", "tarsel_psn"}) {
        QStringList states;
        for (const QString &row : ledgerRows(table))
            states << row.section(QLatin1Char(' '), 0, 1);
        QCOMPARE(states, QStringList(2 * kBoards, QStringLiteral("used lost")));
    }
    QCOMPARE(LedgerOutbox(m_dir->path()).waiting(), 0);

    // Every attempt's record in the ledger says what its log line says, field for field,
    // under the one station name.
    QStringList logged;
    for (const QStringList &fields : productionLogRows(m_dir->path())) {
        QVERIFY(QDateTime::fromString(logField(fields, "end_time"), Qt::ISODateWithMs).isValid());
        logged << QStringList{QString::number(QDateTime::fromString(logField(fields, "end_time"),
                                                                    Qt::ISODateWithMs).toMSecsSinceEpoch()),
                              logField(fields, "station"), logField(fields, "mbsn"),
                              logField(fields, "psn"), logField(fields, "result"),
                              logField(fields, "status_text"), logField(fields, "duration_ms"),
                              logField(fields, "payload_bytes")}
                      .join('|');
    }
    QStringList inLedger;
    withDatabase([&inLedger](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT (extract(epoch FROM end_time) * 1000)::bigint, station, coalesce(mbsn, ''), "
                              "coalesce(psn, ''), result, status_text, duration_ms, payload_bytes FROM tarsel_production"));
        while (q.next()) {
            QStringList fields;
            for (int i = 0; i < 8; ++i)
                fields << q.value(i).toString();
            inLedger << fields.join('|');
        }
    });
    logged.sort();
    inLedger.sort();
    QCOMPARE(logged.size(), 2 * kBoards);
    QCOMPARE(inLedger, logged);
    QVERIFY(logged.first().contains(QLatin1String("|lost|")));
}

void tst_EndToEnd::productionLogAndCountersOfARunWithTwoFailureCauses()
{
    ProtocolClock::setSpeedup(4);
    ProtocolClock::setLimitSpeedup(4);
    prepare(3, 2, QStringLiteral("verify=always@2:1;silent=programmer@3:1"), 750);
    if (QTest::currentTestFailed())
        return;
    MainWindow window(*m_station, false);
    window.bindThreads();
    window.loadJob();
    QTRY_VERIFY(!window.isBusy());
    collectReports(*m_station);
    QList<ProductionRecord> records;
    for (int row = 0; row < kPortCount; ++row) {
        connect(&m_station->serialThread(row), &QDownloadWorker::deviceRecorded, this,
                [&records](const ProductionRecord &record) { records << record; });
    }
    HeadlessRunner runner(*m_station, 2);
    QCOMPARE(runner.run(), HeadlessRunner::kExitSomeFailed);

    // One line per attempt, the same facts the threads reported, in the order they ended.
    const QList<QStringList> rows = productionLogRows(m_dir->path());
    QCOMPARE(rows.size(), 6);
    QCOMPARE(records.size(), 6);
    for (qsizetype i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i], records[i].fields());

    const QStringList mbsnHistory = historyLines(m_dir->path() + QStringLiteral("/cfg/mbsn_history.data"));
    const QStringList psnHistory = historyLines(m_dir->path() + QStringLiteral("/cfg/psn_history.data"));
    QCOMPARE(mbsnHistory.size(), 5);
    QStringList loggedMbsns;
    std::array<int, kPortCount> attempts{};
    for (const QStringList &fields : rows) {
        const int port = logField(fields, "row").toInt();
        const int board = ++attempts[port - 1];
        QCOMPARE(logField(fields, "mode"), QStringLiteral("serial"));
        QCOMPARE(logField(fields, "port"), QStringLiteral("COM%1").arg(port));
        QCOMPARE(logField(fields, "firmware_sha256"),
                 jobFileFacts(m_station->settings().DOWNLOAD_FILE).sha256);
        const QString text = logField(fields, "status_text");
        const QString mbsn = logField(fields, "mbsn");
        const QString psn = logField(fields, "psn");
        if (board == 1 && port == 3) {
            QCOMPARE(logField(fields, "result"), QStringLiteral("failed"));
            QCOMPARE(text, QStringLiteral("Load ramrun failed!"));
            QVERIFY2(mbsn.isEmpty() && psn.isEmpty(), qPrintable(fields.join(',')));
            continue;
        }
        // A board that failed verify holds its numbers: its record names them.
        const bool verifyFailed = board == 1 && port == 2;
        QCOMPARE(logField(fields, "result"),
                 verifyFailed ? QStringLiteral("failed") : QStringLiteral("finished"));
        QCOMPARE(text, verifyFailed ? QStringLiteral("Verify flash failed!") : QStringLiteral("Finished!"));
        if (!verifyFailed)
            QVERIFY(logField(fields, "payload_bytes").toLongLong() > 0);
        // The numbers the log names are the ones in the board and in the history.
        const QString dump = QStringLiteral("%1/COM%2/board%3/flash.bin").arg(m_dumpDir).arg(port).arg(board);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dump), 10000);
        const QByteArray factory = factoryRecordOf(readAll(dump));
        QCOMPARE(numbersIn(factory, mbsnHistory), QStringList{mbsn});
        QCOMPARE(numbersIn(factory, psnHistory), QStringList{psn});
        loggedMbsns << mbsn;
    }
    loggedMbsns.sort();
    QStringList history = mbsnHistory;
    history.sort();
    QCOMPARE(loggedMbsns, history);

    // The window counted the same run.
    QCOMPARE(window.counterCell(false, 0)->text(), QStringLiteral("2 / 0"));
    QCOMPARE(window.counterCell(false, 1)->text(), QStringLiteral("1 / 1"));
    QCOMPARE(window.counterCell(false, 1)->toolTip(),
             QStringLiteral("Failures by cause:\nVerify flash failed!: 1"));
    QCOMPARE(window.counterCell(false, 2)->toolTip(),
             QStringLiteral("Failures by cause:\nLoad ramrun failed!: 1"));
    QVERIFY2(window.stationTotalsText().startsWith(QLatin1String("Passed 4, failed 2, yield 66.7%")),
             qPrintable(window.stationTotalsText()));
    QCOMPARE(runner.outcomes().failuresByCause.size(), 2);
}

void tst_EndToEnd::finishedRecordIsOnDiskBeforeTheReport()
{
    const QString dir = m_dir->path();
    ProcessStation station;
    QString error;
    QVERIFY2(station.prepare(dir, 1, &error), qPrintable(error));

    QProcess tool;
    station.startTool(tool, {"--headless", "--simulate", "1", "--devices", "1", "--json"});
    // Every line is one JSON object; kill the tool the moment it reports "Finished!".
    QList<QJsonObject> lines;
    QJsonObject recordLine;
    bool finished = false;
    QDeadlineTimer deadline(120000);
    while (!finished && !deadline.hasExpired() && tool.state() != QProcess::NotRunning) {
        if (!tool.canReadLine() && !tool.waitForReadyRead(100))
            continue;
        while (tool.canReadLine()) {
            const QByteArray line = tool.readLine();
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
            QVERIFY2(parseError.error == QJsonParseError::NoError && document.isObject(),
                     line.constData());
            lines << document.object();
            if (document.object().contains(QLatin1String("record")))
                recordLine = document.object();
            if (document.object().value(QLatin1String("code")).toInt(-9) == StatusCode::Finished) {
                tool.kill();
                finished = true;
                break;
            }
        }
    }
    QVERIFY(finished);
    QVERIFY(tool.waitForFinished(10000));

    QCOMPARE(lines.first().value(QLatin1String("row")).toInt(), 1);
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QJsonObject &line) {
        return line.value(QLatin1String("progress")).toInt() > 0;
    }));
    QCOMPARE(recordLine.value(QLatin1String("row")).toInt(), 1);
    const QJsonObject record = recordLine.value(QLatin1String("record")).toObject();
    QCOMPARE(record.value(QLatin1String("result")).toString(), QStringLiteral("finished"));

    const QList<QStringList> rows = productionLogRows(dir);
    QCOMPARE(rows.size(), 1);
    const QStringList columns = ProductionRecord::columns();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QJsonValue value = record.value(columns[i]);
        const QString text = value.isDouble() ? QString::number(value.toInteger()) : value.toString();
        QCOMPARE(text, rows.first().at(i));
    }
    QVERIFY(!logField(rows.first(), "mbsn").isEmpty());
}

void tst_EndToEnd::unwritableLogFailsTheDevice()
{
    prepare(1, 1);
    if (QTest::currentTestFailed())
        return;
    // A file where the log folder should be: no record can be written.
    QFile blocker(m_dir->path() + QStringLiteral("/log"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DownloadStation &station = loadStation();
    HeadlessRunner runner(station, 1);
    QCOMPARE(runner.run(), HeadlessRunner::kExitSomeFailed);
    QVERIFY2(passesThrough(m_rows[0].reports, {"2 Downloading...", "-1 Can't write the production log!"}),
             qPrintable(m_rows[0].reports.join(" | ")));
    QVERIFY(!m_rows[0].reports.contains(QStringLiteral("3 Finished!")));
    // The board holds its numbers, so they stay used.
    QCOMPARE(historyLines(m_dir->path() + QStringLiteral("/cfg/mbsn_history.data")).size(), 1);
}

// A board dead from the start is never seen by the tool: the line takes it off after a
// while, and the headless run with a device limit ends only by its time limit, with its
// ports stopped and its histories written.
void tst_EndToEnd::deadBoardAndTimeLimit()
{
    const QString dir = m_dir->path();
    ProcessStation station;
    QString error;
    QVERIFY2(station.prepare(dir, 1, &error), qPrintable(error));
    QVERIFY(station.startSim(1, {"--fault", "silent=probe"}));
    const QString history = dir + QStringLiteral("/cfg/mbsn_history.data");
    const QDateTime before = QDateTime::currentDateTime();
    {
        QFile file(history);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#History MBSN\nT10MZZZ201019999\n");
        QVERIFY(file.setFileTime(before.addSecs(-3600), QFileDevice::FileModificationTime));
    }

    QProcess tool;
    station.startTool(tool, {"--headless", "--devices", "1", "--timeout", QString::number(kTimeLimitSeconds)});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 124);
    const QByteArray out = tool.readAllStandardOutput();
    QVERIFY2(out.contains("P1 1 Idle") && out.contains("P1 0 Closed\nSummary: "), out.constData());
    // The time limit holds: the port was stopped in time to have ended by then, so the
    // close had no thread to wait for.
    const double elapsed = summaryElapsedSeconds(QString::fromLocal8Bit(out));
    QVERIFY2(elapsed >= kTimeLimitSeconds - 1 && elapsed < kTimeLimitSeconds + kCloseGraceSeconds,
             out.constData());
    // Rewritten at the end, as on SIGTERM.
    QVERIFY(QFileInfo(history).lastModified() >= before);
    QVERIFY(historyLines(history).contains(QStringLiteral("T10MZZZ201019999")));
    QVERIFY(QFileInfo::exists(station.dumpOf(1, 1)));
    QVERIFY(station.stopSim());
}

// How a headless run ends and what it prints and counts: attempts a time limit or a
// signal stopped mid-download, and a port that fails before any device.
void tst_EndToEnd::headlessRunCountsEveryOutcome_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QString>("recordResult");  // empty: no production record
    const QString stoppedOne = QStringLiteral("finished 0, failed 0, stopped 1");
    QTest::newRow("time limit mid-download") << "time limit" << HeadlessRunner::kExitTimedOut
                                             << stoppedOne << "stopped";
    QTest::newRow("SIGINT mid-download") << "SIGINT" << HeadlessRunner::kExitInterrupted << stoppedOne
                                         << "stopped";
    QTest::newRow("SIGTERM mid-download") << "SIGTERM" << HeadlessRunner::kExitInterrupted << stoppedOne
                                          << "stopped";
    QTest::newRow("port that cannot be opened")
        << "no port" << HeadlessRunner::kExitSomeFailed
        << "finished 0, failed 1 (Open uart port failed!: 1), stopped 0" << QString();
}

void tst_EndToEnd::headlessRunCountsEveryOutcome()
{
    QFETCH(QString, end);
    QFETCH(int, exitCode);
    QFETCH(QString, counts);
    QFETCH(QString, recordResult);
    const bool portMissing = end == QLatin1String("no port");
    m_pace = !portMissing;
    m_firmwareBytes = kLongFirmwareBytes;
    prepare(1, 1);
    if (QTest::currentTestFailed())
        return;
    if (portMissing)
        PortName::setOverride(1, m_dir->path() + QStringLiteral("/no-such-port"));
    DownloadStation &station = loadStation();
    HeadlessRunner::installSignalHandlers();
    const int signal = end == QLatin1String("SIGINT") ? SIGINT : end == QLatin1String("SIGTERM") ? SIGTERM : 0;
    bool raised = false;
    QObject raiser;
    connect(&station.serialThread(0), &QDownloadWorker::signalProgressValue, &raiser,
            [signal, &raised](int value) {
                if (signal != 0 && value > 0 && !raised) {
                    raised = true;
                    std::raise(signal);
                }
            });
    const int timeLimit = end == QLatin1String("time limit") ? kTimeLimitSeconds : 0;
    HeadlessRunner runner(station, 0, HeadlessRunner::Output::Json, timeLimit);
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(std::tmpfile(), &std::fclose);
    QVERIFY(out);
    runner.printTo(out.get());
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(runner.run(), exitCode);
    if (timeLimit > 0)
        QVERIFY2(elapsed.elapsed() < (timeLimit + kCloseGraceSeconds) * kMsPerSecond,
                 qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(runner.summary(0).startsWith(QStringLiteral("Summary: %1, elapsed").arg(counts)),
             qPrintable(runner.summary(0)));

    // Every line one JSON object; the attempt's record among them when it has one.
    std::rewind(out.get());
    QByteArray printed;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out.get())) > 0;)
        printed.append(buffer, qsizetype(n));
    QStringList results;
    QStringList failures;
    for (const QByteArray &line : printed.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
        if (object.contains(QLatin1String("record")))
            results << object.value(QLatin1String("record")).toObject().value(QLatin1String("result")).toString();
        if (object.value(QLatin1String("code")).toInt() == StatusCode::Failed)
            failures << object.value(QLatin1String("text")).toString();
    }
    QCOMPARE(results, recordResult.isEmpty() ? QStringList() : QStringList{recordResult});
    QCOMPARE(failures.size(), runner.outcomes().failed);
    const QList<QStringList> rows = productionLogRows(m_dir->path());
    QCOMPARE(rows.size(), results.size());
}

// SIGTERM while start-up waits for a ledger server that accepted the connection but never
// answers: the run ends as an interrupted one (130) once start-up gives the ledger up,
// instead of the process dying of the signal mid-start-up.
void tst_EndToEnd::signalWhileTheLedgerIsAwaited()
{
    const QString dir = m_dir->path();
    ProcessStation station;
    QString error;
    QVERIFY2(station.prepare(dir, 1, &error), qPrintable(error));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    QVERIFY(::listen(listener, 4) == 0);
    editSettings([&](DownloadSettings &s) {
        s.SNLEDGER_URI = QStringLiteral("postgresql://127.0.0.1:%1/tarsel").arg(ntohs(address.sin_port));
        s.SNLEDGER_STATION = QStringLiteral("silent");
    });

    QProcess tool;
    station.startTool(tool, {"--headless"});
    pollfd waiting{listener, POLLIN, 0};
    QVERIFY2(::poll(&waiting, 1, 30000) == 1, "the tool never reached the ledger");
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    QVERIFY(connection >= 0);
    const auto closeConnection = qScopeGuard([connection] { ::close(connection); });
    tool.terminate();
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), HeadlessRunner::kExitInterrupted);
}

void tst_EndToEnd::frozenLedgerNeverHoldsTheRun_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGTERM") << "SIGTERM" << HeadlessRunner::kExitInterrupted;
    QTest::newRow("time limit") << "time limit" << HeadlessRunner::kExitTimedOut;
}

// The ledger server's processes stop answering (as behind a network that froze) once the
// first board is programmed: a signal or the time limit still ends the headless run, with
// its summary.
void tst_EndToEnd::frozenLedgerNeverHoldsTheRun()
{
    QFETCH(QString, end);
    QFETCH(int, exitCode);
    if (ledgerUri().isEmpty())
        QSKIP("No PostgreSQL server binary on this machine (install postgresql and postgresql-common).");
    const QString dir = m_dir->path();
    ProcessStation station;
    QString error;
    QVERIFY2(station.prepare(dir, 1, &error), qPrintable(error));
    freshLedger();
    editSettings([](DownloadSettings &s) {
        s.SNLEDGER_URI = ledgerUri();
        s.SNLEDGER_STATION = QStringLiteral("frozen");
    });
    QVERIFY(station.startSim(4));
    constexpr int kFrozenRunSeconds = 20;
    QProcess tool;
    QStringList arguments{"--headless"};
    if (end == QLatin1String("time limit"))
        arguments << QStringLiteral("--timeout") << QString::number(kFrozenRunSeconds);
    station.startTool(tool, arguments);
    QVERIFY(station.simSays("COM1 board 1 finished", 120000));

    QList<qint64> frozen;
    withDatabase([&frozen](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                              "AND datname = current_database() AND backend_type = 'client backend'"));
        while (q.next())
            frozen << q.value(0).toLongLong();
    });
    QVERIFY(!frozen.isEmpty());
    const auto thaw = qScopeGuard([&frozen] {
        for (qint64 pid : std::as_const(frozen))
            ::kill(pid_t(pid), SIGCONT);
    });
    for (qint64 pid : std::as_const(frozen))
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    if (end == QLatin1String("SIGTERM"))
        tool.terminate();
    QVERIFY(tool.waitForFinished((kFrozenRunSeconds + 40) * kMsPerSecond));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    const QByteArray out = tool.readAllStandardOutput();
    QVERIFY2(out.contains("\nSummary: "), out.constData());
}

TARSEL_SHARDED_TEST_MAIN(tst_EndToEnd)
#include "tst_EndToEnd.moc"
