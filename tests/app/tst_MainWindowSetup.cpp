// "Setup" and "User management" of the main window offscreen, with the sample device lists,
// a flash programmer and a small firmware: the dialogs are driven while they run modally, and what the window
// does with their result (save, job reload, tables, pools) is checked afterwards.
#include "app/DownloadStation.h"
#include "app/MainWindow.h"
#include "config/PasswordHash.h"
#include "link/ProtocolClock.h"
#include "ui/QPasswordDlg.h"
#include "ui/QSetupDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class tst_MainWindowSetup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void acceptedSetupSavesAndReloadsTheJob();
    void cancelledSetupChangesNothing();
    void setupUnavailableWhilePortRuns();
    void passwordChangeIsSavedHashed();

private:
    // Runs `drive` on the modal dialog of type T once it is up; false if none came.
    template <typename T>
    static void whenModal(bool *seen, const std::function<void(T *)> &drive)
    {
        QTimer::singleShot(0, [seen, drive] {
            auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
            *seen = dialog != nullptr;
            if (dialog)
                drive(dialog);
        });
    }
    QString configText() const;

    std::unique_ptr<QTemporaryDir> m_appDir;
    std::unique_ptr<RecordingReporter> m_reporter;
    std::unique_ptr<DownloadStation> m_station;
    std::unique_ptr<MainWindow> m_window;
    QString m_firmware;
};

void tst_MainWindowSetup::init()
{
    ProtocolClock::setSpeedup(50);
    m_appDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appDir->isValid());
    const QString app = m_appDir->path();
    QDir::setCurrent(app);
    const QString sourceCfg = qEnvironmentVariable("TARSEL_SOURCE_DIR") + "/data/cfg/";
    QVERIFY(QDir().mkpath(app + "/cfg"));
    for (const char *list : {"flashlist.cfg", "lcdlist.cfg"})
        QVERIFY(QFile::copy(sourceCfg + list, app + "/cfg/" + list));
    QVERIFY(QDir().mkpath(app + "/ramrun"));
    writeFile(app + "/ramrun/host_fennel_ramrun.lod", "@81c00000\n00000000\n00000001\n");
    QVERIFY(QDir().mkpath(app + "/fw"));
    m_firmware = app + "/fw/job.lod";
    writeFile(m_firmware, "#$mode=flsh_spi32m\n#$sectormap=(16x4k,63x64k)\n#$base=0x08000000\n"
                          "#$CALIB_BASE=0x2000\n#$FACT_SETTINGS_BASE=0x4000\n"
                          "#$USER_DATA_BASE=0x3F0000\n#$USER_DATA_SIZE=0x10000\n"
                          "@08010000\n00000001\n00000002\n#checksum=00000003\n");

    m_reporter = std::make_unique<RecordingReporter>();
    m_station = std::make_unique<DownloadStation>(*m_reporter, app);
    m_window = std::make_unique<MainWindow>(*m_station, false);
    m_window->bindThreads();
    m_window->loadJob();
    m_window->show();
    m_reporter->messages.clear();
}

void tst_MainWindowSetup::cleanup()
{
    m_window.reset();
    m_station.reset();
    ProtocolClock::setSpeedup(1);
}

