// The whole tool in USB mode against boards on the simulated USB bus: the station that
// the window and the headless runner drive, "Start all" with its scan, one device per
// port and start, failures, a stop during programming and the RF checksum check.
#include "app/DownloadStation.h"
#include "app/HeadlessRunner.h"
#include "app/MainWindow.h"
#include "app/SimulatedUsbBus.h"
#include "config/ConfigFile.h"
#include "link/ProtocolClock.h"
#include "link/UsbLink.h"
#include "tests/support/CsvRows.h"
#include "tests/support/StartAll.h"
#include "tests/support/DemoStation.h"
#include "tests/support/QuitQuestion.h"
#include "tests/support/ShardedTestMain.h"
#include "tests/support/StatusReports.h"
#include "ui/QColorLineEdit.h"

#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

namespace {

constexpr int kSpeedup = 10;
const char kFlashType[] = "flsh_spi8m";

// The simulated bus, counting the scans "Start all" makes (the ports' own look-ups aside).
class CountingBus : public UsbBus {
public:
    explicit CountingBus(SimUsbBus &sim) : m_bus(sim) {}
    QList<UsbDeviceEntry> devices() override
    {
        if (!QThread::currentThread()->objectName().startsWith(QLatin1String("download-port")))
            ++scans;
        return m_bus.devices();
    }
    std::unique_ptr<UsbHandle> open(const QString &name, int configuration, int interfaceNumber) override
    {
        return m_bus.open(name, configuration, interfaceNumber);
    }
    int scans = 0;

private:
    SimulatedUsbBus m_bus;
};

} // namespace

class tst_UsbEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void eachStartServesOneDevicePerPort();
    void failedProgrammerLoadClosesTheRow();
    void stopDuringProgrammingClosesWithoutFailure();
    void rfChecksumCheck_data();
    void rfChecksumCheck();
    void stopAfterProgrammingKeepsNumbersUsed();
    void windowRunsTheUsbTable();
    void closingTheWindowDuringProgramming();
    void headlessRunWithoutTargetsServesNoDevice();
    void startAllWithoutTargetsSaysSo();
    void startAllLeavesRunningRowsTheirBoards();
    void secondStartAllWhileScanningDoesNothing();
    void startAllWhileAStoppedRowEnds();
    void boardsRestartWhileOthersAreOffTheBus();
    void boardThatCannotBeOpenedFailsItsRow();

private:
    struct Setup {
        int boards = 2;
        int boardsPerPort = 1;
        QString faults{};
        bool pace = false;
        uint32_t firmwareBytes = 64 * 1024;
        bool rfCrcCheck = false;
        int lingerMs = 300;
        // Sockets that get their board only when the test releases them.
        QList<int> heldSockets{};
    };
    // A USB station with MBSNs and PSNs from the generator, boards on the simulated bus,
    // the windowless start-up done and every row's reports collected.
    void prepare(const Setup &setup);
    QString rowLog(int row) const { return m_reports[row].join(QLatin1String(" | ")); }
    int usedNumbers(SerialNumberPool &pool) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimUsbBus> m_sim;
    std::unique_ptr<ScopedSimulatedUsbBus> m_installed;
    RecordingReporter m_reporter;
    std::unique_ptr<DownloadStation> m_station;
    std::array<QStringList, kPortCount> m_reports;
    std::array<int, kPortCount> m_lastProgress{};
};

void tst_UsbEndToEnd::init()
{
    ProtocolClock::setSpeedup(kSpeedup);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    for (QStringList &reports : m_reports)
        reports.clear();
    m_lastProgress.fill(0);
}

void tst_UsbEndToEnd::cleanup()
{
    if (m_station)
        m_station->closeDown();
    m_station.reset();
    m_installed.reset();
    m_sim.reset();
    UsbClaims::clear();
    ProtocolClock::setSpeedup(1);
    ProtocolClock::setLimitSpeedup(1);
}

