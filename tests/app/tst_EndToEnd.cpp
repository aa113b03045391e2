// The whole tool against simulated targets on pseudo-terminals: the same station the
// window and the headless runner drive, a generated job, and 16 (or a few) ports each
// serving a line of boards. What a board holds afterwards is read from the simulator's
// dumps of every board it took off the line.
#include "app/DownloadStation.h"
#include "app/HeadlessRunner.h"
#include "app/MainWindow.h"
#include "config/ConfigFile.h"
#include "data/DemoFiles.h"
#include "image/LodImage.h"
#include "link/PortName.h"
#include "link/ProtocolClock.h"
#include "sim/Simulator.h"
#include "tests/support/DemoStation.h"
#include "ui/QColorLineEdit.h"
#include "ui/QDownloadTimeLCD.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kSpeedup = 10;
const char kFlashType[] = "flsh_spi8m";

struct RowLog {
    QStringList reports;  // "code text"
};

// Does `reports` contain `expected` in this order (other reports may lie between)?
bool passesThrough(const QStringList &reports, const QStringList &expected)
{
    int next = 0;
    for (const QString &report : reports) {
        if (next < expected.size() && report == expected.at(next))
            ++next;
    }
    return next == expected.size();
}

} // namespace

class tst_EndToEnd : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sixteenPortsTwoBoardsEach();
    void deviceFailureReturnsNumbersAndPortGoesOn();
    void stopAllDuringProgramming();
    void closingTheWindowJoinsRunningThreads();
    void calibrationOnlyJobKeepsTheBoardsOtherParts();
    void stopAfterProgrammingKeepsNumbersUsed_data();
    void stopAfterProgrammingKeepsNumbersUsed();
    void exhaustedPoolFailsTheDevice();
    void killBetweenProgrammingAndMarking();
    void deadBoardAndTimeLimit();

private:
    // An installation with a small firmware job, `ports` ports in use and serial numbers
    // from the custom generator; simulated boards attached as COM1 ... COMn.
    // `abandonMs`: the line takes a board off once the tool left it silent this long.
    void prepare(int ports, int boardsPerPort, const QString &faults = {}, int abandonMs = 3500);
    void collectReports(DownloadStation &station);
    // The windowless start-up: settings and layout, pools, threads, job; reports collected.
    DownloadStation &loadStation();
    // Changes the installation's settings file before the station reads it.
    void editSettings(const std::function<void(DownloadSettings &)> &edit);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Simulator> m_sim;
    std::function<void(int, int)> m_onFinished;  // for the next prepare()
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
    PortName::clearOverrides();
    ProtocolClock::setSpeedup(1);
}

