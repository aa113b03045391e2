// The setup dialog driven through its widgets offscreen: initial state, the check box
// rules, browsing, the accept checks in their order, and what OK stores.
#include "config/PasswordHash.h"
#include "ui/ComPortScan.h"
#include "ui/QColorDelegate.h"
#include "ui/QSetupDialog.h"

#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const QString kMbsnInit = QStringLiteral("T10MZZZ201010001");
const QString kMbsnMask = QStringLiteral("T10MZZZ20101****");
const QString kPsnInit = QString(20, u'0');
const QString kPsnMask = QString(12, u'0') + QString(8, u'*');

// Answers the file chooser with a prepared path and remembers where it was opened.
class TestSetupDialog : public QSetupDialog {
public:
    using QSetupDialog::QSetupDialog;
    QString answer;
    QStringList startDirs;
    QStringList filters;

protected:
    QString chooseFile(const QString &startDir, const QString &filter) override
    {
        startDirs.append(startDir);
        filters.append(filter);
        return answer;
    }
};

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Settings as a fresh installation has them, an existing program file, one flash type and
// two LCD panels.
struct Fixture {
    QTemporaryDir dir;
    DownloadSettings settings;
    FlashList flashList;
    LcdList lcdList;
    bool manualFlash = false;
    RecordingReporter reporter;
    std::unique_ptr<TestSetupDialog> dialog;

    Fixture()
    {
        for (int i = 0; i < kPortCount; ++i) {
            settings.PORT_LIST[i].used = true;
            settings.PORT_LIST[i].com = QStringLiteral("COM%1").arg(i + 1);
            settings.PORT_LIST[i].baud = QStringLiteral("921600");
        }
        settings.DOWNLOAD_FILE = path("job.lod");
        settings.UPDATE_FILE = QStringLiteral("Undefined");
        settings.ISAUDONLY = true;
        settings.LCDID = QStringLiteral("0x0000916300000000");
        settings.FLASH_TYPE = QStringLiteral("flsh_spi32m");
        settings.ISSET = true;
        settings.SETBIT_FLAG = QStringLiteral("0x01");
        settings.PREBIT_FLAG = QStringLiteral("0x00");
        settings.SETFUN_FLAG = QStringLiteral("0x00");
        settings.MBSNSOURCE_SOURCE_TYPE = 1;
        settings.MBSNSOURCE_FROM_EXCEL = path("cfg/mbsn.xls");
        settings.MBSNSOURCE_INIT_NUM = kMbsnInit;
        settings.MBSNSOURCE_MASK_NUM = kMbsnMask;
        settings.MBSNSOURCE_MAX_NUM = 10000;
        settings.PSNSOURCE_SOURCE_TYPE = 1;
        settings.PSNSOURCE_FROM_EXCEL = path("cfg/psn.xls");
        settings.PSNSOURCE_INIT_NUM = kPsnInit;
        settings.PSNSOURCE_MASK_NUM = kPsnMask;
        settings.PSNSOURCE_MAX_NUM = 10000;
        settings.PSNLEN = 20;
        settings.BSNLEN = 16;

        FlashDescriptor flash;
        flash.NAME = QStringLiteral("flsh_spi32m");
        flash.FACTADDR = QStringLiteral("0x3FE000");
        flash.FACTSIZE = QStringLiteral("0x1000");
        flash.CALIBADDR = QStringLiteral("0x3FC000");
        flash.CALIBSIZE = QStringLiteral("0x2000");
        flash.ERASEALL = QStringLiteral("erase_all.lod");
        flash.HSTRAMRUN = QStringLiteral("host_ramrun.lod");
        flash.USBRAMRUN = QStringLiteral("usb_ramrun.lod");
        flashList.append(flash);
        lcdList.append({QStringLiteral("Panel A"), QStringLiteral("0x0000916300000000")});
        lcdList.append({QStringLiteral("Panel B"), QStringLiteral("0x0000777700000000")});

        writeFile(path("job.lod"), "@08000000\n00000001\n");
        writeFile(path("upd.cfp"), "cfp\n");
        writeFile(path("job.CFP"), "cfp\n");
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    TestSetupDialog &open(bool passwordGiven = false)
    {
        dialog = std::make_unique<TestSetupDialog>(
            SetupContext{settings, flashList, lcdList, manualFlash, dir.path(), passwordGiven},
            nullptr, 0, &reporter);
        dialog->show();
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("setup dialog did not become active");
        return *dialog;
    }

    void pressOk() { QTest::mouseClick(dialog->pushButtonOk, Qt::LeftButton); }

    QStringList texts() const
    {
        QStringList result;
        for (const ReportedMessage &m : reporter.messages)
            result.append(m.text);
        return result;
    }
};

using DialogStep = std::function<void(Fixture &)>;

// Clicks where a check box or radio button has its indicator: a click beyond a short label
// does not count.
void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
}

} // namespace

Q_DECLARE_METATYPE(DialogStep)