QString tst_MainWindowSetup::configText() const
{
    QFile file(m_station->configFile().configFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The operator chooses the firmware through the file dialog, changes a port and the serial
// number settings and presses OK: the file is saved, the job reloaded, the port row and the
// pool follow.
void tst_MainWindowSetup::acceptedSetupSavesAndReloadsTheJob()
{
    QVERIFY(m_station->job().firmwareLoadFailed);
    bool dialogSeen = false;
    bool fileDialogSeen = false;
    const QString firmware = m_firmware;
    whenModal<QSetupDialog>(&dialogSeen, [&fileDialogSeen, firmware](QSetupDialog *d) {
        whenModal<QFileDialog>(&fileDialogSeen, [firmware](QFileDialog *files) {
            files->selectFile(firmware);
            static_cast<QDialog *>(files)->accept();
        });
        QTest::mouseClick(d->pushLodPath, Qt::LeftButton);
        d->tableHWidget->item(3, 0)->setCheckState(Qt::Unchecked);
        d->groupBoxMBSN->setChecked(true);
        d->radioButtonMBCustom->setChecked(true);
        d->lineEditMBLimited->setText(QStringLiteral("5"));
        QTest::mouseClick(d->pushButtonOk, Qt::LeftButton);
    });
    m_window->setUp();

    QVERIFY(dialogSeen);
    QVERIFY(fileDialogSeen);
    QCOMPARE(m_reporter->messages.size(), 0);
    const DownloadSettings &s = m_station->settings();
    QCOMPARE(s.DOWNLOAD_FILE, m_firmware);
    QVERIFY(!m_station->manualFlashParameters());

    const QString saved = configText();
    QVERIFY(saved.contains("<DOWNLOAD_FILE>" + m_firmware + "</DOWNLOAD_FILE>"));
    QVERIFY(saved.contains("<USEMBSN>Yes</USEMBSN>"));
    QVERIFY(saved.contains("<MAX_NUM>5</MAX_NUM>"));

    QVERIFY(!m_station->job().ramrunLoadFailed);
    QVERIFY(!m_station->job().firmwareLoadFailed);
    QVERIFY(m_station->job().image.blockCount() > 0);
    QVERIFY(s.checksumOk);

    QVERIFY(!s.PORT_LIST[3].used);
    QVERIFY(!m_window->serialPortCheck(3)->isChecked());
    QVERIFY(m_window->serialPortCheck(4)->isChecked());
    QCOMPARE(m_station->pools().mbsn.count(), 5);
}

void tst_MainWindowSetup::cancelledSetupChangesNothing()
{
    const QString before = configText();
    bool dialogSeen = false;
    whenModal<QSetupDialog>(&dialogSeen, [](QSetupDialog *d) {
        d->tableHWidget->item(0, 0)->setCheckState(Qt::Unchecked);
        QTest::mouseClick(d->pushButtonCancel, Qt::LeftButton);
    });
    m_window->setUp();
    QVERIFY(dialogSeen);
    QVERIFY(m_station->settings().PORT_LIST[0].used);
    QVERIFY(m_window->serialPortCheck(0)->isChecked());
    QCOMPARE(configText(), before);
}

void tst_MainWindowSetup::setupUnavailableWhilePortRuns()
{
    m_station->settings().PORT_LIST[7].running = true;
    bool dialogSeen = false;
    whenModal<QSetupDialog>(&dialogSeen, [](QSetupDialog *d) { d->reject(); });
    m_window->setUp();
    QTest::qWait(10);
    m_station->settings().PORT_LIST[7].running = false;
    QVERIFY(!dialogSeen);
    QCOMPARE(m_reporter->messages.size(), 0);
}

void tst_MainWindowSetup::passwordChangeIsSavedHashed()
{
    bool dialogSeen = false;
    whenModal<QPasswordDlg>(&dialogSeen, [](QPasswordDlg *d) {
        QTest::keyClicks(d->lineEditOriPass, QStringLiteral("8152"));
        QTest::keyClicks(d->lineEditNewPass, QStringLiteral("Shift B 7"));
        QTest::keyClicks(d->lineEditConPass, QStringLiteral("Shift B 7"));
        QTest::mouseClick(d->pushButtonOK, Qt::LeftButton);
    });
    m_window->usrManage();
    QVERIFY(dialogSeen);
    QVERIFY(passwordMatches(m_station->settings().PASSWORD, QStringLiteral("Shift B 7")));
    const QString saved = configText();
    QVERIFY(saved.contains(m_station->settings().PASSWORD));
    QVERIFY(!saved.contains("Shift B 7"));
}

QTEST_MAIN(tst_MainWindowSetup)
#include "tst_MainWindowSetup.moc"
