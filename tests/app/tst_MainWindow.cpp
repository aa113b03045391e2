// The main window offscreen: its form, both port tables, the re-layout, the job checks of
// "Start all" and of the single-port start, the context menu's row, a restart right after a
// stop, the port check boxes, a port that cannot be opened, and the full-screen toggle.
// Messages are recorded instead of shown.
#include "tests/link/PtyPeer.h"
#include "app/DownloadStation.h"
#include "app/MainWindow.h"
#include "app/ManualViewer.h"
#include "link/PortName.h"
#include "link/ProtocolClock.h"
#include "ui/QColorDrawView.h"
#include "ui/QColorLineEdit.h"
#include "tests/support/StartAll.h"
#include "ui/QDownloadTimeLCD.h"
#include "ui/StatusColors.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QStatusBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

class tst_MainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void formAndTables();
    void relayoutFollowsTableSize();
    void startAllRefusals_data();
    void startAllRefusals();
    void singlePortStart();
    void contextMenuActsOnRowUnderMouse();
    void startAllRightAfterStopAllDoesNotWait();
    void missingComDeviceEndsThePort();
    void portCheckBoxRewritesSettings();
    void doubleClickTogglesFullScreen();
    void countersFollowRecordsAndResetOnNewJob();
    void rowKeepsItsLastResult_data();
    void rowKeepsItsLastResult();
    void quitAsksOnlyWhileBoardsAreProgrammed();
    void unavailableActionsSayWhy();
    void manualOpensInsideTheTool();

private:
    std::unique_ptr<QTemporaryDir> m_appDir;
    std::unique_ptr<RecordingReporter> m_reporter;
    std::unique_ptr<DownloadStation> m_station;
    std::unique_ptr<MainWindow> m_window;
};

void tst_MainWindow::init()
{
    ProtocolClock::setSpeedup(50);
    m_appDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appDir->isValid());
    QDir::setCurrent(m_appDir->path());
    m_reporter = std::make_unique<RecordingReporter>();
    m_station = std::make_unique<DownloadStation>(*m_reporter, m_appDir->path());
    m_window = std::make_unique<MainWindow>(*m_station, false);
    m_window->bindThreads();
    m_window->loadJob();
    QTRY_VERIFY(!m_window->isBusy());
    m_reporter->messages.clear();
}

void tst_MainWindow::cleanup()
{
    m_window.reset();
    m_station.reset();
    ProtocolClock::setSpeedup(1);
}