class tst_SetupDialog : public QObject {
    Q_OBJECT
private slots:
    void initialState();
    void modeAndTablesFollowSettings();
    void comPortScanOffersResolvablePorts();
    void calibrationBoxRules();
    void audioOnlyLocksOtherParts();
    void hostPortStaysDisabledOnceUsbChosen();
    void accessionalFileWaitsForOk();
    void checksRunInOrder();
    void repeatedPorts_data();
    void repeatedPorts();
    void serialNumberRules_data();
    void serialNumberRules();
    void ledgerAddress_data();
    void ledgerAddress();
    void calibrationContent_data();
    void calibrationContent();
    void failedOkThenCancelKeepsSettings();
    void acceptStoresEveryPage();
    void browseStartFolder_data();
    void browseStartFolder();
    void choosingProgramFile();
    void lcdChoiceOnlyInTickedGroup_data();
    void lcdChoiceOnlyInTickedGroup();
    void setupLockChangesOnlyAfterThePassword_data();
    void setupLockChangesOnlyAfterThePassword();
};

void tst_SetupDialog::initialState()
{
    Fixture f;
    f.settings.SETFUN_FLAG = QStringLiteral("2");
    f.settings.ISFUN = true;
    f.settings.PREBIT_FLAG = QStringLiteral("0x04");
    f.settings.ISGET = true;
    f.settings.PORT_LIST[3].used = false;
    f.settings.PSNSOURCE_SOURCE_TYPE = 3;
    f.settings.USEPSN = true;
    f.settings.USEMBSN = true;
    f.settings.ISLCDCANCFG = true;
    TestSetupDialog &d = f.open();

    QCOMPARE(d.windowTitle(), QStringLiteral("Setup"));
    QCOMPARE(d.tabSetup->count(), 5);
    QCOMPARE(d.tabSetup->currentIndex(), 0);
    QVERIFY(!d.radioHst->isEnabled());
    QVERIFY(!d.checkEraseCalib->isEnabled());
    QVERIFY(!d.chkGPADC->isEnabled());
    QVERIFY(!d.checkBoxCurWorkSite->isEnabled());

    QCOMPARE(d.tableHWidget->rowCount(), 16);
    QCOMPARE(d.tableHWidget->item(15, 0)->text(), QStringLiteral("Port 16"));
    QCOMPARE(d.tableHWidget->item(2, 0)->checkState(), Qt::Checked);
    QCOMPARE(d.tableHWidget->item(3, 0)->checkState(), Qt::Unchecked);
    QCOMPARE(d.tableHWidget->item(3, 1)->text(), QStringLiteral("COM4"));
    QCOMPARE(d.tableHWidget->item(3, 2)->text(), QStringLiteral("921600"));
    QCOMPARE(d.tableUWidget->item(0, 0)->text(), QStringLiteral("USB device 1"));
    QCOMPARE(d.tableUWidget->item(0, 1)->text(), QStringLiteral("None"));

    QCOMPARE(d.comboBoxPreBit->count(), 6);
    QCOMPARE(d.comboBoxPreBit->itemData(5).toString(), QStringLiteral("0x20"));
    QCOMPARE(d.comboBoxPreBit->currentText(), QStringLiteral("The 3rd worksite"));
    QVERIFY(d.comboBoxPreBit->isEnabled());
    QCOMPARE(d.comboBoxSetBit->currentText(), QStringLiteral("The 1st worksite"));
    QCOMPARE(d.comboBoxSetFun->currentText(), QStringLiteral("Auto reply mode"));

    QCOMPARE(d.comboBoxLCDType->currentText(), QStringLiteral("Panel A"));
    QVERIFY(!d.groupBoxLCD->isHidden());
    QCOMPARE(d.comboFlashType->currentText(), QStringLiteral("flsh_spi32m"));
    QVERIFY(!d.groupBox_3->isEnabled());
    QVERIFY(!d.groupBox->isEnabled());
    QVERIFY(d.groupBoxCfp->isHidden());
    QVERIFY(d.checkUpdate->isEnabled());
    QVERIFY(!d.pushUpdPath->isEnabled());

    // Spreadsheet source: the path is usable, the custom fields are not.
    QVERIFY(d.radioButtonMBExcel->isChecked());
    QVERIFY(d.lineEditMBPath->isEnabled());
    QVERIFY(!d.lineEditMBInit->isEnabled());
    QVERIFY(d.groupBoxMBSN->isChecked());
    QCOMPARE(d.lineEditMBLimited->text(), QStringLiteral("10000"));
    // Custom source: the fields are usable, the path is not, the browse button keeps the
    // form's state.
    QVERIFY(d.radioButtonPCustom->isChecked());
    QVERIFY(d.groupBoxPSN->isChecked());
    QVERIFY(d.lineEditPInit->isEnabled());
    QVERIFY(!d.lineEditPPath->isEnabled());
    QVERIFY(!d.pushButtonPBrowse->isEnabled());
    QCOMPARE(d.lineEditPInit->maxLength(), 20);
}

void tst_SetupDialog::modeAndTablesFollowSettings()
{
    Fixture f;
    f.settings.USE_USB = true;
    f.settings.ISLCDCANCFG = false;
    f.settings.LCDID = QStringLiteral("0x0000777700000000");
    f.manualFlash = true;
    TestSetupDialog &d = f.open();

    QVERIFY(d.radioUSB->isChecked());
    QVERIFY(d.tableHWidget->isHidden());
    QVERIFY(!d.tableUWidget->isHidden());
    QVERIFY(d.groupBoxLCD->isHidden());
    QCOMPARE(d.comboBoxLCDType->currentText(), QStringLiteral("Panel B"));
    QVERIFY(d.groupBox_3->isEnabled());
}