void tst_UsbEndToEnd::prepare(const Setup &setup)
{
    const QString dir = m_dir->path();
    QString error;
    QVERIFY2(prepareDemoStation(qEnvironmentVariable("TARSEL_BIN_DIR")
                                    + QStringLiteral("/../sample-installation"),
                                dir, kFlashType, setup.firmwareBytes, 0, &error),
             qPrintable(error));
    {
        DownloadSettings settings;
        RecordingReporter quiet;
        ConfigFile file(settings, quiet, dir);
        QVERIFY(file.readConfigFile());
        settings.USE_USB = true;
        settings.ISRFCRC = setup.rfCrcCheck;
        QVERIFY(file.saveConfigFile());
    }

    SimOptions options;
    options.family = QStringLiteral("Q41");
    options.flashType = QString::fromLatin1(kFlashType);
    options.devicesPerPort = setup.boardsPerPort;
    options.faults = setup.faults;
    options.pace = setup.pace;
    options.lingerMs = setup.lingerMs;
    options.gapMs = 300;
    m_sim = std::make_unique<SimUsbBus>();
    for (int socket : setup.heldSockets)
        m_sim->holdSocket(socket, true);
    QVERIFY2(m_sim->start(setup.boards, options, &error), qPrintable(error));
    m_installed = std::make_unique<ScopedSimulatedUsbBus>(*m_sim);
    QTRY_COMPARE(m_sim->devices().size(), setup.boards - setup.heldSockets.size());

    QDir::setCurrent(dir);
    m_station = std::make_unique<DownloadStation>(m_reporter, dir);
    DownloadStation &station = *m_station;
    station.readSettingsAndLayout();
    station.preparePools();
    station.prepareThreads();
    station.loadJobFiles();
    QVERIFY(station.settings().USE_USB);
    for (int row = 0; row < kPortCount; ++row) {
        connect(&station.usbThread(row), &QDownloadWorker::statusReported, this,
                [this, row](int code, const QString &text) {
                    m_reports[row] << QStringLiteral("%1 %2").arg(code).arg(text);
                });
        connect(&station.usbThread(row), &QDownloadWorker::signalProgressValue, this,
                [this, row](int value) { m_lastProgress[row] = value; });
    }
}

int tst_UsbEndToEnd::usedNumbers(SerialNumberPool &pool) const
{
    int used = 0;
    for (int i = 0; i < pool.count(); ++i) {
        if (pool.entry(i).state == SerialNumberPool::Taken)
            return -1;
        used += pool.entry(i).state == SerialNumberPool::Used;
    }
    return used;
}

void tst_UsbEndToEnd::eachStartServesOneDevicePerPort()
{
    prepare({.boards = 2, .boardsPerPort = 2});
    if (QTest::currentTestFailed())
        return;
    DownloadStation &station = *m_station;
    QVERIFY(startAllAndWait(station));
    QCOMPARE(station.portTables().usbSlots[0].deviceName(), QStringLiteral("1-1"));
    QCOMPARE(station.portTables().usbSlots[1].deviceName(), QStringLiteral("1-2"));
    QVERIFY(!station.portTables().usbSlots[2].enabled);

    // Both boards are programmed; once they are taken off both rows close and their
    // slots are empty.
    for (int row : {0, 1}) {
        QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[row], {"1 Idle", "2 Downloading...",
                                                                 "3 Finished!", "0 Closed"}),
                                  qPrintable(rowLog(row)), 30000);
    }
    QTRY_VERIFY(!station.anyThreadWorking());
    for (int row : {0, 1}) {
        const UsbPortSlot &slot = station.portTables().usbSlots[row];
        QVERIFY(!slot.enabled && !station.portTables().usb[row].running);
        QCOMPARE(slot.deviceName(), QStringLiteral("None"));
        QCOMPARE(m_sim->history(row + 1).size(), 1);
        QVERIFY(m_sim->history(row + 1).first().finished);
    }

    // The next two boards are attached but nothing starts before the next "Start all".
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->deviceAttached(1) && m_sim->deviceAttached(2), 10000);
    const QStringList before = m_reports[0];
    QTest::qWait(300);
    QVERIFY(!station.anyPortRunning());
    QCOMPARE(m_reports[0], before);

    QVERIFY(startAllAndWait(station));
    for (int row : {0, 1}) {
        QTRY_VERIFY2_WITH_TIMEOUT(m_reports[row].count(QStringLiteral("3 Finished!")) == 2,
                                  qPrintable(rowLog(row)), 30000);
    }
    QTRY_VERIFY(!station.anyThreadWorking());
    QCOMPARE(usedNumbers(station.pools().mbsn), 4);
    QCOMPARE(usedNumbers(station.pools().psn), 4);

    // Every device is in the production log under its USB name, with its numbers.
    const QList<QStringList> rows = productionLogRows(m_dir->path());
    QCOMPARE(rows.size(), 4);
    QSet<QString> mbsns;
    for (const QStringList &fields : rows) {
        QCOMPARE(logField(fields, "mode"), QStringLiteral("usb"));
        QCOMPARE(logField(fields, "port"), QStringLiteral("1-%1").arg(logField(fields, "row")));
        QCOMPARE(logField(fields, "result"), QStringLiteral("finished"));
        mbsns << logField(fields, "mbsn");
    }
    QCOMPARE(mbsns.size(), 4);
    QVERIFY(!mbsns.contains(QString()));
}