void tst_MainWindow::formAndTables()
{
    MainWindow &w = *m_window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarsel download tool v9.00.02"));
    QVERIFY(!w.windowIcon().isNull());

    QStringList menus;
    for (QAction *menu : w.menuBar1->actions())
        menus << menu->text();
    QCOMPARE(menus, QStringList({"&Operations", "&Manage", "&View", "&Help"}));

    QStringList tools;
    for (QAction *action : w.toolBar->actions())
        tools << (action->isSeparator() ? QStringLiteral("|") : action->text());
    QCOMPARE(tools, QStringList({"Start all", "Stop all", "|", "Quit", "|", "Setup", "|",
                                 "User manual", "About", "|", "|", "|",
                                 "Sleep seconds before start", QString()}));
    QCOMPARE(w.spinBox->maximum(), 10);
    QVERIFY(w.actionToolBar->isChecked() && w.actionStatusBar->isChecked());

    QTableWidget *serial = w.tableHstWidget;
    QCOMPARE(serial->rowCount(), 16);
    QCOMPARE(serial->columnCount(), 8);
    QCOMPARE(serial->horizontalHeaderItem(6)->text(), QStringLiteral("Last result"));
    QCOMPARE(serial->horizontalHeaderItem(7)->text(), QStringLiteral("Pass / Fail"));
    QCOMPARE(serial->horizontalHeaderItem(0)->text(), QStringLiteral("Port number"));
    QCOMPARE(serial->horizontalHeaderItem(3)->text(), QStringLiteral("Status"));
    QCOMPARE(w.serialPortCheck(15)->text(), QStringLiteral("Port 16"));
    // A port's name takes no input, yet is drawn in full contrast, not greyed out.
    const QPalette name = w.tableHstWidget->cellWidget(4, 1)->palette();
    QCOMPARE(name.color(QPalette::Disabled, QPalette::Text), name.color(QPalette::Active, QPalette::Text));
    QCOMPARE(w.rowName(false, 4), QStringLiteral("COM5"));
    QCOMPARE(w.serialStatus(4)->toPlainText(), QStringLiteral("Closed"));
    QCOMPARE(w.serialTimeLcd(4)->shownText(), QStringLiteral("000:00"));
    QCOMPARE(w.serialLamp(4)->colorCode(), 0);
    QCOMPARE(serial->actions().size(), 2);
    QCOMPARE(serial->actions().at(0)->text(), QStringLiteral("Start"));
    QCOMPARE(serial->actions().at(1)->text(), QStringLiteral("Stop"));

    QTableWidget *usb = w.tableUsbWidget;
    QCOMPARE(usb->rowCount(), 16);
    QCOMPARE(usb->columnCount(), 7);
    QCOMPARE(usb->horizontalHeaderItem(5)->text(), QStringLiteral("Last result"));
    QCOMPARE(usb->horizontalHeaderItem(6)->text(), QStringLiteral("Pass / Fail"));
    QCOMPARE(usb->horizontalHeaderItem(0)->text(), QStringLiteral("Device number"));
    QVERIFY(usb->actions().isEmpty());

    // The default settings are serial mode: that table is shown.
    QVERIFY(!serial->isHidden());
    QVERIFY(usb->isHidden());
}

void tst_MainWindow::relayoutFollowsTableSize()
{
    m_window->show();
    QTableWidget *table = m_window->tableHstWidget;
    table->resize(1000, 340);
    QCOMPARE(table->columnWidth(3), 60);
    QCOMPARE(table->columnWidth(6), 200);
    QCOMPARE(table->columnWidth(7), 80);
    QCOMPARE(table->columnWidth(2), 300);
    QCOMPARE(table->rowHeight(0), 20);
    QCOMPARE(table->rowHeight(15), 20);
    QCOMPARE(m_window->serialLamp(7)->diameter(), 14);
}

void tst_MainWindow::startAllRefusals_data()
{
    QTest::addColumn<QList<int>>("failures");
    QTest::addColumn<QString>("message");
    // Flags set, as numbers: 1 ramrun, 2 lod, 3 checksum, 4 cfp, 5 erase; none: no blocks.
    QTest::newRow("everything failed") << QList<int>{1, 2, 3, 4, 5} << "Load ramrun file failed!";
    QTest::newRow("lod") << QList<int>{2, 3, 4, 5} << "Load Lod file failed!";
    QTest::newRow("checksum") << QList<int>{3, 4, 5} << "Checksum of the lod file failed!";
    QTest::newRow("cfp") << QList<int>{4, 5} << "Load CFP file failed!";
    QTest::newRow("erase") << QList<int>{5} << "Load erase file failed!";
    QTest::newRow("no blocks") << QList<int>{} << "You had not loaded a lod file successfully!";
}

void tst_MainWindow::startAllRefusals()
{
    QFETCH(QList<int>, failures);
    QFETCH(QString, message);
    JobState &job = m_station->job();
    job.ramrunLoadFailed = failures.contains(1);
    job.firmwareLoadFailed = failures.contains(2);
    m_station->settings().checksumOk = !failures.contains(3);
    job.calibFileFailed = failures.contains(4);
    job.eraseLoadFailed = failures.contains(5);
    for (PortEntry &entry : m_station->settings().PORT_LIST)
        entry.used = true;

    m_window->startAll();
    QCOMPARE(m_reporter->messages.size(), 1);
    QCOMPARE(m_reporter->messages.first().kind, MessageKind::Critical);
    QCOMPARE(m_reporter->messages.first().title, QStringLiteral("Error"));
    QCOMPARE(m_reporter->messages.first().text, message);
    QVERIFY(!m_station->anyPortRunning());
    QVERIFY(!m_station->anyThreadWorking());
}