void tst_SetupDialog::comPortScanOffersResolvablePorts()
{
    Fixture f;
    QVERIFY(QDir().mkpath(f.path("cfg/ports")));
    QVERIFY(QFile::link(f.path("job.lod"), f.path("cfg/ports/COM200")));
    QVERIFY(QFile::link(f.path("gone"), f.path("cfg/ports/COM201")));

    const QList<int> ports = scanComPorts(f.dir.path());
    QVERIFY(ports.contains(200));
    QVERIFY(!ports.contains(201));
    QVERIFY(std::is_sorted(ports.begin(), ports.end()));

    TestSetupDialog &d = f.open();
    auto *delegate = qobject_cast<QColorDelegate *>(d.tableHWidget->itemDelegate());
    QVERIFY(delegate);
    QCOMPARE(delegate->availablePorts(), ports);
}

// Each group is usable with its own kind of job: a .cfp program file, or a .lod program
// file with a .cfp accessional file.
void tst_SetupDialog::calibrationBoxRules()
{
    for (const bool programGroup : {true, false}) {
        Fixture f;
        f.settings.ISAUDONLY = false;
        f.settings.ISCFGCANCFG = true;
        f.settings.ISUPDATE = true;
        f.settings.DOWNLOAD_FILE = f.path(programGroup ? "job.CFP" : "job.lod");
        f.settings.UPDATE_FILE = f.path("upd.cfp");
        TestSetupDialog &d = f.open();
        d.tabSetup->setCurrentIndex(1);

        struct Group {
            QCheckBox *audio, *rf, *gpadc, *all;
        };
        const Group g = programGroup ? Group{d.chkAudio, d.chkRF, d.chkGPADC, d.chkAll}
                                     : Group{d.chkAudio2, d.chkRF2, d.chkGPADC2, d.chkAll2};
        QVERIFY(g.all->isVisible() && g.all->isEnabled());
        click(g.all);
        QVERIFY(g.audio->isChecked() && g.rf->isChecked() && g.gpadc->isChecked());
        click(g.rf);
        QVERIFY(!g.all->isChecked() && !g.gpadc->isChecked() && g.audio->isChecked());
        click(g.all);
        click(g.audio);
        QVERIFY(!g.all->isChecked() && !g.gpadc->isChecked() && g.rf->isChecked());
        click(g.all);
        click(g.all);
        QVERIFY(!g.gpadc->isChecked() && g.audio->isChecked() && g.rf->isChecked());
    }
}

void tst_SetupDialog::audioOnlyLocksOtherParts()
{
    Fixture f;
    f.settings.ISAUDONLY = true;
    f.settings.ISCFGCANCFG = true;
    f.settings.ISUPDATE = true;
    f.settings.DOWNLOAD_FILE = f.path("job.CFP");
    f.settings.UPDATE_FILE = f.path("upd.cfp");
    TestSetupDialog &d = f.open();
    d.tabSetup->setCurrentIndex(1);

    QVERIFY(d.groupBoxCfp->isEnabled());
    QVERIFY(d.chkAudio->isEnabled());
    QVERIFY(!d.chkRF->isEnabled() && !d.chkGPADC->isEnabled() && !d.chkAll->isEnabled());
    QVERIFY(!d.chkRF2->isEnabled() && !d.chkGPADC2->isEnabled() && !d.chkAll2->isEnabled());
    click(d.chkAudio);
    QVERIFY(d.chkAudio->isChecked());
    click(d.chkRF);
    QVERIFY(!d.chkRF->isChecked());
}

void tst_SetupDialog::hostPortStaysDisabledOnceUsbChosen()
{
    Fixture f;
    {
        TestSetupDialog &d = f.open();
        QVERIFY(d.radioHst->isChecked());
        click(d.radioUSB);
        QVERIFY(d.radioUSB->isChecked());
        QVERIFY(!d.radioHst->isChecked());
        QVERIFY(!d.radioHst->isEnabled());
        QVERIFY(d.tableHWidget->isHidden());
        QVERIFY(!d.tableUWidget->isHidden());
        click(d.radioHst);
        QVERIFY(d.radioUSB->isChecked());
        f.pressOk();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(f.settings.USE_USB);
    }
    TestSetupDialog &again = f.open();
    QVERIFY(again.radioUSB->isChecked());
    QVERIFY(!again.radioHst->isEnabled());
}

// Ticking "Accessional file" and cancelling leaves the job as loaded.
void tst_SetupDialog::accessionalFileWaitsForOk()
{
    Fixture f;
    TestSetupDialog &d = f.open();
    click(d.checkUpdate);
    QVERIFY(d.pushUpdPath->isEnabled());
    QVERIFY(!f.settings.ISUPDATE);
    QTest::mouseClick(d.pushButtonCancel, Qt::LeftButton);
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QVERIFY(!f.settings.ISUPDATE);
}