void tst_UsbEndToEnd::failedProgrammerLoadClosesTheRow()
{
    // The board stops answering when told to enter host mode; its limit sped up.
    ProtocolClock::setLimitSpeedup(kSpeedup);
    prepare({.boards = 1, .faults = QStringLiteral("silent=hostmode")});
    if (QTest::currentTestFailed())
        return;
    DownloadStation &station = *m_station;
    QVERIFY(startAllAndWait(station));
    QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[0], {"2 Downloading...", "-1 Load ramrun error!",
                                                           "0 Closed"}),
                              qPrintable(rowLog(0)), 30000);
    QTRY_VERIFY(!station.anyThreadWorking());
    // Not retried: one download, one failure.
    QCOMPARE(m_reports[0].count(QStringLiteral("2 Downloading...")), 1);
    QCOMPARE(m_reports[0].count(QStringLiteral("-1 Load ramrun error!")), 1);
    QCOMPARE(station.portTables().usbSlots[0].deviceName(), QStringLiteral("None"));
    const QList<QStringList> rows = productionLogRows(m_dir->path());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(logField(rows[0], "result"), QStringLiteral("failed"));
    QCOMPARE(logField(rows[0], "status_text"), QStringLiteral("Load ramrun error!"));
    QCOMPARE(logField(rows[0], "mbsn"), QString());
}

void tst_UsbEndToEnd::stopDuringProgrammingClosesWithoutFailure()
{
    prepare({.boards = 1, .pace = true, .firmwareBytes = 900 * 1024});
    if (QTest::currentTestFailed())
        return;
    DownloadStation &station = *m_station;
    QVERIFY(startAllAndWait(station));
    QTRY_VERIFY_WITH_TIMEOUT(m_lastProgress[0] > 1, 30000);
    QVERIFY(m_lastProgress[0] < 100);
    station.stopAll();
    station.usbThread(0).join();
    QCoreApplication::processEvents();
    QCOMPARE(m_reports[0].last(), QStringLiteral("0 Closed"));
    for (const QString &report : std::as_const(m_reports[0]))
        QVERIFY2(!report.startsWith(QLatin1String("-1")), qPrintable(rowLog(0)));
    // The board's numbers went back to their pools.
    QCOMPARE(usedNumbers(station.pools().mbsn), 0);
    QCOMPARE(usedNumbers(station.pools().psn), 0);
    const QList<QStringList> rows = productionLogRows(m_dir->path());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(logField(rows[0], "result"), QStringLiteral("stopped"));
    QCOMPARE(logField(rows[0], "mbsn"), QString());
}

void tst_UsbEndToEnd::rfChecksumCheck_data()
{
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("lastReport");
    QTest::newRow("unchecked: a board with a bad RF checksum is programmed") << false << "3 Finished!";
    QTest::newRow("checked: the programmer finds the bad RF checksum") << true << "-1 Calib RF CRC failed!";
}