void tst_EndToEnd::prepare(int ports, int boardsPerPort, const QString &faults, int abandonMs)
{
    m_ports = ports;
    const QString dir = m_dir->path();
    QString error;
    QVERIFY2(prepareDemoStation(qEnvironmentVariable("TARSEL_BIN_DIR")
                                    + QStringLiteral("/../sample-installation"),
                                dir, kFlashType, 64 * 1024, ports, &error),
             qPrintable(error));

    m_dumpDir = dir + QStringLiteral("/dumps");
    SimOptions options;
    options.family = QStringLiteral("Q41");
    options.flashType = QString::fromLatin1(kFlashType);
    options.devicesPerPort = boardsPerPort;
    options.faults = faults;
    options.dumpDir = m_dumpDir;
    // The tool's pauses run faster than real time; so does the line's linger. The gap
    // between two boards stays long: the tool sees a board gone only when a probe goes
    // unanswered for its whole wait, and a board swapped in faster than that (a probe
    // delayed on a loaded machine) would pass for the one just programmed.
    options.lingerMs = 300;
    options.gapMs = 1000;
    options.abandonMs = abandonMs;
    options.onFinished = m_onFinished;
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

void tst_EndToEnd::editSettings(const std::function<void(DownloadSettings &)> &edit)
{
    DownloadSettings settings;
    RecordingReporter quiet;
    ConfigFile file(settings, quiet, m_dir->path());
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
        QVERIFY(!station.settings().PORT_LIST[row].running);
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

void tst_EndToEnd::deviceFailureReturnsNumbersAndPortGoesOn()
{
    // A failed board stays on the line until it is taken off, as an operator would: the
    // line takes it off during the pause after the failure, never during a download's
    // longest silence (the CPU lock's 2000 ms).
    ProtocolClock::setSpeedup(4);
    prepare(4, 2, QStringLiteral("verify@3:1"), 750);
    if (QTest::currentTestFailed())
        return;
    DownloadStation &station = loadStation();

    HeadlessRunner runner(station, 2);
    QCOMPARE(runner.run(), HeadlessRunner::kExitSomeFailed);

    QVERIFY2(passesThrough(m_rows[2].reports, {"2 Downloading...", "-1 Verify flash failed!",
                                               "0 Closed", "1 Idle", "2 Downloading...",
                                               "3 Finished!"}),
             qPrintable(m_rows[2].reports.join(" | ")));
    for (int row : {0, 1, 3})
        QCOMPARE(m_rows[row].reports.count(QStringLiteral("3 Finished!")), 2);

    // Seven boards finished; the failed one's numbers went back to the pool, none is lost
    // in "taken", and the history holds exactly the finished boards' numbers.
    for (SerialNumberPool *pool : {&station.pools().mbsn, &station.pools().psn}) {
        int used = 0;
        for (int i = 0; i < pool->count(); ++i) {
            QVERIFY(pool->entry(i).state != SerialNumberPool::Taken);
            used += pool->entry(i).state == SerialNumberPool::Used;
        }
        QCOMPARE(used, 7);
    }
    QCOMPARE(historyLines(m_dir->path() + QStringLiteral("/cfg/mbsn_history.data")).size(), 7);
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
    collectReports(*m_station);
    window->startAll();
    QTRY_VERIFY_WITH_TIMEOUT(m_station->anyThreadWorking()
                                 && m_rows[15].reports.contains(QStringLiteral("2 Downloading...")),
                             60000);

    QVERIFY(window->close());
    QVERIFY(!m_station->anyThreadWorking());
    window.reset();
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

// SIGKILL of the headless tool while a board holds its factory record but its numbers are
// not yet marked (the 1000 ms after the programmer's finish). The boards live in their own
// simulator process and survive; the restarted tool never issues those numbers again.
void tst_EndToEnd::killBetweenProgrammingAndMarking()
{
    const QString dir = m_dir->path();
    const QString bin = qEnvironmentVariable("TARSEL_BIN_DIR");
    QString error;
    QVERIFY2(prepareDemoStation(bin + QStringLiteral("/../sample-installation"), dir, kFlashType,
                                64 * 1024, 1, &error),
             qPrintable(error));
    const QString dumps = dir + QStringLiteral("/dumps");
    // The single-instance lock lives in the temporary folder: a private one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir);

    QProcess sim;
    sim.setProcessEnvironment(env);
    sim.start(bin + QStringLiteral("/tarsel-sim"),
              {"--app-dir", dir, "--count", "1", "--flash", kFlashType, "--devices", "2",
               "--dump-dir", dumps});
    QByteArray simOut;
    auto simSays = [&sim, &simOut](const QByteArray &line, int ms) {
        QDeadlineTimer deadline(ms);
        while (!simOut.contains(line) && !deadline.hasExpired()) {
            sim.waitForReadyRead(int(std::min<qint64>(100, deadline.remainingTime())));
            simOut += sim.readAllStandardOutput();
        }
        return simOut.contains(line);
    };
    QVERIFY(simSays("COM1 /", 10000));

    const QStringList toolArguments{"--app-dir", dir, "--headless", "--devices", "1"};
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(bin + QStringLiteral("/tarsel-download"), toolArguments);
    QVERIFY(simSays("COM1 board 1 finished", 120000));
    tool.kill();
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitStatus(), QProcess::CrashExit);
    QVERIFY2(!tool.readAllStandardOutput().contains("Finished!"), "killed too late");

    // The line takes the finished board off, then the restarted tool serves the next one.
    const QString board1 = dumps + QStringLiteral("/COM1/board1/flash.bin");
    const QString board2 = dumps + QStringLiteral("/COM1/board2/flash.bin");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(board1), 20000);
    QProcess again;
    again.setProcessEnvironment(env);
    again.start(bin + QStringLiteral("/tarsel-download"), toolArguments);
    QVERIFY(again.waitForFinished(120000));
    QCOMPARE(again.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(board2), 20000);
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));

    const QByteArray first = factoryRecordOf(readAll(board1));
    const QByteArray second = factoryRecordOf(readAll(board2));
    for (const char *file : {"/cfg/mbsn_history.data", "/cfg/psn_history.data"}) {
        const QStringList history = historyLines(dir + QLatin1String(file));
        const QStringList onFirst = numbersIn(first, history);
        const QStringList onSecond = numbersIn(second, history);
        QCOMPARE(onFirst.size(), 1);
        QCOMPARE(onSecond.size(), 1);
        QVERIFY2(onFirst != onSecond, qPrintable(onFirst.join(' ')));
    }
}

// A board dead from the start is never seen by the tool: the line takes it off after a
// while, and the headless run with a device limit ends only by its time limit, with its
// ports stopped and its histories written.
void tst_EndToEnd::deadBoardAndTimeLimit()
{
    const QString dir = m_dir->path();
    const QString bin = qEnvironmentVariable("TARSEL_BIN_DIR");
    QString error;
    QVERIFY2(prepareDemoStation(bin + QStringLiteral("/../sample-installation"), dir, kFlashType,
                                64 * 1024, 1, &error),
             qPrintable(error));
    const QString dumps = dir + QStringLiteral("/dumps");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir);
    QProcess sim;
    sim.setProcessEnvironment(env);
    sim.start(bin + QStringLiteral("/tarsel-sim"),
              {"--app-dir", dir, "--count", "1", "--flash", kFlashType, "--devices", "1",
               "--fault", "silent=probe", "--dump-dir", dumps});
    QVERIFY(sim.waitForReadyRead(10000));
    const QString history = dir + QStringLiteral("/cfg/mbsn_history.data");
    const QDateTime before = QDateTime::currentDateTime();
    {
        QFile file(history);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#History MBSN\nT10MZZZ201019999\n");
        QVERIFY(file.setFileTime(before.addSecs(-3600), QFileDevice::FileModificationTime));
    }

    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(bin + QStringLiteral("/tarsel-download"),
               {"--app-dir", dir, "--headless", "--devices", "1", "--timeout", "6"});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 124);
    const QByteArray out = tool.readAllStandardOutput();
    QVERIFY2(out.contains("P1 1 Idle") && out.endsWith("P1 0 Closed\n"), out.constData());
    // Rewritten at the end, as on SIGTERM.
    QVERIFY(QFileInfo(history).lastModified() >= before);
    QVERIFY(historyLines(history).contains(QStringLiteral("T10MZZZ201019999")));
    QVERIFY(QFileInfo::exists(dumps + QStringLiteral("/COM1/board1/flash.bin")));
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_EndToEnd.moc"