// Every check broken at once: each OK reports the first one still failing, on its page and
// with the focus on its field, and leaves the dialog open; fixing them one by one walks the
// whole sequence until OK is accepted.
void tst_SetupDialog::checksRunInOrder()
{
    Fixture f;
    f.settings.ISGET = true;
    f.settings.PREBIT_FLAG = QStringLiteral("0x00");
    f.settings.ISSET = true;
    f.settings.SETBIT_FLAG = QStringLiteral("0x03");
    f.settings.ISFUN = true;
    f.settings.SETFUN_FLAG = QStringLiteral("9");
    f.settings.ISLCDCANCFG = true;
    f.settings.SELLCD = true;
    f.settings.LCDID = QStringLiteral("0xFFFF");
    f.settings.FLASH_TYPE = QStringLiteral("flsh_unknown");
    f.manualFlash = true;
    f.settings.USEMBSN = true;
    f.settings.MBSNSOURCE_SOURCE_TYPE = 3;
    f.settings.USEPSN = true;
    f.settings.PSNSOURCE_SOURCE_TYPE = 3;
    f.settings.PSNSOURCE_MASK_NUM = QString(20, u'*');
    TestSetupDialog &d = f.open();

    d.tableHWidget->item(2, 1)->setText(QStringLiteral("COM1"));
    d.lineLodPath->clear();
    click(d.checkUpdate);
    d.lineUpdPath->clear();
    d.lineEditMBLimited->setText(QStringLiteral("10a"));
    d.lineEditMBInit->setText(kMbsnInit.left(15));

    struct Step {
        MessageKind kind;
        QString title;
        QString text;
        int page;  // -1: the page does not change
        QWidget *focus;
        std::function<void()> fix;
    };
    const auto warning = MessageKind::Warning;
    const auto critical = MessageKind::Critical;
    const QString missingLod = f.path("missing.lod");
    const QString missingUpd = f.path("missing.cfp");
    const QList<Step> steps = {
        {warning, "Warning", "Serial Port can not repeat.", 0, d.tableHWidget,
         [&] {
             QCOMPARE(d.tableHWidget->currentRow(), 2);
             QCOMPARE(d.tableHWidget->currentColumn(), 1);
             d.tableHWidget->item(2, 1)->setText(QStringLiteral("COM3"));
         }},
        {warning, "Warning", "Program file can not be empty.", 1, d.pushLodPath,
         [&] { d.lineLodPath->setText(missingLod); }},
        {warning, "Warning", "Accessional file can not be empty.", 1, d.pushUpdPath,
         [&] { d.lineUpdPath->setText(missingUpd); }},
        {warning, "Warning", "Check last worksite flag can not be empty.", 3, d.comboBoxPreBit,
         [&] { d.comboBoxPreBit->setCurrentIndex(1); }},
        {warning, "Warning", "Set current worksite flag can not be empty.", 3, d.comboBoxSetBit,
         [&] { d.comboBoxSetBit->setCurrentIndex(2); }},
        {warning, "Warning", "Set check flag can not be empty.", 3, d.comboBoxSetFun,
         [&] { d.comboBoxSetFun->setCurrentIndex(3); }},
        {critical, "Warning", "MBSN's max limited number must be digits.", 4, d.lineEditMBLimited,
         [&] { d.lineEditMBLimited->setText(QStringLiteral("100001")); }},
        {critical, "Warning", "MBSN's max limited number can't exceed 100000", 4,
         d.lineEditMBLimited, [&] { d.lineEditMBLimited->setText(QStringLiteral("100000")); }},
        {critical, "Warning",
         "MBSN's initial number must be digits or letters and consist of 16 characters.", 4,
         d.lineEditMBInit, [&] { d.lineEditMBInit->setText(QStringLiteral("T10MZZZ20101000A")); }},
        {critical, "Warning", "MBSN's custom-made characters must be digitals", 4,
         d.lineEditMBInit, [&] { d.lineEditMBInit->setText(kMbsnInit); }},
        {critical, "Warning", "PSN's mask is invalid.", 4, d.lineEditPMask,
         [&] { d.lineEditPMask->setText(kPsnMask); }},
        {critical, "Error", "The flash you had selected was not existed in our flash list", -1,
         nullptr, [&] { d.comboFlashType->setCurrentIndex(0); }},
        {critical, "Error", QStringLiteral("[%1] is not exist!").arg(missingLod), -1, nullptr,
         [&] { d.lineLodPath->setText(f.path("job.lod")); }},
        {critical, "Error", QStringLiteral("[%1] is not exist!").arg(missingUpd), -1, nullptr,
         [&] { d.lineUpdPath->setText(f.path("upd.cfp")); }},
        {critical, "Error", "You must select at least on content to be updated!", -1, nullptr,
         [&] { d.chkAudio2->setChecked(true); }},
        {critical, "Error", "You must select a LCD ID!", -1, nullptr,
         [&] { d.comboBoxLCDType->setCurrentIndex(1); }},
    };

    for (const Step &step : steps) {
        const int pageBefore = d.tabSetup->currentIndex();
        f.reporter.messages.clear();
        f.pressOk();
        QCOMPARE(f.texts(), QStringList{step.text});
        QCOMPARE(int(f.reporter.messages.first().kind), int(step.kind));
        QCOMPARE(f.reporter.messages.first().title, step.title);
        QCOMPARE(d.tabSetup->currentIndex(), step.page < 0 ? pageBefore : step.page);
        if (step.focus)
            QCOMPARE(d.focusWidget(), step.focus);
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // Nothing is stored while a check fails.
        QCOMPARE(f.settings.DOWNLOAD_FILE, f.path("job.lod"));
        QCOMPARE(f.settings.FLASH_TYPE, QStringLiteral("flsh_unknown"));
        step.fix();
    }

    f.reporter.messages.clear();
    f.pressOk();
    QCOMPARE(f.texts(), QStringList());
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(f.settings.FLASH_TYPE, QStringLiteral("flsh_spi32m"));
    QCOMPARE(f.settings.hostRamrunPath, QStringLiteral("ramrun/host_ramrun.lod"));
    QCOMPARE(f.settings.LCDID, QStringLiteral("0x0000777700000000"));
    QCOMPARE(f.settings.UPDATE_FILE, f.path("upd.cfp"));
    QVERIFY(f.settings.UPD_CFP_AUDIO);
    QCOMPARE(f.settings.PREBIT_FLAG, QStringLiteral("0x02"));
    QCOMPARE(f.settings.SETBIT_FLAG, QStringLiteral("0x04"));
    QCOMPARE(f.settings.SETFUN_FLAG, QStringLiteral("3"));
    QCOMPARE(f.settings.MBSNSOURCE_MAX_NUM, 100000);
    QCOMPARE(f.settings.MBSNSOURCE_SOURCE_TYPE, 3);
}