void tst_UsbEndToEnd::rfChecksumCheck()
{
    QFETCH(bool, check);
    // The second board's RF calibration checksum is wrong; the first board's is good.
    prepare({.faults = QStringLiteral("calib=crc@2"), .rfCrcCheck = check});
    if (QTest::currentTestFailed())
        return;
    DownloadStation &station = *m_station;
    QVERIFY(startAllAndWait(station));
    QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[0], {"3 Finished!", "0 Closed"}),
                              qPrintable(rowLog(0)), 30000);
    QFETCH(QString, lastReport);
    QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[1], {lastReport, "0 Closed"}),
                              qPrintable(rowLog(1)), 30000);
    QTRY_VERIFY(!station.anyThreadWorking());
    // The programmer checks the checksum after writing the whole image: that board holds
    // its numbers like the finished one, so they stay used.
    QCOMPARE(usedNumbers(station.pools().mbsn), 2);
    QCOMPARE(usedNumbers(station.pools().psn), 2);
}

// A stop raised as the programmer reports 100 % comes after the board holds its numbers:
// they stay used and the attempt is recorded stopped with them.
void tst_UsbEndToEnd::stopAfterProgrammingKeepsNumbersUsed()
{
    prepare({.boards = 1});
    if (QTest::currentTestFailed())
        return;
    DownloadStation &station = *m_station;
    QDownloadUsbThread &worker = station.usbThread(0);
    // On the worker's own thread, so the stop is raised at exactly that point.
    connect(&worker.target(), &Fastpf_usb::setProgressValue, this,
            [&worker](int value) {
                if (value == 100)
                    worker.stop();
            },
            Qt::DirectConnection);
    QVERIFY(startAllAndWait(station));
    QTRY_VERIFY_WITH_TIMEOUT(!station.anyThreadWorking(), 30000);
    QCOMPARE(usedNumbers(station.pools().mbsn), 1);
    QCOMPARE(usedNumbers(station.pools().psn), 1);
    const QList<QStringList> rows = productionLogRows(m_dir->path());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(logField(rows[0], "result"), QStringLiteral("stopped"));
    QCOMPARE(logField(rows[0], "mbsn"), station.pools().mbsn.entry(0).sn);
}

void tst_UsbEndToEnd::windowRunsTheUsbTable()
{
    prepare({});
    if (QTest::currentTestFailed())
        return;
    MainWindow window(*m_station, false);
    window.show();
    window.bindThreads();
    window.loadJob();
    QTRY_VERIFY(!window.isBusy());
    QVERIFY(window.tableUsbWidget->isVisible());
    QVERIFY(!window.tableHstWidget->isVisible());
    // Every text a status cell shows: a board may be taken off soon after "Finished!", so on
    // a loaded machine the cell can show it for less than a polling interval.
    // Shared with the connections: the window's close still changes the cells after this
    // function's locals are gone.
    const auto shown = std::make_shared<std::array<QStringList, 2>>();
    for (int row : {0, 1}) {
        QColorLineEdit *cell = window.usbStatus(row);
        connect(cell, &QTextEdit::textChanged, cell, [shown, cell, row] {
            QStringList &texts = (*shown)[row];
            const QString text = cell->toPlainText();
            if (texts.isEmpty() || texts.last() != text)
                texts << text;
        });
    }
    window.spinBox->setValue(1);
    window.startAll();
    QTRY_COMPARE(m_station->job().usbStartDelayMs, 1000);
    for (int row : {0, 1}) {
        QTRY_VERIFY2_WITH_TIMEOUT(passesThrough((*shown)[row], {"Finished!", "Closed"}),
                                  qPrintable((*shown)[row].join(QLatin1String(" | "))), 30000);
    }
    QCOMPARE(window.usbStatus(2)->toPlainText(), QStringLiteral("Closed"));
    // Closed again, the rows still say what became of their boards, and which boards.
    for (int row : {0, 1}) {
        QTRY_COMPARE(window.usbStatus(row)->toPlainText(), QStringLiteral("Closed"));
        QCOMPARE(window.resultCell(true, row)->text(), QStringLiteral("Finished!"));
        QVERIFY2(window.rowName(true, row).startsWith(QStringLiteral("Device %1 (").arg(row + 1)),
                 qPrintable(window.rowName(true, row)));
    }
    QVERIFY(window.actionSleep_time_before_start->isEnabled());
    QVERIFY(window.spinBox->isEnabled());
}