// The single-port start looks at the checksum only, needs a clicked row, and consumes it.
void tst_MainWindow::singlePortStart()
{
    m_station->settings().checksumOk = false;
    m_window->slotStart();
    QVERIFY(m_reporter->messages.isEmpty());

    m_window->slotCellPressed(2, 3);
    m_window->slotStart();
    QCOMPARE(m_reporter->messages.size(), 1);
    QCOMPARE(m_reporter->messages.first().text, QStringLiteral("Checksum of the lod file failed!"));
    QCOMPARE(m_window->selectedRow(), 2);

    // A port that is not in use is not started, even with a good job.
    m_station->settings().checksumOk = true;
    m_station->settings().PORT_LIST[2].used = false;
    m_window->slotStart();
    QCOMPARE(m_window->selectedRow(), -1);
    QVERIFY(!m_station->anyThreadWorking());
    m_window->slotStop();
    QCOMPARE(m_window->selectedRow(), -1);
}

// Left-click row 3, right-click row 6: the menu names COM6 and offers only its Start; the
// row was shown selected while the menu was up and stays selected when the start is refused.
void tst_MainWindow::contextMenuActsOnRowUnderMouse()
{
    m_station->settings().checksumOk = false;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->slotCellPressed(2, 3);
    QVERIFY(m_window->serialRowShownSelected(2));

    bool menuSeen = false;
    int rowWhileMenuUp = -1;
    bool selectedWhileMenuUp = false;
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        menuSeen = menu != nullptr;
        if (!menu)
            return;
        rowWhileMenuUp = m_window->selectedRow();
        selectedWhileMenuUp =
            m_window->serialRowShownSelected(5) && !m_window->serialRowShownSelected(2);
        menu->close();
        for (QAction *action : menu->actions()) {
            offered << action->text() + (action->isEnabled() ? "" : " (" + action->toolTip() + ")");
            if (action->text() == QStringLiteral("Start COM6"))
                action->trigger();
        }
    });
    QWidget *cell = m_window->serialStatus(5);
    const QPoint inside(4, 4);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inside, cell->mapToGlobal(inside));
    QApplication::sendEvent(cell, &rightClick);

    QVERIFY(menuSeen);
    QCOMPARE(rowWhileMenuUp, 5);
    QVERIFY(selectedWhileMenuUp);
    QCOMPARE(offered, QStringList({"Start COM6", "Stop COM6 (COM6 is not running.)"}));
    // This job has no good checksum.
    QCOMPARE(m_reporter->messages.size(), 1);
    QCOMPARE(m_reporter->messages.first().text, QStringLiteral("Checksum of the lod file failed!"));
    QCOMPARE(m_window->selectedRow(), 5);
    QVERIFY(m_window->serialRowShownSelected(5));
    QVERIFY(!m_window->serialRowShownSelected(2));
}