void tst_SetupDialog::repeatedPorts_data()
{
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("otherChecked");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same name, both checked") << "COM3" << true << false;
    QTest::newRow("same name, other unchecked") << "COM3" << false << true;
    QTest::newRow("names differ in case") << "com3" << true << true;
}

void tst_SetupDialog::repeatedPorts()
{
    QFETCH(QString, other);
    QFETCH(bool, otherChecked);
    QFETCH(bool, accepted);
    Fixture f;
    TestSetupDialog &d = f.open();
    d.tableHWidget->item(9, 1)->setText(other);
    d.tableHWidget->item(9, 0)->setCheckState(otherChecked ? Qt::Checked : Qt::Unchecked);
    f.pressOk();
    QCOMPARE(d.result() == QDialog::Accepted, accepted);
    QCOMPARE(f.texts(), accepted ? QStringList() : QStringList{"Serial Port can not repeat."});
    if (!accepted)
        QCOMPARE(d.tableHWidget->currentRow(), 9);
}

// The shared ledger's fields show the settings and reach them with OK; an address holding
// a password never reaches the settings file.
void tst_SetupDialog::ledgerAddress_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty: history files") << "" << true;
    QTest::newRow("host and database") << "postgresql://line1@ledger-host/tarsel" << true;
    QTest::newRow("password") << "postgresql://line1:secret@ledger-host/tarsel" << false;
}

void tst_SetupDialog::ledgerAddress()
{
    QFETCH(QString, uri);
    QFETCH(bool, accepted);
    Fixture f;
    f.settings.SNLEDGER_URI = QStringLiteral("postgresql:///old");
    f.settings.SNLEDGER_STATION = QStringLiteral("station 7");
    TestSetupDialog &d = f.open();
    QCOMPARE(d.lineEditLedgerUri->text(), QStringLiteral("postgresql:///old"));
    QCOMPARE(d.lineEditLedgerStation->text(), QStringLiteral("station 7"));
    d.lineEditLedgerUri->setText(uri);
    d.lineEditLedgerStation->setText(QStringLiteral("station 8"));
    f.pressOk();
    QCOMPARE(d.result() == QDialog::Accepted, accepted);
    QCOMPARE(f.settings.SNLEDGER_URI, accepted ? uri : QStringLiteral("postgresql:///old"));
    QCOMPARE(f.settings.SNLEDGER_STATION, accepted ? QStringLiteral("station 8") : QStringLiteral("station 7"));
    if (!accepted)
        QVERIFY2(f.texts().join(' ').contains(QStringLiteral("must not hold a password")),
                 qPrintable(f.texts().join(' ')));
}

void tst_SetupDialog::serialNumberRules_data()
{
    QTest::addColumn<bool>("psn");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("limited");
    QTest::addColumn<QString>("init");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("messages");

    const QStringList none;
    QTest::newRow("limit 100000") << false << true << "100000" << kMbsnInit << kMbsnMask << none;
    QTest::newRow("limit 100001") << false << true << "100001" << kMbsnInit << kMbsnMask
                                  << QStringList{"MBSN's max limited number can't exceed 100000"};
    QTest::newRow("limit beyond any integer")
        << true << true << "99999999999999999999999" << kPsnInit << kPsnMask
        << QStringList{"PSN's max limited number can't exceed 100000"};
    QTest::newRow("limit 10a") << false << true << "10a" << kMbsnInit << kMbsnMask
                               << QStringList{"MBSN's max limited number must be digits."};
    QTest::newRow("limit empty") << false << true << "" << kMbsnInit << kMbsnMask << none;
    QTest::newRow("date placeholder") << false << true << "1" << "T10M##%%20100001"
                                      << "T10M##%%2010****" << none;
    QTest::newRow("star inside mask") << false << true << "1" << kMbsnInit << "T10MZZZ2010*0***"
                                      << QStringList{"MBSN's mask is invalid."};
    QTest::newRow("mask without star at end") << false << true << "1" << kMbsnInit
                                              << "T10MZZZ201010001"
                                              << QStringList{"MBSN's mask is invalid."};
    QTest::newRow("fixed part differs") << false << true << "1" << kMbsnInit << "T10MZZZ20102****"
                                        << QStringList{"MBSN's initial number and Mask should match"};
    QTest::newRow("mask shorter") << false << true << "1" << kMbsnInit << "T10MZZZ2010****"
                                  << QStringList{"MBSN's initial number and Mask should match"};
    QTest::newRow("letter under star") << false << true << "1" << "T10MZZZ20101000A" << kMbsnMask
                                       << QStringList{"MBSN's custom-made characters must be digitals"};
    QTest::newRow("initial 15 characters")
        << false << true << "1" << kMbsnInit.left(15) << kMbsnMask
        << QStringList{"MBSN's initial number must be digits or letters and consist of 16 characters."};
    QTest::newRow("PSN twenty stars") << true << true << "1" << kPsnInit << QString(20, u'*')
                                      << QStringList{"PSN's mask is invalid."};
    QTest::newRow("PSN one fixed, nineteen stars")
        << true << true << "1" << kPsnInit << "0" + QString(19, u'*') << none;
    QTest::newRow("PSN with date placeholder")
        << true << true << "1" << "0000##%%000000000000" << kPsnMask
        << QStringList{"PSN's initial number must be digits or letters and consist of 20 characters."};
    QTest::newRow("data file: custom fields unchecked, lengths still warned")
        << false << false << "5" << "bad" << "bad"
        << QStringList{"The length of Init or Mask code of MBSN error!"};
    QTest::newRow("data file: limit still checked")
        << true << false << "x" << kPsnInit << kPsnMask
        << QStringList{"PSN's max limited number must be digits."};
}