void tst_UsbEndToEnd::closingTheWindowDuringProgramming()
{
    prepare({.boards = 1, .pace = true, .firmwareBytes = 900 * 1024});
    if (QTest::currentTestFailed())
        return;
    auto window = std::make_unique<MainWindow>(*m_station, false);
    window->show();
    window->bindThreads();
    window->loadJob();
    QTRY_VERIFY(!window->isBusy());
    window->startAll();
    QTRY_VERIFY_WITH_TIMEOUT(m_lastProgress[0] > 1, 30000);
    window->close();
    // Boards are being written: the window asks first.
    QVERIFY(stopAndQuit(*window));
    QTRY_VERIFY(!window->isVisible());
    window.reset();
    QVERIFY(!m_station->anyThreadWorking());
    QCOMPARE(usedNumbers(m_station->pools().mbsn), 0);
}

// A row still holding its finished board (waiting for it to be taken off) keeps it; the
// board plugged in meanwhile goes to the next row, and no board is programmed twice.
void tst_UsbEndToEnd::startAllLeavesRunningRowsTheirBoards()
{
    prepare({.lingerMs = 60000, .heldSockets = {1}});
    if (QTest::currentTestFailed())
        return;
    DownloadStation &station = *m_station;
    QVERIFY(startAllAndWait(station));
    QCOMPARE(station.portTables().usbSlots[0].deviceName(), QStringLiteral("1-2"));
    QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[0], {"3 Finished!"}), qPrintable(rowLog(0)), 30000);

    m_sim->holdSocket(1, false);
    QTRY_COMPARE(m_sim->devices().size(), 2);
    QVERIFY(startAllAndWait(station));
    QCOMPARE(station.portTables().usbSlots[0].deviceName(), QStringLiteral("1-2"));
    QCOMPARE(station.portTables().usbSlots[1].deviceName(), QStringLiteral("1-1"));
    QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[1], {"3 Finished!"}), qPrintable(rowLog(1)), 30000);
    QCOMPARE(m_reports[0].count(QStringLiteral("2 Downloading...")), 1);
    QCOMPARE(usedNumbers(station.pools().mbsn), 2);
    QList<QStringList> rows = productionLogRows(m_dir->path());
    QCOMPARE(rows.size(), 2);
    QSet<QString> ports;
    for (const QStringList &fields : rows)
        ports << logField(fields, "port");
    QCOMPARE(ports, (QSet<QString>{"1-1", "1-2"}));
}

// A second click while the first start settles or scans neither scans again nor starts anything.
void tst_UsbEndToEnd::secondStartAllWhileScanningDoesNothing()
{
    prepare({});
    if (QTest::currentTestFailed())
        return;
    CountingBus counting(*m_sim);
    UsbBus::install(&counting);
    // The ports still use the bus until the cleanup has closed them.
    const auto uninstall = qScopeGuard([this] {
        m_station->closeDown();
        UsbBus::install(nullptr);
    });
    DownloadStation &station = *m_station;
    QTimer::singleShot(0, this, [&station] { station.startAll(); });
    QVERIFY(startAllAndWait(station));
    QCOMPARE(counting.scans, 1);
    for (int row : {0, 1}) {
        QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[row], {"3 Finished!", "0 Closed"}),
                                  qPrintable(rowLog(row)), 30000);
    }
    QTRY_VERIFY(!station.anyThreadWorking());
    QCOMPARE(usedNumbers(station.pools().mbsn), 2);
}

// A stopped row whose thread is still in a transfer when "Start all" scans: the row is not
// given away nor left waiting on no device; once its thread has ended the next "Start all"
// serves the board.
void tst_UsbEndToEnd::startAllWhileAStoppedRowEnds()
{
    // The board never answers the chip identity: the row sits in that read.
    prepare({.boards = 1, .faults = QStringLiteral("silent=chipid")});
    if (QTest::currentTestFailed())
        return;
    DownloadStation &station = *m_station;
    QVERIFY(startAllAndWait(station));
    QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[0], {"2 Downloading..."}), qPrintable(rowLog(0)), 30000);
    station.stopAll();
    QVERIFY(startAllAndWait(station));
    QTRY_VERIFY2_WITH_TIMEOUT(!station.anyThreadWorking(), qPrintable(rowLog(0)), 30000);
    QVERIFY(!station.portTables().usb[0].running);

    m_reports[0].clear();
    QVERIFY(startAllAndWait(station));
    QCOMPARE(station.portTables().usbSlots[0].deviceName(), QStringLiteral("1-1"));
    QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[0], {"2 Downloading...", "-1 Read Chip ID error!", "0 Closed"}),
                              qPrintable(rowLog(0)), 30000);
}