// The previous thread of a port still ends (held here in its last report) when "Start all"
// follows "Stop all": the window does not wait for it, and the port starts once it ended.
void tst_MainWindow::startAllRightAfterStopAllDoesNotWait()
{
    PtyPeer peer(1);
    QVERIFY(peer.isValid());
    PortName::setOverride(1, peer.slavePath());
    DownloadSettings &settings = m_station->settings();
    for (PortEntry &entry : settings.PORT_LIST)
        entry.used = false;
    settings.PORT_LIST[0].used = true;
    settings.PORT_LIST[0].com = QStringLiteral("COM1");
    settings.PORT_LIST[0].baud = QStringLiteral("921600");
    settings.checksumOk = true;
    JobState &job = m_station->job();
    job.ramrunLoadFailed = job.firmwareLoadFailed = job.calibFileFailed = job.eraseLoadFailed = false;
    const QString firmware = m_appDir->filePath(QStringLiteral("job.lod"));
    {
        QFile file(firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("@08010000\n00000001\n");
    }
    QCOMPARE(job.image.load(firmware), LodImage::LoadOk);

    QDownloadThread &thread = m_station->serialThread(0);
    std::atomic<bool> armed{false};
    std::atomic<bool> held{false};
    QSemaphore gate;
    QObject connection;
    connect(&thread, &QDownloadWorker::statusReported, &connection,
            [&](int code, const QString &) {
                if (code != StatusCode::Closed || QThread::currentThread() == qApp->thread()
                    || !armed.exchange(false))
                    return;
                held = true;
                gate.tryAcquire(1, 10000);
                held = false;
            },
            Qt::DirectConnection);

    QVERIFY(startAllAndWait(*m_station));
    QTRY_COMPARE(m_window->serialStatus(0)->toPlainText(), QStringLiteral("Idle"));
    armed = true;
    m_window->stopAll();
    QTRY_VERIFY(held.load());

    m_window->startAll();
    QVERIFY(m_reporter->messages.isEmpty());
    QVERIFY(held.load());
    QVERIFY(thread.isStartPending());
    QVERIFY(m_station->anyThreadWorking());

    gate.release();
    QTRY_VERIFY(m_station->portTables().serial[0].running.load());
    QVERIFY(!thread.isStartPending());
    QTRY_COMPARE(m_window->serialStatus(0)->toPlainText(), QStringLiteral("Idle"));

    m_window->stopAll();
    thread.join();
    PortName::setOverride(1, {});
}

void tst_MainWindow::missingComDeviceEndsThePort()
{
    DownloadSettings &settings = m_station->settings();
    settings.checksumOk = true;
    settings.PORT_LIST[0].used = true;
    settings.PORT_LIST[0].com = QStringLiteral("COM201");  // nothing behind it
    settings.PORT_LIST[0].baud = QStringLiteral("921600");
    QDownloadThread &thread = m_station->serialThread(0);
    QSignalSpy reports(&thread, &QDownloadWorker::statusReported);

    m_window->slotCellPressed(0, 0);
    m_window->slotStart();
    QVERIFY(m_station->portTables().serial[0].running);
    QTRY_VERIFY_WITH_TIMEOUT(!thread.isWorking(), 20000);
    QTRY_COMPARE(m_window->serialStatus(0)->toPlainText(), QStringLiteral("Closed"));

    QStringList texts;
    for (const QList<QVariant> &report : reports)
        texts << QStringLiteral("%1 %2").arg(report.at(0).toInt()).arg(report.at(1).toString());
    QCOMPARE(texts, QStringList({"0 Closed", "-1 Open uart port failed!", "0 Closed"}));
    QVERIFY(!m_station->portTables().serial[0].running);
    QVERIFY(!m_window->serialTimeLcd(0)->isCounting());
    QCOMPARE(m_window->serialLamp(0)->colorCode(), 0);
    // The row keeps the failure with the device it tried and why.
    const QString result = m_window->resultCell(false, 0)->text();
    QVERIFY2(result.startsWith(QStringLiteral("Open uart port failed! (/dev/ttyUSB200: ")), qPrintable(result));
}

void tst_MainWindow::portCheckBoxRewritesSettings()
{
    const bool before = m_window->serialPortCheck(5)->isChecked();
    m_window->serialPortCheck(5)->setChecked(!before);
    QCOMPARE(m_station->settings().PORT_LIST[5].used, !before);

    DownloadSettings reread;
    RecordingReporter reporter;
    ConfigFile file(reread, reporter, m_appDir->path());
    QVERIFY(file.readConfigFile());
    QCOMPARE(reread.PORT_LIST[5].used, !before);
}

void tst_MainWindow::doubleClickTogglesFullScreen()
{
    m_window->showMaximized();
    QTest::mouseDClick(m_window.get(), Qt::LeftButton);
    QTRY_VERIFY(m_window->isFullScreen());
    QTest::mouseDClick(m_window.get(), Qt::LeftButton);
    QTRY_VERIFY(!m_window->isFullScreen());
    QVERIFY(m_window->isMaximized());
}

void tst_MainWindow::countersFollowRecordsAndResetOnNewJob()
{
    MainWindow &w = *m_window;
    const auto recorded = [&](int row, ProductionRecord::Result result, const QString &text,
                              qint64 ms) {
        ProductionRecord record;
        record.row = row + 1;
        record.result = result;
        record.statusText = text;
        record.durationMs = ms;
        // As a thread reports it: queued from its own thread to the window.
        emit m_station->serialThread(row).deviceRecorded(record);
    };
    using R = ProductionRecord::Result;
    recorded(2, R::Finished, QStringLiteral("Finished!"), 4000);
    recorded(2, R::Failed, QStringLiteral("Verify flash failed!"), 900);
    recorded(2, R::Failed, QStringLiteral("Verify flash failed!"), 800);
    recorded(2, R::Failed, QStringLiteral("Load ramrun failed!"), 100);
    recorded(2, R::Stopped, QStringLiteral("Closed"), 50);
    recorded(5, R::Finished, QStringLiteral("Finished!"), 2000);

    QCOMPARE(w.counterCell(false, 2)->text(), QStringLiteral("1 / 3"));
    QCOMPARE(w.counterCell(false, 2)->toolTip(),
             QStringLiteral("Failures by cause:\nLoad ramrun failed!: 1\nVerify flash failed!: 2"));
    QCOMPARE(w.counterCell(false, 5)->text(), QStringLiteral("1 / 0"));
    QCOMPARE(w.counterCell(false, 5)->toolTip(), QStringLiteral("No failures"));
    QCOMPARE(w.counterCell(true, 2)->text(), QStringLiteral("1 / 3"));
    QCOMPARE(w.counterCell(false, 0)->text(), QStringLiteral("0 / 0"));
    QCOMPARE(w.stationTotalsText(),
             QStringLiteral("Passed 2, failed 3, yield 40.0%, mean cycle time 3.0 s"));

    w.loadJob();
    QTRY_VERIFY(!w.isBusy());
    QCOMPARE(w.counterCell(false, 2)->text(), QStringLiteral("0 / 0"));
    QCOMPARE(w.counterCell(false, 2)->toolTip(), QStringLiteral("No failures"));
    QCOMPARE(w.stationTotalsText(),
             QStringLiteral("Passed 0, failed 0, yield 0.0%, mean cycle time 0.0 s"));
}


namespace {

// Emits what a row's thread sends, in its order: "start PORT" (the work loop begins),
// "CODE TEXT" (a report: every widget's signal, then statusReported) and
// "result CODE TEXT" (what the attempt came to).
void replay(QDownloadWorker &thread, const QStringList &steps)
{
    for (const QString &step : steps) {
        const QStringList words = step.split(' ');
        if (words.first() == QLatin1String("start")) {
            emit thread.portStarted(words.at(1));
        } else if (words.first() == QLatin1String("result")) {
            emit thread.resultReported(words.at(1).toInt(), words.mid(2).join(' '));
        } else {
            const int code = words.first().toInt();
            const QString text = words.mid(1).join(' ');
            emit thread.setStatusColor(code);
            emit thread.setStatusText(text);
            emit thread.setEclipse(code);
            emit thread.statusReported(code, text);
        }
    }
}

} // namespace

void tst_MainWindow::rowKeepsItsLastResult_data()
{
    QTest::addColumn<bool>("usb");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("resultCode");
    QTest::addColumn<QString>("name");
    const QStringList downloading{"start COM3", "0 Closed", "1 Idle", "2 Downloading..."};
    QTest::newRow("finished, waiting for the next board")
        << false << downloading + QStringList{"3 Finished!", "result 3 Finished!", "1 Idle"}
        << "Idle" << "Finished!" << 3 << "COM3";
    QTest::newRow("failed, waiting for the next board")
        << false
        << downloading + QStringList{"-1 Verify flash failed!", "result -1 Verify flash failed!",
                                     "0 Closed", "1 Idle"}
        << "Idle" << "Verify flash failed!" << -1 << "COM3";
    QTest::newRow("port failed, with its reason")
        << false
        << QStringList{"start COM3", "0 Closed", "-1 Open uart port failed!",
                       "result -1 Open uart port failed! (/dev/ttyUSB2: No such file or directory)",
                       "0 Closed"}
        << "Closed" << "Open uart port failed! (/dev/ttyUSB2: No such file or directory)" << -1
        << "COM3";
    QTest::newRow("stopped mid-download")
        << false << downloading + QStringList{"0 Closed", "result 0 Stopped", "0 Closed"}
        << "Closed" << "Stopped" << 0 << "COM3";
    QTest::newRow("USB finished, then closed")
        << true
        << QStringList{"start 1-2", "0 Closed", "1 Idle", "2 Downloading...", "3 Finished!",
                       "result 3 Finished!", "0 Closed"}
        << "Closed" << "Finished!" << 3 << "Device 3 (1-2)";
    QTest::newRow("started again")
        << false << downloading + QStringList{"3 Finished!", "result 3 Finished!", "start COM3", "0 Closed"}
        << "Closed" << "" << 0 << "COM3";
}

// The status cell follows the thread's reports; the "Last result" cell beside it keeps what
// the last attempt came to until the row starts again.
void tst_MainWindow::rowKeepsItsLastResult()
{
    QFETCH(bool, usb);
    QFETCH(QStringList, steps);
    QFETCH(QString, status);
    QFETCH(QString, result);
    QFETCH(int, resultCode);
    QFETCH(QString, name);
    const int row = 2;
    QDownloadWorker &thread = usb ? static_cast<QDownloadWorker &>(m_station->usbThread(row))
                                  : m_station->serialThread(row);
    replay(thread, steps);

    QColorLineEdit *statusCell = usb ? m_window->usbStatus(row) : m_window->serialStatus(row);
    QCOMPARE(statusCell->toPlainText(), status);
    const QTableWidgetItem *cell = m_window->resultCell(usb, row);
    QCOMPARE(cell->text(), result);
    if (!result.isEmpty()) {
        QCOMPARE(cell->foreground().color(), StatusColors::resultText(resultCode));
        QCOMPARE(cell->background().color(), StatusColors::resultBase(resultCode));
    }
    QCOMPARE(m_window->rowName(usb, row), name);
}

void tst_MainWindow::quitAsksOnlyWhileBoardsAreProgrammed()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Two boards being written, one port waiting for a board.
    replay(m_station->serialThread(1), {"2 Downloading..."});
    replay(m_station->usbThread(4), {"2 Downloading..."});
    replay(m_station->serialThread(6), {"1 Idle"});
    QCOMPARE(m_window->boardsBeingProgrammed(), 2);

    m_window->quitWindow();
    auto *question = m_window->findChild<QMessageBox *>(QStringLiteral("quitQuestion"));
    QVERIFY(question);
    QTRY_VERIFY(question->isVisible());
    QCOMPARE(question->text(), QStringLiteral("2 boards are being programmed. Stop them and quit?"));
    QCOMPARE(question->defaultButton(), question->button(QMessageBox::Cancel));
    QVERIFY(!m_window->isClosing());
    // The window's own close button asks the same one question.
    m_window->close();
    QCOMPARE(m_window->findChildren<QMessageBox *>().size(), 1);
    question->button(QMessageBox::Cancel)->click();
    QVERIFY(!m_window->isClosing());
    QVERIFY(m_window->isVisible());
    QTRY_VERIFY(m_window->findChildren<QMessageBox *>().isEmpty());

    // One board left: asked again.
    replay(m_station->usbThread(4), {"3 Finished!"});
    m_window->close();
    question = m_window->findChild<QMessageBox *>(QStringLiteral("quitQuestion"));
    QVERIFY(question);
    QCOMPARE(question->text(), QStringLiteral("1 board is being programmed. Stop it and quit?"));
    question->button(QMessageBox::Cancel)->click();
    QTRY_VERIFY(m_window->findChildren<QMessageBox *>().isEmpty());

    // No board being written (a port waits for one): the window closes without asking.
    replay(m_station->serialThread(1), {"-1 Verify flash failed!"});
    m_window->quitWindow();
    QVERIFY(m_window->findChildren<QMessageBox *>().isEmpty());
    QVERIFY(m_window->isClosing());
    QTRY_VERIFY(!m_window->isVisible());
}