void tst_SetupDialog::serialNumberRules()
{
    QFETCH(bool, psn);
    QFETCH(bool, custom);
    QFETCH(QString, limited);
    QFETCH(QString, init);
    QFETCH(QString, mask);
    QFETCH(QStringList, messages);
    Fixture f;
    TestSetupDialog &d = f.open();
    QGroupBox *group = psn ? d.groupBoxPSN : d.groupBoxMBSN;
    group->setChecked(true);
    (psn ? d.radioButtonPCustom : d.radioButtonMBCustom)->setChecked(custom);
    (psn ? d.radioButtonPExcel : d.radioButtonMBExcel)->setChecked(!custom);
    (psn ? d.lineEditPLimited : d.lineEditMBLimited)->setText(limited);
    (psn ? d.lineEditPInit : d.lineEditMBInit)->setText(init);
    (psn ? d.lineEditPMask : d.lineEditMBMask)->setText(mask);

    f.pressOk();
    QCOMPARE(f.texts(), messages);
    const bool rejected = !messages.isEmpty() && !messages.first().startsWith("The length");
    QCOMPARE(d.result() == QDialog::Accepted, !rejected);
    if (rejected) {
        QCOMPARE(d.tabSetup->currentIndex(), 4);
    } else {
        QCOMPARE(psn ? f.settings.USEPSN : f.settings.USEMBSN, true);
        QCOMPARE(psn ? f.settings.PSNSOURCE_SOURCE_TYPE : f.settings.MBSNSOURCE_SOURCE_TYPE,
                 custom ? 3 : 1);
        QCOMPARE(psn ? f.settings.PSNSOURCE_MASK_NUM : f.settings.MBSNSOURCE_MASK_NUM, mask);
        QCOMPARE(psn ? f.settings.PSNSOURCE_MAX_NUM : f.settings.MBSNSOURCE_MAX_NUM,
                 limited.toInt());
    }
}

void tst_SetupDialog::calibrationContent_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("update");
    QTest::addColumn<DialogStep>("choose");
    QTest::addColumn<bool>("accepted");

    const DialogStep nothing = [](Fixture &) {};
    QTest::newRow(".CFP program, no box") << "job.CFP" << "" << nothing << false;
    QTest::newRow(".CFP program, audio")
        << "job.CFP" << "" << DialogStep([](Fixture &f) { f.dialog->chkAudio->setChecked(true); })
        << true;
    QTest::newRow(".cfp accessional, no box") << "job.lod" << "upd.cfp" << nothing << false;
    QTest::newRow(".cfp accessional, update box ignored for a .cfp program")
        << "job.CFP" << "upd.cfp"
        << DialogStep([](Fixture &f) { f.dialog->chkRF->setChecked(true); }) << true;
    QTest::newRow(".lod accessional needs no box") << "job.lod" << "job.lod" << nothing << true;
}

void tst_SetupDialog::calibrationContent()
{
    QFETCH(QString, program);
    QFETCH(QString, update);
    QFETCH(DialogStep, choose);
    QFETCH(bool, accepted);
    Fixture f;
    TestSetupDialog &d = f.open();
    d.lineLodPath->setText(f.path(program));
    if (!update.isEmpty()) {
        d.checkUpdate->setChecked(true);
        d.lineUpdPath->setText(f.path(update));
    }
    choose(f);
    f.pressOk();
    QCOMPARE(d.result() == QDialog::Accepted, accepted);
    QCOMPARE(f.texts(), accepted ? QStringList()
                                 : QStringList{"You must select at least on content to be updated!"});
}

void tst_SetupDialog::failedOkThenCancelKeepsSettings()
{
    Fixture f;
    f.manualFlash = true;
    TestSetupDialog &d = f.open();
    d.tableHWidget->item(0, 0)->setCheckState(Qt::Unchecked);
    d.checkEraseAll->setChecked(true);
    d.groupBox->setEnabled(true);
    d.checkBoxCalibration->setChecked(true);
    d.groupBoxMBSN->setChecked(true);
    d.lineEditMBLimited->setText(QStringLiteral("7"));
    d.lineLodPath->setText(f.path("missing.lod"));

    f.pressOk();
    QCOMPARE(f.texts(), QStringList{QStringLiteral("[%1] is not exist!").arg(f.path("missing.lod"))});
    QTest::mouseClick(d.pushButtonCancel, Qt::LeftButton);

    QCOMPARE(d.result(), int(QDialog::Rejected));
    QVERIFY(f.settings.PORT_LIST[0].used);
    QVERIFY(!f.settings.ERASE_ALL);
    QVERIFY(!f.settings.ISRFCHK);
    QVERIFY(!f.settings.USEMBSN);
    QCOMPARE(f.settings.MBSNSOURCE_MAX_NUM, 10000);
    QCOMPARE(f.settings.DOWNLOAD_FILE, f.path("job.lod"));
    QVERIFY(f.settings.hostRamrunPath.isEmpty());
}

