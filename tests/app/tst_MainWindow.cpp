// The main window offscreen: its form, both port tables, the re-layout, the job checks of
// "Start all" and of the single-port start, the context menu's row, a restart right after a
// stop, the port check boxes, a port that cannot be opened, and the full-screen toggle.
// Messages are recorded instead of shown.
#include "tests/link/PtyPeer.h"
#include "app/DownloadStation.h"
#include "app/MainWindow.h"
#include "link/PortName.h"
#include "link/ProtocolClock.h"
#include "ui/QColorDrawView.h"
#include "ui/QColorLineEdit.h"
#include "tests/support/StartAll.h"
#include "ui/QDownloadTimeLCD.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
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
    QCOMPARE(serial->columnCount(), 7);
    QCOMPARE(serial->horizontalHeaderItem(6)->text(), QStringLiteral("Pass / Fail"));
    QCOMPARE(serial->horizontalHeaderItem(0)->text(), QStringLiteral("Port number"));
    QCOMPARE(serial->horizontalHeaderItem(3)->text(), QStringLiteral("Status"));
    QCOMPARE(w.serialPortCheck(15)->text(), QStringLiteral("Port 16"));
    QCOMPARE(w.serialStatus(4)->toPlainText(), QStringLiteral("Closed"));
    QCOMPARE(w.serialTimeLcd(4)->shownText(), QStringLiteral("000:00"));
    QCOMPARE(w.serialLamp(4)->colorCode(), 0);
    QCOMPARE(serial->actions().size(), 2);
    QCOMPARE(serial->actions().at(0)->text(), QStringLiteral("Start"));
    QCOMPARE(serial->actions().at(1)->text(), QStringLiteral("Stop"));

    QTableWidget *usb = w.tableUsbWidget;
    QCOMPARE(usb->rowCount(), 16);
    QCOMPARE(usb->columnCount(), 6);
    QCOMPARE(usb->horizontalHeaderItem(5)->text(), QStringLiteral("Pass / Fail"));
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
    QCOMPARE(table->columnWidth(6), 80);
    QCOMPARE(table->columnWidth(2), 500);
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

// Left-click row 3, right-click row 6, "Stop": row 6 is stopped, and it was shown selected
// while the menu was up.
void tst_MainWindow::contextMenuActsOnRowUnderMouse()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->slotCellPressed(2, 3);
    QVERIFY(m_window->serialRowShownSelected(2));

    bool menuSeen = false;
    int rowWhileMenuUp = -1;
    bool selectedWhileMenuUp = false;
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
            if (action->text() == QStringLiteral("Stop"))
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
    PortTables &ports = m_station->portTables();
    QVERIFY(ports.serialStopFlags[5].load());
    QVERIFY(!ports.serialStopFlags[2].load());
    QCOMPARE(m_window->selectedRow(), -1);
    for (int row = 0; row < kPortCount; ++row)
        QVERIFY(!m_window->serialRowShownSelected(row));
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
    QTRY_VERIFY(settings.PORT_LIST[0].running.load());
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
    QVERIFY(settings.PORT_LIST[0].running);
    QTRY_VERIFY_WITH_TIMEOUT(!thread.isWorking(), 20000);
    QTRY_COMPARE(m_window->serialStatus(0)->toPlainText(), QStringLiteral("Closed"));

    QStringList texts;
    for (const QList<QVariant> &report : reports)
        texts << QStringLiteral("%1 %2").arg(report.at(0).toInt()).arg(report.at(1).toString());
    QCOMPARE(texts, QStringList({"0 Closed", "-1 Open uart port failed!", "0 Closed"}));
    QVERIFY(!settings.PORT_LIST[0].running);
    QVERIFY(!m_window->serialTimeLcd(0)->isCounting());
    QCOMPARE(m_window->serialLamp(0)->colorCode(), 0);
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

QTEST_MAIN(tst_MainWindow)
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

#include "tst_MainWindow.moc"