void tst_MainWindow::unavailableActionsSayWhy()
{
    MainWindow &w = *m_window;
    // Serial mode: the USB start delay does nothing, and says so.
    const QString sleepReason =
        QStringLiteral("Used in USB mode only: a serial port starts as soon as its board answers.");
    QVERIFY(!w.actionSleep_time_before_start->isEnabled());
    QCOMPARE(w.actionSleep_time_before_start->toolTip(), sleepReason);
    QVERIFY(!w.spinBox->isEnabled());
    QCOMPARE(w.spinBox->toolTip(), sleepReason);

    // Nothing runs: Setup is offered.
    QVERIFY(w.actionSetup->isEnabled());
    // A running port: Setup is not, and says why, on the tool bar and when pressed anyway.
    m_station->portTables().serial[0].running = true;
    replay(m_station->serialThread(0), {"1 Idle"});
    const QString setupReason =
        QStringLiteral("Setup opens only while no port runs: stop all ports first.");
    QVERIFY(!w.actionSetup->isEnabled());
    QCOMPARE(w.actionSetup->toolTip(), setupReason);
    w.setUp();
    QCOMPARE(w.statusbar->currentMessage(), setupReason);

    // The row menu names its port and offers what applies.
    m_station->settings().PORT_LIST[5].used = false;
    w.slotCellPressed(5, 0);
    QCOMPARE(w.rowStartAction()->text(), QStringLiteral("Start COM6"));
    QVERIFY(!w.rowStartAction()->isEnabled());
    QCOMPARE(w.rowStartAction()->toolTip(), QStringLiteral("COM6 is not ticked: tick its box to start it."));
    QVERIFY(!w.rowStopAction()->isEnabled());
    w.slotCellPressed(0, 0);
    QCOMPARE(w.rowStopAction()->text(), QStringLiteral("Stop COM1"));
    QVERIFY(w.rowStopAction()->isEnabled());
    QVERIFY(!w.rowStartAction()->isEnabled());
    QCOMPARE(w.rowStartAction()->toolTip(), QStringLiteral("COM1 is already running."));
    m_station->portTables().serial[0].running = false;
}