void tst_SetupDialog::acceptStoresEveryPage()
{
    Fixture f;
    f.settings.ISERASECANCFG = true;
    TestSetupDialog &d = f.open();
    d.tableHWidget->item(4, 0)->setCheckState(Qt::Unchecked);
    d.tableHWidget->item(5, 1)->setText(QStringLiteral("COM40"));
    d.tableHWidget->item(5, 2)->setText(QStringLiteral("115200"));
    d.checkEraseUsr->setChecked(true);
    d.checkBoxCalibration->setChecked(true);
    d.comboBoxSetBit->setCurrentIndex(5);
    d.groupBoxPSN->setChecked(true);
    d.radioButtonPCustom->setChecked(true);
    d.lineEditPLimited->setText(QStringLiteral("250"));
    d.groupBoxLCD->setChecked(true);

    f.pressOk();
    QCOMPARE(f.texts(), QStringList());
    QCOMPARE(d.result(), int(QDialog::Accepted));
    const DownloadSettings &s = f.settings;
    QVERIFY(!s.PORT_LIST[4].used);
    QVERIFY(s.PORT_LIST[5].used);
    QCOMPARE(s.PORT_LIST[5].com, QStringLiteral("COM40"));
    QCOMPARE(s.PORT_LIST[5].baud, QStringLiteral("115200"));
    QVERIFY(!s.USE_USB);
    QVERIFY(s.ERASE_USER);
    QVERIFY(s.ISRFCHK);
    QCOMPARE(s.SETBIT_FLAG, QStringLiteral("0x20"));
    // No current item in the "last worksite" box: its value stays.
    QCOMPARE(s.PREBIT_FLAG, QStringLiteral("0x00"));
    QCOMPARE(s.SETFUN_FLAG, QStringLiteral("0"));
    QVERIFY(s.USEPSN);
    QCOMPARE(s.PSNSOURCE_SOURCE_TYPE, 3);
    QCOMPARE(s.PSNSOURCE_MAX_NUM, 250);
    QVERIFY(s.SELLCD);
    // Only the program file's header sets the flash layout when it was read.
    QVERIFY(s.hostRamrunPath.isEmpty());
}

void tst_SetupDialog::browseStartFolder_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");  // "<app>" stands for the application directory
    QTest::newRow("Undefined") << "Undefined" << "<app>";
    QTest::newRow("empty") << "" << "<app>";
    QTest::newRow("slash path") << "/srv/fw/job.lod" << "/srv/fw";
    QTest::newRow("backslash path") << "C:\\fw\\job.lod" << "C:\\fw";
    QTest::newRow("bare file name") << "job.lod" << "<app>";
}

void tst_SetupDialog::browseStartFolder()
{
    QFETCH(QString, field);
    QFETCH(QString, expected);
    Fixture f;
    f.settings.ISUPDATE = true;
    f.settings.UPDATE_FILE = field;
    TestSetupDialog &d = f.open();
    d.lineEditPPath->setText(field);
    d.pushButtonPBrowse->setEnabled(true);

    QTest::mouseClick(d.pushUpdPath, Qt::LeftButton);
    QTest::mouseClick(d.pushButtonPBrowse, Qt::LeftButton);
    const QString dir = expected == "<app>" ? f.dir.path() : expected;
    QCOMPARE(d.startDirs, QStringList({dir, dir}));
    QCOMPARE(d.filters, QStringList({"Lod files (*.lod);;Cfp files (*.cfp)", "Excel files (*.xls)"}));
    // Cancelled: the fields keep their text.
    QCOMPARE(d.lineUpdPath->text(), field);
    QCOMPARE(d.lineEditPPath->text(), field);
}

