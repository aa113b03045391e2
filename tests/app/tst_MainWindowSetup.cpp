// "Setup" and "User management" of the main window offscreen, with the sample device lists,
// a flash programmer and a small firmware: the dialogs are driven while they run modally, and what the window
// does with their result (save, job reload, tables, pools) is checked afterwards.
#include "tests/link/PtyPeer.h"
#include "app/DownloadStation.h"
#include "app/MainWindow.h"
#include "config/PasswordHash.h"
#include "link/PortName.h"
#include "link/ProtocolClock.h"
#include "ui/QColorLineEdit.h"
#include "ui/QPasswordDlg.h"
#include "ui/QSetupDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Work the window runs aside after setup: a job, the pools, a ledger's connection time-out.
constexpr int kAsideWaitMs = 30000;

// A server that takes connections and never answers, as a hung database host does: the
// kernel completes each connection in the backlog and nobody reads it.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(m_fd, 16) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray firmwareWithHeader(const char *calibBase, const char *factBase)
{
    return QByteArray("#$mode=flsh_spi32m\n#$sectormap=(16x4k,63x64k)\n#$base=0x08000000\n"
                      "#$CALIB_BASE=")
           + calibBase + "\n#$FACT_SETTINGS_BASE=" + factBase
           + "\n#$USER_DATA_BASE=0x3F0000\n#$USER_DATA_SIZE=0x10000\n"
             "@08010000\n00000001\n00000002\n#checksum=00000003\n";
}

// What a job takes from its program file's header.
struct Layout {
    QString flashType;
    uint32_t calibBase = 0;
    uint32_t factBase = 0;
    bool manual = false;
    QStringList erasePaths;
    QList<QByteArray> eraseImages;

    static Layout of(DownloadStation &station)
    {
        const DownloadSettings &s = station.settings();
        Layout layout{s.FLASH_TYPE, s.calibBase, s.factBase, station.manualFlashParameters(),
                      {s.eraseAllPath, s.eraseCalibPath, s.eraseFactPath, s.eraseUserPath}, {}};
        for (const QString &path : layout.erasePaths)
            layout.eraseImages << readFile(path);
        return layout;
    }
    bool operator==(const Layout &) const = default;
};

enum class SaveTrigger { PortBox, SetupOk, PasswordChange };

enum class WindowAction { StartAll, StopAllWhileStarting, SetupOkTwice, StartAllWhileReading,
                          CloseWhileWorking, StartAllWithLedgerAway };

} // namespace

class tst_MainWindowSetup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void acceptedSetupSavesAndReloadsTheJob();
    void cancelledSetupChangesNothing();
    void setupUnavailableWhilePortRuns();
    void setupWaitsForStoppedThread();
    void browseThenCancelKeepsTheSavedLayout();
    void passwordChangeIsSavedHashed();
    void setupLockAsksForThePassword_data();
    void setupLockAsksForThePassword();
    void silentLedgerLeavesTheWindowPainting();
    void unreadSettingsAreNeverOverwritten_data();
    void unreadSettingsAreNeverOverwritten();
    void windowActions_data();
    void windowActions();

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
    // Polls for the modal dialog of type T (it may come only after the window waited) and
    // runs `drive` on it once; `poll` must outlive the dialog.
    template <typename T>
    static void whenModalAppears(QTimer &poll, bool *seen, const std::function<void(T *)> &drive)
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&poll, seen, drive] {
            auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            poll.stop();
            *seen = true;
            drive(dialog);
        });
        poll.start();
    }
    void rebuild(bool waitForReading = true);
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
    rebuild();
}

// A new start of the tool on the application directory as it now is; unless told not to,
// the start-up reading has ended on return.
void tst_MainWindowSetup::rebuild(bool waitForReading)
{
    m_window.reset();
    m_station.reset();
    m_station = std::make_unique<DownloadStation>(*m_reporter, m_appDir->path());
    m_window = std::make_unique<MainWindow>(*m_station, false);
    m_window->bindThreads();
    m_window->loadJob();
    m_window->show();
    if (waitForReading)
        QTRY_VERIFY(!m_window->isBusy());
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
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);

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
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
    QVERIFY(dialogSeen);
    QVERIFY(m_station->settings().PORT_LIST[0].used);
    QVERIFY(m_window->serialPortCheck(0)->isChecked());
    QCOMPARE(configText(), before);
}

void tst_MainWindowSetup::setupLockAsksForThePassword_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("setupOpens");
    QTest::newRow("no lock: nothing asked") << false << QString() << true;
    QTest::newRow("locked, wrong password") << true << "8153" << false;
    QTest::newRow("locked, operator password") << true << "8152" << true;
}