// A PC without a PDF viewer: the manual is shown in a window of the tool's own.
void tst_MainWindow::manualOpensInsideTheTool()
{
    const QString manual = QStringLiteral("doc/download_tool_manual_en.pdf");
    m_window->helpTopic();
    QCOMPARE(m_reporter->messages.size(), 1);
    QCOMPARE(m_reporter->messages.first().kind, MessageKind::Warning);
    QCOMPARE(m_reporter->messages.first().text, manual);
    m_reporter->messages.clear();

    QVERIFY(QDir().mkpath(QStringLiteral("doc")));
    {
        QFile notPdf(manual);
        QVERIFY(notPdf.open(QIODevice::WriteOnly));
        notPdf.write("not a PDF document");
    }
    m_window->helpTopic();
    QCOMPARE(m_reporter->messages.size(), 1);
    QCOMPARE(m_reporter->messages.first().text,
             QStringLiteral("The user manual %1 cannot be read.").arg(QFileInfo(manual).absoluteFilePath()));
    m_reporter->messages.clear();

    {
        QPdfWriter writer(manual);
        QPainter painter(&writer);
        painter.drawText(QPoint(100, 100), QStringLiteral("1. Installation"));
        writer.newPage();
        painter.drawText(QPoint(100, 100), QStringLiteral("2. The window"));
    }
    m_window->helpTopic();
    QVERIFY(m_reporter->messages.isEmpty());
    auto *viewer = m_window->findChild<ManualViewer *>(QStringLiteral("manualViewer"));
    QVERIFY(viewer);
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->pageCount(), 2);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