void tst_SetupDialog::choosingProgramFile()
{
    Fixture f;
    writeFile(f.path("headed.lod"),
              "#$mode=flsh_spi32m\n#$sectormap=(16x4k,63x64k)\n#$base=0x08000000\n"
              "#$CALIB_BASE=0x2000\n#$FACT_SETTINGS_BASE=0x4000\n#$USER_DATA_BASE=0x3F0000\n"
              "#$USER_DATA_SIZE=0x10000\n@08000000\n00000001\n");
    f.settings.FLASH_TYPE = QStringLiteral("flsh_other");
    f.manualFlash = true;
    TestSetupDialog &d = f.open();
    QCOMPARE(d.comboFlashType->currentIndex(), -1);

    d.answer = f.path("job.CFP");
    QTest::mouseClick(d.pushLodPath, Qt::LeftButton);
    QCOMPARE(d.filters.last(), QStringLiteral("Cfp files (*.cfp);;Lod files (*.lod)"));
    QCOMPARE(d.lineLodPath->text(), f.path("job.CFP"));
    QVERIFY(!d.groupBoxCfp->isHidden());
    QVERIFY(!d.checkUpdate->isEnabled());
    QVERIFY(!d.pushUpdPath->isEnabled());
    QVERIFY(d.groupBoxUCfp->isHidden());
    QVERIFY(d.groupBox_3->isEnabled());
    QVERIFY(f.manualFlash);
    QVERIFY(f.reporter.messages.isEmpty());

    d.answer = f.path("headed.lod");
    QTest::mouseClick(d.pushLodPath, Qt::LeftButton);
    QCOMPARE(f.texts(), QStringList());
    QVERIFY(!d.groupBox_3->isEnabled());
    QCOMPARE(d.comboFlashType->currentText(), QStringLiteral("flsh_spi32m"));
    QVERIFY(d.checkUpdate->isEnabled());
    QVERIFY(d.groupBoxCfp->isHidden());
    // Nothing outside the dialog changes before OK: not the layout, not the flag, not the
    // installation's erase images.
    QVERIFY(f.manualFlash);
    QCOMPARE(f.settings.FLASH_TYPE, QStringLiteral("flsh_other"));
    QCOMPARE(f.settings.flashBase, 0u);
    QVERIFY(!QFileInfo::exists(f.path("tmperase")));

    d.answer = f.path("job.lod");
    QTest::mouseClick(d.pushLodPath, Qt::LeftButton);
    QCOMPARE(f.texts(), QStringList{"Failed to get flash info from lod file,you must set the flash "
                                    "parameters manual!"});
    QCOMPARE(int(f.reporter.messages.last().kind), int(MessageKind::Warning));
    QVERIFY(d.groupBox_3->isEnabled());

    // OK takes the layout from the header of the file saved.
    d.answer = f.path("headed.lod");
    QTest::mouseClick(d.pushLodPath, Qt::LeftButton);
    f.reporter.messages.clear();
    f.pressOk();
    QCOMPARE(f.texts(), QStringList());
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY(!f.manualFlash);
    QCOMPARE(f.settings.DOWNLOAD_FILE, f.path("headed.lod"));
    QCOMPARE(f.settings.FLASH_TYPE, QStringLiteral("flsh_spi32m"));
    QCOMPARE(f.settings.flashBase, 0x08000000u);
    QCOMPARE(f.settings.factBase, 0x08004000u);
    QCOMPARE(f.settings.eraseFactPath, f.path("tmperase/erase_fact.lod"));
    QVERIFY(QFileInfo::exists(f.settings.eraseFactPath));
}

void tst_SetupDialog::lcdChoiceOnlyInTickedGroup_data()
{
    QTest::addColumn<bool>("groupTicked");
    QTest::addColumn<QString>("lcdId");
    QTest::addColumn<bool>("accepted");
    const QString unknown = QStringLiteral("0x0000123400000000");
    QTest::newRow("ticked, no panel matches") << true << unknown << false;
    QTest::newRow("unticked, no panel matches") << false << unknown << true;
    QTest::newRow("unticked, a panel matches") << false << QStringLiteral("0x0000777700000000")
                                               << true;
}

void tst_SetupDialog::lcdChoiceOnlyInTickedGroup()
{
    QFETCH(bool, groupTicked);
    QFETCH(QString, lcdId);
    QFETCH(bool, accepted);
    Fixture f;
    f.settings.ISLCDCANCFG = true;
    f.settings.SELLCD = groupTicked;
    f.settings.LCDID = lcdId;
    TestSetupDialog &d = f.open();
    f.pressOk();
    QCOMPARE(d.result(), int(accepted ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(f.texts(), accepted ? QStringList() : QStringList{"You must select a LCD ID!"});
    // An identity no panel shows is kept, not replaced by an empty one.
    QCOMPARE(f.settings.LCDID, lcdId);
}

void tst_SetupDialog::setupLockChangesOnlyAfterThePassword_data()
{
    QTest::addColumn<bool>("passwordGiven");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("locked");
    QTest::newRow("opened after the password: no second question") << true << QString() << true;
    QTest::newRow("wrong password") << false << "8153" << false;
    QTest::newRow("operator password") << false << "8152" << true;
}

// Ticking "Ask for the password before Setup opens" takes the operator password unless the
// dialog was opened with it; OK then stores the lock.
void tst_SetupDialog::setupLockChangesOnlyAfterThePassword()
{
    QFETCH(bool, passwordGiven);
    QFETCH(QString, typed);
    QFETCH(bool, locked);
    Fixture f;
    f.settings.PASSWORD = hashPassword(QStringLiteral("8152"));
    TestSetupDialog &d = f.open(passwordGiven);
    QVERIFY(!d.checkSetupLock->isChecked());
    QTest::mouseClick(d.checkSetupLock, Qt::LeftButton, {}, QPoint(4, d.checkSetupLock->height() / 2));
    auto *ask = d.findChild<QInputDialog *>(QStringLiteral("setupLockPassword"));
    QCOMPARE(ask != nullptr, !passwordGiven);
    if (ask) {
        QVERIFY(!d.checkSetupLock->isChecked());
        QCOMPARE(ask->textEchoMode(), QLineEdit::Password);
        ask->setTextValue(typed);
        ask->accept();
    }
    QCOMPARE(d.checkSetupLock->isChecked(), locked);
    QCOMPARE(f.reporter.messages.size(), locked ? 0 : 1);
    f.pressOk();
    QCOMPARE(f.settings.SETUPLOCK, locked);
}

QTEST_MAIN(tst_SetupDialog)
#include "tst_SetupDialog.moc"