void tst_MainWindowSetup::setupLockAsksForThePassword()
{
    QFETCH(bool, locked);
    QFETCH(QString, password);
    QFETCH(bool, setupOpens);
    m_station->settings().SETUPLOCK = locked;
    bool dialogSeen = false;
    bool lockShown = false;
    QTimer poll;
    whenModalAppears<QSetupDialog>(poll, &dialogSeen, [&lockShown](QSetupDialog *d) {
        lockShown = d->checkSetupLock->isChecked();
        d->reject();
    });
    m_window->setUp();
    auto *ask = m_window->findChild<QInputDialog *>(QStringLiteral("setupPassword"));
    QCOMPARE(ask != nullptr, locked);
    if (ask) {
        QVERIFY(!dialogSeen);
        QCOMPARE(ask->textEchoMode(), QLineEdit::Password);
        ask->setTextValue(password);
        ask->accept();
    }
    if (setupOpens) {
        QTRY_VERIFY(dialogSeen);
        QCOMPARE(lockShown, locked);
        QVERIFY(m_reporter->messages.isEmpty());
    } else {
        QTest::qWait(50);
        QVERIFY(!dialogSeen);
        QCOMPARE(m_reporter->messages.size(), 1);
        QCOMPARE(m_reporter->messages.first().text, QStringLiteral("The password is not correct!"));
    }
}

void tst_MainWindowSetup::setupUnavailableWhilePortRuns()
{
    m_station->portTables().serial[7].running = true;
    bool dialogSeen = false;
    whenModal<QSetupDialog>(&dialogSeen, [](QSetupDialog *d) { d->reject(); });
    m_window->setUp();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
    QTest::qWait(10);
    m_station->portTables().serial[7].running = false;
    QVERIFY(!dialogSeen);
    QCOMPARE(m_reporter->messages.size(), 0);
}

// "Stop" clears the running flag at once, but the port's thread still closes its link: the
// setup dialog (which changes what that thread reads) opens only once the thread has ended.
void tst_MainWindowSetup::setupWaitsForStoppedThread()
{
    ProtocolClock::setSpeedup(1);
    PtyPeer peer(1);
    QVERIFY(peer.isValid());
    PortName::setOverride(1, peer.slavePath());
    DownloadSettings &settings = m_station->settings();
    settings.checksumOk = true;
    settings.PORT_LIST[0].com = QStringLiteral("COM1");
    m_window->slotCellPressed(0, 0);
    m_window->slotStart();
    QTRY_COMPARE(m_window->serialStatus(0)->toPlainText(), QStringLiteral("Idle"));

    m_window->slotCellPressed(0, 0);
    m_window->slotStop();
    QVERIFY(!m_station->anyPortRunning());
    QTimer poll;
    bool dialogSeen = false;
    bool threadAliveAtOpen = true;
    whenModalAppears<QSetupDialog>(poll, &dialogSeen, [&](QSetupDialog *d) {
        threadAliveAtOpen = m_station->anyThreadWorking();
        d->reject();
    });
    m_window->setUp();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
    QVERIFY(dialogSeen);
    QVERIFY(!threadAliveAtOpen);
    PortName::setOverride(1, {});
}