// Nobody holds the re-enumeration lock while waiting: a second board is told to restart
// while the first one is still off the bus.
void tst_UsbEndToEnd::boardsRestartWhileOthersAreOffTheBus()
{
    prepare({});
    if (QTest::currentTestFailed())
        return;
    // Boards slow to come back, otherwise good: their limits stay real.
    const int offBusMs = int(ProtocolClock::limitRealMs(UsbLink::kReattachLimitMs)) / 2;
    m_sim->setReenumeration(1, 0, offBusMs);
    m_sim->setReenumeration(2, 0, offBusMs);
    DownloadStation &station = *m_station;
    QVERIFY(startAllAndWait(station));
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->restarts(1) == 1 && m_sim->restarts(2) == 1 && m_sim->devices().isEmpty(),
                             30000);
    for (int row : {0, 1}) {
        QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[row], {"3 Finished!", "0 Closed"}),
                                  qPrintable(rowLog(row)), 30000);
    }
}

void tst_UsbEndToEnd::boardThatCannotBeOpenedFailsItsRow()
{
    prepare({.boards = 1});
    if (QTest::currentTestFailed())
        return;
    m_sim->failOpens(1, std::numeric_limits<int>::max());
    DownloadStation &station = *m_station;
    QVERIFY(startAllAndWait(station));
    QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[0], {"1 Idle", "-1 Open USB device failed!", "0 Closed"}),
                              qPrintable(rowLog(0)), 30000);
    QTRY_VERIFY(!station.anyThreadWorking());
    QVERIFY(!m_reports[0].contains(QStringLiteral("2 Downloading...")));
}

// No target on the bus, only another vendor's device: no port starts, and the run says so
// instead of passing for a good one.
void tst_UsbEndToEnd::headlessRunWithoutTargetsServesNoDevice()
{
    prepare({.boards = 1});
    if (QTest::currentTestFailed())
        return;
    m_sim->unplug(1);
    constexpr uint16_t kOtherVendorId = 0x1234;
    m_sim->addForeignDevice(QStringLiteral("1-9"), kOtherVendorId);
    QTRY_VERIFY(!m_sim->deviceAttached(1));
    m_reporter.messages.clear();
    HeadlessRunner runner(*m_station, 1);
    QCOMPARE(runner.run(), HeadlessRunner::kExitNoDevice);
    QVERIFY2(runner.summary(0).startsWith(QLatin1String("Summary: finished 0, failed 0, stopped 0")),
             qPrintable(runner.summary(0)));
    QCOMPARE(m_reporter.messages.size(), 1);
    QCOMPARE(m_reporter.messages[0].text, QStringLiteral("No USB target was found: no port was started."));
}

// The window's "Start all" with no board on the bus says so in the status bar.
void tst_UsbEndToEnd::startAllWithoutTargetsSaysSo()
{
    prepare({.boards = 1});
    if (QTest::currentTestFailed())
        return;
    m_sim->unplug(1);
    QTRY_VERIFY(!m_sim->deviceAttached(1));
    MainWindow window(*m_station, false);
    window.bindThreads();
    window.loadJob();
    QTRY_VERIFY(!window.isBusy());
    window.startAll();
    QTRY_VERIFY_WITH_TIMEOUT(!m_station->isStarting(), kStartAllWaitMs);
    QCOMPARE(window.statusbar->currentMessage(),
             QStringLiteral("Start all: no board was found on the USB bus."));
    QVERIFY(!m_station->anyThreadWorking());
}

TARSEL_SHARDED_TEST_MAIN(tst_UsbEndToEnd)
#include "tst_UsbEndToEnd.moc"