// Choosing another program file and cancelling leaves the layout, the flash type and the
// erase images of the saved file; a later OK keeps them too.
void tst_MainWindowSetup::browseThenCancelKeepsTheSavedLayout()
{
    const QString other = m_appDir->filePath("fw/other.lod");
    writeFile(other, firmwareWithHeader("0x6000", "0x8000"));
    writeFile(m_firmware, firmwareWithHeader("0x2000", "0x4000"));
    const auto chooseProgramFile = [](QSetupDialog *d, const QString &file) {
        bool fileDialogSeen = false;
        whenModal<QFileDialog>(&fileDialogSeen, [file](QFileDialog *files) {
            files->selectFile(file);
            static_cast<QDialog *>(files)->accept();
        });
        QTest::mouseClick(d->pushLodPath, Qt::LeftButton);
        QVERIFY(fileDialogSeen);
    };
    bool dialogSeen = false;
    const QString firmware = m_firmware;
    whenModal<QSetupDialog>(&dialogSeen, [&](QSetupDialog *d) {
        chooseProgramFile(d, firmware);
        QTest::mouseClick(d->pushButtonOk, Qt::LeftButton);
    });
    m_window->setUp();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
    QVERIFY(dialogSeen);
    const Layout saved = Layout::of(*m_station);
    QCOMPARE(saved.factBase, 0x08004000u);
    QVERIFY(!saved.manual);
    QVERIFY(!saved.eraseImages.contains(QByteArray()));

    whenModal<QSetupDialog>(&dialogSeen, [&](QSetupDialog *d) {
        chooseProgramFile(d, other);
        QTest::mouseClick(d->pushButtonCancel, Qt::LeftButton);
    });
    m_window->setUp();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
    QVERIFY(dialogSeen);
    QVERIFY(Layout::of(*m_station) == saved);

    whenModal<QSetupDialog>(&dialogSeen,
                            [](QSetupDialog *d) { QTest::mouseClick(d->pushButtonOk, Qt::LeftButton); });
    m_window->setUp();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
    QVERIFY(dialogSeen);
    QCOMPARE(m_station->settings().DOWNLOAD_FILE, m_firmware);
    QVERIFY(Layout::of(*m_station) == saved);
    QVERIFY(m_reporter->messages.isEmpty());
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

// A ledger host that never answers holds the connection for its whole time-out: the
// window stays busy meanwhile, without a nested event loop, then reports the ledger once.
void tst_MainWindowSetup::silentLedgerLeavesTheWindowPainting()
{
    SilentServer server;
    QVERIFY(server.port() > 0);
    const QString uri = QStringLiteral("postgresql://127.0.0.1:%1/tarsel").arg(server.port());
    bool dialogSeen = false;
    bool fileDialogSeen = false;
    const QString firmware = m_firmware;
    whenModal<QSetupDialog>(&dialogSeen, [&fileDialogSeen, firmware, uri](QSetupDialog *d) {
        whenModal<QFileDialog>(&fileDialogSeen, [firmware](QFileDialog *files) {
            files->selectFile(firmware);
            static_cast<QDialog *>(files)->accept();
        });
        QTest::mouseClick(d->pushLodPath, Qt::LeftButton);
        d->lineEditLedgerUri->setText(uri);
        QTest::mouseClick(d->pushButtonOk, Qt::LeftButton);
    });
    m_window->setUp();
    // The connection waits for its time-out aside: meanwhile the window refuses nothing
    // silently, it shows that it is busy and offers no "Start all".
    QVERIFY(m_window->isBusy());
    QVERIFY(!m_window->actionStart_all->isEnabled());
    QVERIFY(!m_window->actionSetup->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
    QVERIFY(m_window->actionStart_all->isEnabled());

    QVERIFY(dialogSeen);
    QCOMPARE(m_station->settings().SNLEDGER_URI, uri);
    QVERIFY(!m_station->pools().ledgerRefusal().isEmpty());
    QCOMPARE(m_reporter->messages.size(), 1);
    QCOMPARE(m_reporter->messages.first().text, m_station->pools().ledgerRefusal());
}

void tst_MainWindowSetup::unreadSettingsAreNeverOverwritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<SaveTrigger>("trigger");
    const QList<std::pair<const char *, QByteArray>> files = {
        {"wrong root", "<?xml version=\"1.0\"?>\n<SETTINGS><PASSWORD><Text>kept</Text></PASSWORD>"
                       "<PORT_LIST><PORT><USED>Yes</USED></PORT></PORT_LIST></SETTINGS>\n"},
        {"malformed", "<DOWNLOAD_TOOL><USE_USB><Text>No</Text></USE_USB><PORT_LIST>\n"},
        {"unreadable", "<directory>"},
    };
    const QList<std::pair<const char *, SaveTrigger>> triggers = {
        {"port box ticked", SaveTrigger::PortBox},
        {"setup OK", SaveTrigger::SetupOk},
        {"password change", SaveTrigger::PasswordChange},
    };
    for (const auto &[fileName, content] : files) {
        for (const auto &[triggerName, trigger] : triggers)
            QTest::addRow("%s, %s", fileName, triggerName) << content << trigger;
    }
}

// The start-up reports a settings file it could not read; a later save must not replace it
// by the empty record, whichever action asks for the save.
void tst_MainWindowSetup::unreadSettingsAreNeverOverwritten()
{
    QFETCH(QByteArray, content);
    QFETCH(SaveTrigger, trigger);
    const QString path = m_station->configFile().configFilePath();
    QVERIFY(QFile::remove(path));
    if (content == "<directory>")
        QVERIFY(QDir().mkpath(path));
    else
        writeFile(path, content);
    rebuild();

    bool dialogSeen = true;
    switch (trigger) {
    case SaveTrigger::PortBox:
        m_window->serialPortCheck(3)->click();
        break;
    case SaveTrigger::SetupOk: {
        const QString firmware = m_firmware;
        whenModal<QSetupDialog>(&dialogSeen, [firmware](QSetupDialog *d) {
            d->lineLodPath->setText(firmware);
            d->comboFlashType->setCurrentIndex(0);
            QTest::mouseClick(d->pushButtonOk, Qt::LeftButton);
        });
        m_window->setUp();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
        break;
    }
    case SaveTrigger::PasswordChange:
        whenModal<QPasswordDlg>(&dialogSeen, [](QPasswordDlg *d) {
            QTest::keyClicks(d->lineEditNewPass, QStringLiteral("new"));
            QTest::keyClicks(d->lineEditConPass, QStringLiteral("new"));
            QTest::mouseClick(d->pushButtonOK, Qt::LeftButton);
        });
        m_window->usrManage();
        break;
    }
    QVERIFY(dialogSeen);

    // The refusal comes first; a job loaded from the unread (empty) settings may add its own
    // complaint after it.
    QVERIFY(!m_reporter->messages.isEmpty());
    QCOMPARE(m_reporter->messages.first().title, QStringLiteral("Error"));
    QVERIFY(m_reporter->messages.first().text.contains(path));
    if (content == "<directory>")
        QVERIFY(QFileInfo(path).isDir());
    else
        QCOMPARE(readFile(path), content);
}

QTEST_MAIN(tst_MainWindowSetup)
void tst_MainWindowSetup::windowActions_data()
{
    QTest::addColumn<WindowAction>("action");
    QTest::newRow("Start all starts every checked port") << WindowAction::StartAll;
    QTest::newRow("Stop all during the start's spacing cancels the ports not yet started")
        << WindowAction::StopAllWhileStarting;
    QTest::newRow("setup OK, then Setup again while the first is applied")
        << WindowAction::SetupOkTwice;
    QTest::newRow("Start all while setup reads a silent ledger") << WindowAction::StartAllWhileReading;
    QTest::newRow("close with ports working") << WindowAction::CloseWhileWorking;
    QTest::newRow("Start all during and after a start-up with the ledger away")
        << WindowAction::StartAllWithLedgerAway;
}

// What the operator sees after each action of the window; none waits inside a handler, so
// every outcome comes while the event loop runs.
void tst_MainWindowSetup::windowActions()
{
    QFETCH(WindowAction, action);
    constexpr int kPorts = 4;
    std::vector<std::unique_ptr<PtyPeer>> peers;
    DownloadSettings &settings = m_station->settings();
    for (int row = 0; row < kPortCount; ++row) {
        settings.PORT_LIST[row].used = row < kPorts;
        if (row >= kPorts)
            continue;
        peers.push_back(std::make_unique<PtyPeer>(row + 1));
        QVERIFY(peers.back()->isValid());
        PortName::setOverride(row + 1, peers.back()->slavePath());
        settings.PORT_LIST[row].com = QStringLiteral("COM%1").arg(row + 1);
    }
    const auto clearOverrides = qScopeGuard([] {
        for (int port = 1; port <= kPorts; ++port)
            PortName::setOverride(port, {});
    });
    settings.checksumOk = true;
    JobState &job = m_station->job();
    job.ramrunLoadFailed = job.firmwareLoadFailed = job.calibFileFailed = job.eraseLoadFailed = false;
    QCOMPARE(job.image.load(m_firmware), LodImage::LoadOk);
    const auto rowsShowing = [this](const QString &text) {
        int rows = 0;
        for (int row = 0; row < kPorts; ++row)
            rows += m_window->serialStatus(row)->toPlainText() == text;
        return rows;
    };
    SilentServer silent;
    QVERIFY(silent.port() > 0);
    const QString silentUri = QStringLiteral("postgresql://127.0.0.1:%1/tarsel").arg(silent.port());

    switch (action) {
    case WindowAction::StartAll:
        m_window->actionStart_all->trigger();
        QTRY_COMPARE(rowsShowing(QStringLiteral("Idle")), kPorts);
        QVERIFY(m_reporter->messages.isEmpty());
        break;
    case WindowAction::StopAllWhileStarting: {
        m_window->actionStart_all->trigger();
        QVERIFY(m_station->isStarting());
        m_window->actionStop_all->trigger();
        QVERIFY(!m_station->isStarting());
        QTRY_VERIFY(m_station->threadsEnded());
        // Longer than every spacing the start had left: nothing started late.
        QTest::qWait(int(ProtocolClock::realMs(kPorts * 100)) + 100);
        for (int row = 1; row < kPorts; ++row)
            QVERIFY(!m_station->portTables().serial[row].running);
        QVERIFY(m_station->threadsEnded());
        QCOMPARE(rowsShowing(QStringLiteral("Closed")), kPorts);
        break;
    }
    case WindowAction::SetupOkTwice: {
        int dialogs = 0;
        QPointer<QSetupDialog> last;
        QTimer poll;
        poll.setInterval(5);
        const QString firmware = m_firmware;
        connect(&poll, &QTimer::timeout, [&dialogs, &last, firmware, silentUri, this] {
            auto *dialog = qobject_cast<QSetupDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog == last)
                return;
            last = dialog;
            if (++dialogs > 1) {
                dialog->reject();
                return;
            }
            dialog->lineLodPath->setText(firmware);
            dialog->comboFlashType->setCurrentIndex(0);
            dialog->lineEditLedgerUri->setText(silentUri);
            QTest::mouseClick(dialog->pushButtonOk, Qt::LeftButton);
            // The second click reaches the window while the first setup is applied.
            QTimer::singleShot(0, m_window->actionSetup, &QAction::trigger);
        });
        poll.start();
        m_window->actionSetup->trigger();
        QTRY_VERIFY(m_window->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
        poll.stop();
        QCOMPARE(dialogs, 1);
        // The silent ledger was reported once, by the one setup applied.
        QStringList texts;
        for (const ReportedMessage &message : std::as_const(m_reporter->messages))
            texts << message.text;
        QVERIFY2(texts.count(m_station->pools().ledgerRefusal()) == 1, qPrintable(texts.join(" | ")));
        break;
    }
    case WindowAction::StartAllWhileReading: {
        bool dialogSeen = false;
        const QString firmware = m_firmware;
        whenModal<QSetupDialog>(&dialogSeen, [firmware, silentUri](QSetupDialog *d) {
            d->lineLodPath->setText(firmware);
            d->comboFlashType->setCurrentIndex(0);
            d->lineEditLedgerUri->setText(silentUri);
            QTest::mouseClick(d->pushButtonOk, Qt::LeftButton);
        });
        m_window->actionSetup->trigger();
        QVERIFY(dialogSeen);
        QVERIFY(m_window->isBusy());
        QVERIFY(!m_window->actionStart_all->isEnabled());
        m_window->actionStart_all->trigger();
        QVERIFY(!m_station->isStarting());
        QVERIFY(!m_station->anyPortRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
        QCOMPARE(rowsShowing(QStringLiteral("Closed")), kPorts);
        break;
    }
    case WindowAction::CloseWhileWorking:
        m_window->actionStart_all->trigger();
        QTRY_COMPARE(rowsShowing(QStringLiteral("Idle")), kPorts);
        m_window->actionQuit->trigger();
        QVERIFY(m_window->isClosing());
        QVERIFY(!m_window->statusbar->currentMessage().isEmpty());
        QVERIFY(!m_window->actionStart_all->isEnabled());
        QTRY_VERIFY(!m_window->isVisible());
        m_window.reset();
        QVERIFY(m_station->threadsEnded());
        QVERIFY(QFileInfo::exists(m_appDir->filePath(QStringLiteral("cfg/mbsn_history.data"))));
        break;
    case WindowAction::StartAllWithLedgerAway: {
        settings.SNLEDGER_URI = silentUri;
        m_station->configFile().saveConfigFile();
        rebuild(false);
        // The window is up while the start-up waits on the ledger: a press is told why
        // nothing starts yet.
        QVERIFY(m_window->isVisible() && m_window->isBusy());
        m_window->actionStart_all->trigger();
        QCOMPARE(m_reporter->messages.size(), 1);
        QVERIFY(m_reporter->messages.first().text.contains(QStringLiteral("still being read")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
        QVERIFY(!m_station->pools().ledgerRefusal().isEmpty());

        // Once the ledger was given up, a press asks it again aside and is refused with
        // its reason.
        JobState &loaded = m_station->job();
        loaded.ramrunLoadFailed = loaded.firmwareLoadFailed = loaded.calibFileFailed = loaded.eraseLoadFailed = false;
        m_station->settings().checksumOk = true;
        QCOMPARE(loaded.image.load(m_firmware), LodImage::LoadOk);
        m_reporter->messages.clear();
        m_window->actionStart_all->trigger();
        QVERIFY(m_window->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isBusy(), kAsideWaitMs);
        QCOMPARE(m_reporter->messages.size(), 1);
        QCOMPARE(m_reporter->messages.first().title, QStringLiteral("Error"));
        QCOMPARE(m_reporter->messages.first().text, m_station->pools().ledgerRefusal());
        QVERIFY(!m_station->isStarting());
        QVERIFY(!m_station->anyPortRunning());
        break;
    }
    }
}

#include "tst_MainWindowSetup.moc"
