// The setup dialog: builds its controls from the download settings, keeps them consistent
// while the operator works, and on OK checks every page before writing anything back.
#include "ui/QSetupDialog.h"

#include "config/DeviceLists.h"
#include "config/PasswordHash.h"
#include "config/SerialLedger.h"
#include "image/FlashLayout.h"
#include "link/UsbLink.h"
#include "ui/ComPortScan.h"
#include "ui/MessageBoxReporter.h"
#include "ui/QColorDelegate.h"
#include "ui/SetupValidation.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QTemporaryDir>
#include <utility>

namespace {

enum Page { PortPage = 0, DownloadPage = 1, FlashPage = 2, SetFlagPage = 3, WriteSnPage = 4 };

enum PortColumn { UsedColumn = 0, ComColumn = 1, BaudColumn = 2 };
constexpr int kPortColumnWidth = 150;
constexpr int kUsbStatusColumnWidth = 150;
constexpr int kUsbNameColumnWidth = 500;

// A path field holding this has never been set; browsing then starts in the application
// directory.
const QString kUndefinedPath = QStringLiteral("Undefined");

// The serial number source types kept in SOURCE_TYPE.
constexpr int kSourceFromFile = 1;
constexpr int kSourceCustom = 3;

// Round trip through the locale's 8-bit encoding: a path that encoding cannot hold shows up
// here, as it will when the settings are read back.
QString throughLocalEncoding(const QString &path)
{
    return QString::fromLocal8Bit(path.toLocal8Bit());
}

} // namespace

QSetupDialog::QSetupDialog(SetupContext context, QWidget *parent, int firstTab, Reporter *reporter)
    : QDialog(parent),
      m_ctx(context),
      m_ownReporter(reporter ? nullptr : std::make_unique<MessageBoxReporter>(this)),
      m_reporter(reporter ? *reporter : *m_ownReporter),
      m_delegate(new QColorDelegate(this)),
      m_manualFlash(context.manualFlashParameters)
{
    setupUi(this);
    tabSetup->setCurrentIndex(PortPage);

    setUpPortTab();
    setUpDownloadTab();
    setUpSetFlagTab();
    setUpFlashTab();
    setUpWriteSnTab();

    tabSetup->setCurrentIndex(firstTab);
    connect(pushButtonOk, &QPushButton::clicked, this, &QSetupDialog::accept);
    connect(radioHst, &QRadioButton::toggled, this, &QSetupDialog::slotHst);
    connect(radioUSB, &QRadioButton::toggled, this, &QSetupDialog::slotUsb);
}

QSetupDialog::~QSetupDialog() = default;

void QSetupDialog::setUpPortTab()
{
    const DownloadSettings &s = m_ctx.settings;

    tableHWidget->setItemDelegate(m_delegate);
    tableHWidget->setColumnCount(3);
    tableHWidget->setHorizontalHeaderLabels(
        {tr("Port number"), tr("Serial port"), tr("Baud rate(bps)")});
    for (int column = UsedColumn; column <= BaudColumn; ++column)
        tableHWidget->setColumnWidth(column, kPortColumnWidth);
    tableHWidget->setRowCount(kPortCount);
    for (int row = 0; row < kPortCount; ++row) {
        const PortEntry &entry = s.PORT_LIST[row];
        auto *used = new QTableWidgetItem(tr("Port %1").arg(row + 1));
        used->setFlags(used->flags() | Qt::ItemIsUserCheckable);
        used->setCheckState(entry.used ? Qt::Checked : Qt::Unchecked);
        tableHWidget->setItem(row, UsedColumn, used);
        tableHWidget->setItem(row, ComColumn, new QTableWidgetItem(entry.com));
        tableHWidget->setItem(row, BaudColumn, new QTableWidgetItem(entry.baud));
    }

    tableUWidget->setColumnCount(2);
    tableUWidget->setHorizontalHeaderLabels({tr("Port status"), tr("File name")});
    tableUWidget->setColumnWidth(0, kUsbStatusColumnWidth);
    tableUWidget->setColumnWidth(1, kUsbNameColumnWidth);
    tableUWidget->setRowCount(kPortCount);
    for (int row = 0; row < kPortCount; ++row) {
        auto *label = new QTableWidgetItem(tr("USB device %1").arg(row + 1));
        auto *device = new QTableWidgetItem(row < m_ctx.usbDevices.size()
                                                ? m_ctx.usbDevices[row]
                                                : QString::fromLatin1(UsbFrame::kNoDevice));
        label->setFlags(label->flags() & ~Qt::ItemIsEditable);
        device->setFlags(device->flags() & ~Qt::ItemIsEditable);
        tableUWidget->setItem(row, 0, label);
        tableUWidget->setItem(row, 1, device);
    }

    m_delegate->setAvailablePorts(scanComPorts(m_ctx.appDir));

    radioHst->setChecked(!s.USE_USB);
    radioUSB->setChecked(s.USE_USB);
    checkSetupLock->setChecked(s.SETUPLOCK);
    connect(checkSetupLock, &QCheckBox::clicked, this, &QSetupDialog::setupLockClicked);
    tableHWidget->setVisible(!s.USE_USB);
    tableUWidget->setVisible(s.USE_USB);
}

void QSetupDialog::setUpDownloadTab()
{
    const DownloadSettings &s = m_ctx.settings;
    const bool updateCfpEnabled = s.ISUPDATE && s.ISCFGCANCFG;

    lineLodPath->setText(s.DOWNLOAD_FILE);
    checkUpdate->setChecked(s.ISUPDATE);
    lineUpdPath->setText(s.UPDATE_FILE);
    groupBoxUCfp->setEnabled(updateCfpEnabled);

    if (s.ISAUDONLY) {
        for (QCheckBox *box : {chkRF, chkGPADC, chkAll, chkRF2, chkGPADC2, chkAll2})
            box->setEnabled(false);
    } else {
        // The GPADC boxes stay as the form has them.
        for (QCheckBox *box : {chkRF, chkAll, chkRF2, chkAll2})
            box->setEnabled(true);
    }

    const bool programIsCfp = SetupValidation::isCfpPath(s.DOWNLOAD_FILE);
    groupBoxCfp->setEnabled(programIsCfp && s.ISCFGCANCFG);
    groupBoxCfp->setVisible(programIsCfp);

    // An LCDID that names no entry selects none, so OK asks for a choice rather than
    // writing another panel's identity.
    int lcdIndex = -1;
    for (const LcdEntry &entry : m_ctx.lcdList) {
        comboBoxLCDType->addItem(entry.ID, entry.VALUE);
        if (entry.VALUE == s.LCDID)
            lcdIndex = comboBoxLCDType->count() - 1;
    }
    comboBoxLCDType->setCurrentIndex(lcdIndex);
    groupBoxLCD->setChecked(s.SELLCD);
    for (QWidget *widget : std::initializer_list<QWidget *>{groupBoxLCD, comboBoxLCDType, label_11})
        widget->setVisible(s.ISLCDCANCFG);

    chkAudio->setChecked(s.CFP_AUDIO);
    chkRF->setChecked(s.CFP_RF);
    chkGPADC->setChecked(s.CFP_GPADC);
    chkAll->setChecked(s.CFP_ALL);

    if (SetupValidation::isLodPath(s.DOWNLOAD_FILE)) {
        checkUpdate->setEnabled(true);
        pushUpdPath->setEnabled(s.ISUPDATE);
        if (SetupValidation::isCfpPath(s.UPDATE_FILE)) {
            groupBoxUCfp->setEnabled(updateCfpEnabled);
            groupBoxUCfp->setVisible(true);
        } else {
            showUpdateCfpGroup(false);
        }
    } else {
        checkUpdate->setEnabled(false);
        pushUpdPath->setEnabled(false);
        showUpdateCfpGroup(false);
    }

    chkAudio2->setChecked(s.UPD_CFP_AUDIO);
    chkRF2->setChecked(s.UPD_CFP_RF);
    chkGPADC2->setChecked(s.UPD_CFP_GPADC);
    chkAll2->setChecked(s.UPD_CFP_ALL);

    groupBoxCfp->setEnabled(s.ISCFGCANCFG);
    groupBoxUCfp->setEnabled(updateCfpEnabled);

    for (const CalibPartBoxes &boxes : {CalibPartBoxes{chkAudio, chkRF, chkGPADC, chkAll},
                                        CalibPartBoxes{chkAudio2, chkRF2, chkGPADC2, chkAll2}}) {
        for (QCheckBox *box : {boxes.audio, boxes.rf, boxes.gpadc, boxes.all})
            connect(box, &QCheckBox::clicked, this,
                    [boxes, box](bool checked) { calibPartClicked(boxes, box, checked); });
    }
    connect(checkUpdate, &QCheckBox::stateChanged, this, &QSetupDialog::updateChkFunc);
    connect(pushLodPath, &QPushButton::clicked, this, &QSetupDialog::browseLodPath);
    connect(pushUpdPath, &QPushButton::clicked, this, &QSetupDialog::browseUpdPath);
}

void QSetupDialog::setUpSetFlagTab()
{
    const DownloadSettings &s = m_ctx.settings;

    const QList<std::pair<QString, QString>> worksites = {
        {tr("The 1st worksite"), QStringLiteral("0x01")},
        {tr("The 2nd worksite"), QStringLiteral("0x02")},
        {tr("The 3rd worksite"), QStringLiteral("0x04")},
        {tr("The 4th worksite"), QStringLiteral("0x08")},
        {tr("The 5th worksite"), QStringLiteral("0x10")},
        {tr("The 6th worksite"), QStringLiteral("0x20")},
    };
    for (QComboBox *combo : {comboBoxPreBit, comboBoxSetBit}) {
        for (const auto &[text, flag] : worksites)
            combo->addItem(text, flag);
    }
    comboBoxSetFun->addItems(
        {tr("Normal mode"), tr("Auto dial mode"), tr("Auto reply mode"), tr("Auto test mode")});

    checkBoxPreWorkSite->setChecked(s.ISGET);
    comboBoxPreBit->setCurrentIndex(comboBoxPreBit->findData(s.PREBIT_FLAG));
    comboBoxPreBit->setEnabled(s.ISGET);
    checkBoxCurWorkSite->setChecked(s.ISSET);
    comboBoxSetBit->setCurrentIndex(comboBoxSetBit->findData(s.SETBIT_FLAG));
    comboBoxSetBit->setEnabled(s.ISSET);
    checkBoxSetFlag->setChecked(s.ISFUN);
    comboBoxSetFun->setCurrentIndex(s.SETFUN_FLAG.toInt());
    comboBoxSetFun->setEnabled(s.ISFUN);
    checkBoxCalibration->setChecked(s.ISRFCHK);

    // Each flag's choice is offered while its box is ticked.
    for (const auto &[box, choice] : {std::pair<QCheckBox *, QComboBox *>{checkBoxPreWorkSite, comboBoxPreBit},
                                      {checkBoxCurWorkSite, comboBoxSetBit},
                                      {checkBoxSetFlag, comboBoxSetFun}})
        connect(box, &QCheckBox::toggled, choice, &QWidget::setEnabled);
}

void QSetupDialog::setUpFlashTab()
{
    const DownloadSettings &s = m_ctx.settings;

    groupBox_3->setEnabled(m_manualFlash);
    for (const FlashDescriptor &flash : m_ctx.flashList)
        comboFlashType->addItem(flash.NAME);
    selectFlashType(s.FLASH_TYPE);

    checkEraseFact->setChecked(s.ERASE_FACT);
    checkEraseCalib->setChecked(s.ERASE_CALIB);
    checkEraseUsr->setChecked(s.ERASE_USER);
    checkEraseAll->setChecked(s.ERASE_ALL);
    groupBox->setEnabled(s.ISERASECANCFG);
}

void QSetupDialog::setUpWriteSnTab()
{
    const DownloadSettings &s = m_ctx.settings;

    struct SnWidgets {
        QGroupBox *group;
        QRadioButton *fromFile;
        QRadioButton *custom;
        QLineEdit *path;
        QLineEdit *initial;
        QLineEdit *mask;
        QLineEdit *limited;
    };
    struct SnSettings {
        bool use;
        int sourceType;
        const QString &fromExcel;
        const QString &initial;
        const QString &mask;
        int maxNum;
        int length;
    };
    const auto setUp = [](const SnWidgets &w, const SnSettings &v) {
        // Checking a radio button enables its own fields through the form's connections.
        if (v.sourceType == kSourceFromFile) {
            w.fromFile->setChecked(true);
            w.initial->setEnabled(false);
            w.mask->setEnabled(false);
        } else if (v.sourceType == kSourceCustom) {
            w.custom->setChecked(true);
            w.path->setEnabled(false);
        }
        w.path->setText(v.fromExcel);
        // A missing length would make the fields refuse every character.
        if (v.length > 0) {
            w.initial->setMaxLength(v.length);
            w.mask->setMaxLength(v.length);
        }
        w.initial->setText(v.initial);
        w.mask->setText(v.mask);
        w.limited->setText(QString::number(v.maxNum));
        w.group->setChecked(v.use);
    };

    setUp({groupBoxMBSN, radioButtonMBExcel, radioButtonMBCustom, lineEditMBPath, lineEditMBInit,
           lineEditMBMask, lineEditMBLimited},
          {s.USEMBSN, s.MBSNSOURCE_SOURCE_TYPE, s.MBSNSOURCE_FROM_EXCEL, s.MBSNSOURCE_INIT_NUM,
           s.MBSNSOURCE_MASK_NUM, s.MBSNSOURCE_MAX_NUM, s.BSNLEN});
    connect(pushButtonMBBrowse, &QPushButton::clicked, this, &QSetupDialog::browseMBSNPath);

    setUp({groupBoxPSN, radioButtonPExcel, radioButtonPCustom, lineEditPPath, lineEditPInit,
           lineEditPMask, lineEditPLimited},
          {s.USEPSN, s.PSNSOURCE_SOURCE_TYPE, s.PSNSOURCE_FROM_EXCEL, s.PSNSOURCE_INIT_NUM,
           s.PSNSOURCE_MASK_NUM, s.PSNSOURCE_MAX_NUM, s.PSNLEN});
    connect(pushButtonPBrowse, &QPushButton::clicked, this, &QSetupDialog::browsePSNPath);

    lineEditLedgerUri->setText(s.SNLEDGER_URI);
    lineEditLedgerStation->setText(s.SNLEDGER_STATION);
}

void QSetupDialog::selectFlashType(const QString &name)
{
    comboFlashType->setCurrentIndex(comboFlashType->findText(name));
}

void QSetupDialog::showUpdateCfpGroup(bool shown)
{
    groupBoxUCfp->setEnabled(shown && checkUpdate->isChecked() && m_ctx.settings.ISCFGCANCFG);
    groupBoxUCfp->setVisible(shown);
}

// Unchecking audio or RF can no longer mean "all"; GPADC only goes with all parts, and
// "all" ticks every part.
void QSetupDialog::calibPartClicked(const CalibPartBoxes &boxes, const QCheckBox *clicked,
                                    bool checked)
{
    if (clicked == boxes.all) {
        if (checked) {
            boxes.audio->setChecked(true);
            boxes.rf->setChecked(true);
        }
        boxes.gpadc->setChecked(checked);
    } else if (!checked) {
        boxes.all->setChecked(false);
        if (clicked != boxes.gpadc)
            boxes.gpadc->setChecked(false);
    }
}

void QSetupDialog::updateChkFunc(int state)
{
    // The choice reaches the settings only with OK: a cancelled dialog must leave the job
    // and its update file as they were loaded.
    const bool on = state == Qt::Checked;
    pushUpdPath->setEnabled(on);
    groupBoxUCfp->setEnabled(on && m_ctx.settings.ISCFGCANCFG);
}

QString QSetupDialog::chooseFile(const QString &startDir, const QString &filter)
{
    return QFileDialog::getOpenFileName(this, QString(), startDir, filter);
}

QString QSetupDialog::browse(const QString &current, const QString &filter)
{
    QString startDir = m_ctx.appDir;
    if (!current.isEmpty() && current != kUndefinedPath) {
        qsizetype separator = current.lastIndexOf(u'/');
        if (separator < 0)
            separator = current.lastIndexOf(u'\\');
        // A bare file name lies in the working directory, which is the application directory.
        if (separator >= 0)
            startDir = current.left(separator);
    }
    return chooseFile(startDir, filter);
}

void QSetupDialog::browseLodPath(bool)
{
    QString file = browse(lineLodPath->text(), tr("Cfp files (*.cfp);;Lod files (*.lod)"));
    if (file.isEmpty())
        return;
    file = throughLocalEncoding(file);
    lineLodPath->setText(file);

    const DownloadSettings &s = m_ctx.settings;
    m_programChosen = true;
    if (SetupValidation::isLodPath(file)) {
        checkUpdate->setEnabled(true);
        lineUpdPath->setEnabled(true);
        pushUpdPath->setEnabled(checkUpdate->isChecked());
        groupBoxUCfp->setEnabled(checkUpdate->isChecked() && s.ISCFGCANCFG);
        // The header names the flash layout. The live layout and the installation's erase
        // images stay as they are until OK: a cancelled dialog must not leave one file's
        // layout under another file's firmware.
        if (!m_headerScratch) {
            m_headerScratch = std::make_unique<DownloadSettings>();
            m_eraseScratch = std::make_unique<QTemporaryDir>();
        }
        if (m_eraseScratch->isValid()
            && readLodHeader(*m_headerScratch, m_ctx.flashList, m_reporter,
                             m_eraseScratch->path(), file)) {
            m_manualFlash = false;
            groupBox_3->setEnabled(false);
            selectFlashType(m_headerScratch->FLASH_TYPE);
        } else {
            m_reporter.report(MessageKind::Warning, tr("Warning"),
                              tr("Failed to get flash info from lod file,you must set the flash "
                                 "parameters manual!"));
            m_manualFlash = true;
            groupBox_3->setEnabled(true);
        }
        // The field, not the setting: it holds an accessional file chosen in this dialog.
        groupBoxUCfp->setVisible(SetupValidation::isCfpPath(lineUpdPath->text()));
    } else {
        checkUpdate->setEnabled(false);
        lineUpdPath->setEnabled(false);
        pushUpdPath->setEnabled(false);
        showUpdateCfpGroup(false);
    }

    if (SetupValidation::isCfpPath(file)) {
        groupBoxCfp->setEnabled(s.ISCFGCANCFG);
        groupBoxCfp->setVisible(true);
        // A calibration file carries no flash layout.
        m_manualFlash = true;
        groupBox_3->setEnabled(true);
    } else {
        groupBoxCfp->setEnabled(false);
        groupBoxCfp->setVisible(false);
    }
}

void QSetupDialog::browseUpdPath(bool)
{
    QString file = browse(lineUpdPath->text(), tr("Lod files (*.lod);;Cfp files (*.cfp)"));
    if (file.isEmpty())
        return;
    file = throughLocalEncoding(file);
    lineUpdPath->setText(file);
    showUpdateCfpGroup(SetupValidation::isCfpPath(file));
}

void QSetupDialog::browseMBSNPath(bool)
{
    const QString file = browse(lineEditMBPath->text(), tr("Excel files (*.xls)"));
    if (!file.isEmpty())
        lineEditMBPath->setText(file);
}

void QSetupDialog::browsePSNPath(bool)
{
    const QString file = browse(lineEditPPath->text(), tr("Excel files (*.xls)"));
    if (!file.isEmpty())
        lineEditPPath->setText(file);
}

void QSetupDialog::slotHst(bool on)
{
    radioUSB->setChecked(!on);
    tableHWidget->setVisible(on);
    tableUWidget->setVisible(!on);
}

void QSetupDialog::slotUsb(bool on)
{
    radioHst->setChecked(!on);
    tableUWidget->setVisible(on);
    tableHWidget->setVisible(!on);
}

// Every check runs before anything is stored, so an OK that fails leaves the settings as
// they were and Cancel after it really cancels.
void QSetupDialog::accept()
{
    if (!checkPorts() || !checkFiles() || !checkFlags())
        return;
    if (groupBoxMBSN->isChecked() && !checkSerialNumbers(true))
        return;
    if (groupBoxPSN->isChecked() && !checkSerialNumbers(false))
        return;
    if (!checkFlash() || !checkDownload() || !checkLedger())
        return;

    applyFlash();
    applyDownload();
    applyPorts();
    applyFlags();
    applySerialNumbers();
    QDialog::accept();
}

void QSetupDialog::fail(MessageKind kind, const QString &title, const QString &text, int page,
                        QWidget *focus)
{
    m_reporter.report(kind, title, text);
    if (page >= 0)
        tabSetup->setCurrentIndex(page);
    if (focus)
        focus->setFocus();
}

bool QSetupDialog::checkPorts()
{
    QList<CheckedPort> rows;
    for (int row = 0; row < tableHWidget->rowCount(); ++row) {
        rows.append({tableHWidget->item(row, UsedColumn)->checkState() == Qt::Checked,
                     tableHWidget->item(row, ComColumn)->text()});
    }
    const int repeated = SetupValidation::findRepeatedPort(rows);
    if (repeated < 0)
        return true;
    fail(MessageKind::Warning, tr("Warning"), tr("Serial Port can not repeat."), PortPage,
         tableHWidget);
    tableHWidget->setCurrentCell(repeated, ComColumn);
    return false;
}

bool QSetupDialog::checkFiles()
{
    if (lineLodPath->text().isEmpty()) {
        fail(MessageKind::Warning, tr("Warning"), tr("Program file can not be empty."),
             DownloadPage, pushLodPath);
        return false;
    }
    if (checkUpdate->isChecked() && lineUpdPath->text().isEmpty()) {
        fail(MessageKind::Warning, tr("Warning"), tr("Accessional file can not be empty."),
             DownloadPage, pushUpdPath);
        return false;
    }
    return true;
}

bool QSetupDialog::checkFlags()
{
    const struct {
        QCheckBox *box;
        QComboBox *combo;
        QString message;
    } flags[] = {
        {checkBoxPreWorkSite, comboBoxPreBit, tr("Check last worksite flag can not be empty.")},
        {checkBoxCurWorkSite, comboBoxSetBit, tr("Set current worksite flag can not be empty.")},
        {checkBoxSetFlag, comboBoxSetFun, tr("Set check flag can not be empty.")},
    };
    for (const auto &flag : flags) {
        if (flag.box->isChecked() && flag.combo->currentText().isEmpty()) {
            fail(MessageKind::Warning, tr("Warning"), flag.message, SetFlagPage, flag.combo);
            return false;
        }
    }
    return true;
}

bool QSetupDialog::checkSerialNumbers(bool mbsn)
{
    QLineEdit *limited = mbsn ? lineEditMBLimited : lineEditPLimited;
    QLineEdit *initial = mbsn ? lineEditMBInit : lineEditPInit;
    QLineEdit *mask = mbsn ? lineEditMBMask : lineEditPMask;
    const SerialNumberFields fields{
        limited->text(),
        (mbsn ? radioButtonMBCustom : radioButtonPCustom)->isChecked(),
        initial->text(),
        mask->text(),
    };
    const SetupValidation::Result result = SetupValidation::checkSerialNumber(
        mbsn ? SerialKind::Mbsn : SerialKind::Psn, fields, m_ctx.settings);
    if (result.passed())
        return true;

    QWidget *focus = limited;
    if (result.field == SetupValidation::Field::Initial)
        focus = initial;
    else if (result.field == SetupValidation::Field::Mask)
        focus = mask;
    fail(MessageKind::Critical, tr("Warning"), result.message, WriteSnPage, focus);
    return false;
}

bool QSetupDialog::checkFlash()
{
    if (!m_manualFlash)
        return true;
    const QString name = comboFlashType->currentText();
    if (findFlashDescriptor(m_ctx.flashList, name))
        return true;
    // An unknown name changes nothing in setFlashType, which reports it in its own words.
    setFlashType(m_ctx.settings, m_ctx.flashList, m_reporter, name);
    return false;
}

bool QSetupDialog::checkDownload()
{
    const auto error = [this](const QString &text) {
        fail(MessageKind::Critical, tr("Error"), text, -1, nullptr);
        return false;
    };
    const QString programFile = lineLodPath->text();
    const QString updateFile = lineUpdPath->text();
    const bool update = checkUpdate->isChecked();

    if (programFile.isEmpty())
        return error(tr("Lod file must not be empty!"));
    if (!QFileInfo(programFile).isFile())
        return error(tr("[%1] is not exist!").arg(programFile));
    if (update) {
        if (updateFile.isEmpty())
            return error(tr("Update file must not be empty!"));
        if (!QFileInfo(updateFile).isFile())
            return error(tr("[%1] is not exist!").arg(updateFile));
    }

    const auto anyChecked = [](std::initializer_list<QCheckBox *> boxes) {
        return std::any_of(boxes.begin(), boxes.end(), [](QCheckBox *b) { return b->isChecked(); });
    };
    const QString noContent = tr("You must select at least on content to be updated!");
    if (SetupValidation::isCfpPath(programFile)) {
        if (!anyChecked({chkAudio, chkRF, chkGPADC, chkAll}))
            return error(noContent);
    } else if (update && SetupValidation::isCfpPath(updateFile)
               && !anyChecked({chkAudio2, chkRF2, chkGPADC2, chkAll2})) {
        return error(noContent);
    }

    // The panel is chosen only inside a ticked LCD group; unticked, no LCD ID is written.
    if (m_ctx.settings.ISLCDCANCFG && groupBoxLCD->isChecked()
        && comboBoxLCDType->currentIndex() < 0)
        return error(tr("You must select a LCD ID!"));
    return true;
}

void QSetupDialog::applyFlash()
{
    DownloadSettings &s = m_ctx.settings;
    s.ERASE_USER = checkEraseUsr->isChecked();
    s.ERASE_FACT = checkEraseFact->isChecked();
    s.ERASE_CALIB = checkEraseCalib->isChecked();
    s.ERASE_ALL = checkEraseAll->isChecked();
    // The layout in force is the one of the program file being saved: its header read again,
    // now into the settings and the installation's erase images.
    if (m_programChosen && SetupValidation::isLodPath(lineLodPath->text()))
        m_manualFlash = !readLodHeader(s, m_ctx.flashList, m_reporter, m_ctx.appDir,
                                       lineLodPath->text());
    m_ctx.manualFlashParameters = m_manualFlash;
    if (m_manualFlash) {
        s.FLASH_TYPE = comboFlashType->currentText();
        // checkFlash() has found the name in the flash list, so this succeeds.
        setFlashType(s, m_ctx.flashList, m_reporter, s.FLASH_TYPE);
    }
}

void QSetupDialog::applyDownload()
{
    DownloadSettings &s = m_ctx.settings;
    s.DOWNLOAD_FILE = lineLodPath->text();
    s.UPDATE_FILE = lineUpdPath->text();
    s.ISUPDATE = checkUpdate->isChecked();
    s.SELLCD = groupBoxLCD->isChecked();
    // A combo box showing no item was never chosen from; the stored identity stays.
    if (s.ISLCDCANCFG && comboBoxLCDType->currentIndex() >= 0)
        s.LCDID = comboBoxLCDType->currentData().toString();
    s.CFP_AUDIO = chkAudio->isChecked();
    s.CFP_RF = chkRF->isChecked();
    s.CFP_GPADC = chkGPADC->isChecked();
    s.CFP_ALL = chkAll->isChecked();
    s.UPD_CFP_AUDIO = chkAudio2->isChecked();
    s.UPD_CFP_RF = chkRF2->isChecked();
    s.UPD_CFP_GPADC = chkGPADC2->isChecked();
    s.UPD_CFP_ALL = chkAll2->isChecked();
}

void QSetupDialog::setupLockClicked(bool checked)
{
    if (m_ctx.passwordGiven)
        return;
    // The box stays as it was until the password is given.
    checkSetupLock->setChecked(!checked);
    auto *ask = new QInputDialog(this);
    ask->setObjectName(QStringLiteral("setupLockPassword"));
    ask->setWindowTitle(tr("Setup"));
    ask->setLabelText(tr("Operator password:"));
    ask->setTextEchoMode(QLineEdit::Password);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QInputDialog::textValueSelected, this, [this, checked](const QString &password) {
        if (!passwordMatches(m_ctx.settings.PASSWORD, password)) {
            m_reporter.report(MessageKind::Critical, tr("Warning"), tr("The password is not correct!"));
            return;
        }
        m_ctx.passwordGiven = true;
        checkSetupLock->setChecked(checked);
    });
    ask->open();
}

void QSetupDialog::applyPorts()
{
    DownloadSettings &s = m_ctx.settings;
    for (int row = 0; row < kPortCount; ++row) {
        PortEntry &entry = s.PORT_LIST[row];
        entry.used = tableHWidget->item(row, UsedColumn)->checkState() == Qt::Checked;
        entry.com = tableHWidget->item(row, ComColumn)->text();
        entry.baud = tableHWidget->item(row, BaudColumn)->text();
    }
    s.USE_USB = radioUSB->isChecked();
    s.SETUPLOCK = checkSetupLock->isChecked();
}

void QSetupDialog::applyFlags()
{
    DownloadSettings &s = m_ctx.settings;
    s.ISGET = checkBoxPreWorkSite->isChecked();
    s.ISSET = checkBoxCurWorkSite->isChecked();
    s.ISFUN = checkBoxSetFlag->isChecked();
    // A combo box showing no item was never chosen from; its stored value stays.
    if (comboBoxPreBit->currentIndex() >= 0)
        s.PREBIT_FLAG = comboBoxPreBit->currentData().toString();
    if (comboBoxSetBit->currentIndex() >= 0)
        s.SETBIT_FLAG = comboBoxSetBit->currentData().toString();
    if (comboBoxSetFun->currentIndex() >= 0)
        s.SETFUN_FLAG = QString::number(comboBoxSetFun->currentIndex());
    s.ISRFCHK = checkBoxCalibration->isChecked();
}

// The settings file must never hold a database password, nor an address the ledger cannot use.
bool QSetupDialog::checkLedger()
{
    const QString uri = lineEditLedgerUri->text().trimmed();
    LedgerAddress address;
    const QString refusal = uri.isEmpty() ? QString() : PostgresLedger::parseAddress(uri, address);
    if (refusal.isEmpty())
        return true;
    m_reporter.report(MessageKind::Critical, tr("Error"), refusal);
    lineEditLedgerUri->setFocus();
    return false;
}

void QSetupDialog::applySerialNumbers()
{
    DownloadSettings &s = m_ctx.settings;
    const auto sourceType = [](const QRadioButton *custom, const QRadioButton *fromFile,
                               int current) {
        if (custom->isChecked())
            return kSourceCustom;
        if (fromFile->isChecked())
            return kSourceFromFile;
        return current;
    };

    s.USEMBSN = groupBoxMBSN->isChecked();
    s.MBSNSOURCE_SOURCE_TYPE =
        sourceType(radioButtonMBCustom, radioButtonMBExcel, s.MBSNSOURCE_SOURCE_TYPE);
    s.MBSNSOURCE_FROM_EXCEL = lineEditMBPath->text();
    s.MBSNSOURCE_INIT_NUM = lineEditMBInit->text();
    s.MBSNSOURCE_MASK_NUM = lineEditMBMask->text();
    s.MBSNSOURCE_MAX_NUM = lineEditMBLimited->text().toInt();

    s.USEPSN = groupBoxPSN->isChecked();
    s.PSNSOURCE_SOURCE_TYPE =
        sourceType(radioButtonPCustom, radioButtonPExcel, s.PSNSOURCE_SOURCE_TYPE);
    s.PSNSOURCE_FROM_EXCEL = lineEditPPath->text();
    s.PSNSOURCE_INIT_NUM = lineEditPInit->text();
    s.PSNSOURCE_MASK_NUM = lineEditPMask->text();
    s.PSNSOURCE_MAX_NUM = lineEditPLimited->text().toInt();
    s.SNLEDGER_URI = lineEditLedgerUri->text().trimmed();
    s.SNLEDGER_STATION = lineEditLedgerStation->text().trimmed();

    // Lengths that do not fit are worth a warning but do not stop the acceptance.
    if (s.USEMBSN
        && (s.BSNLEN != s.MBSNSOURCE_INIT_NUM.size() || s.BSNLEN != s.MBSNSOURCE_MASK_NUM.size())) {
        m_reporter.report(MessageKind::Critical, tr("Warning"),
                          tr("The length of Init or Mask code of MBSN error!"));
    }
    if (s.USEPSN
        && (s.PSNLEN != s.PSNSOURCE_INIT_NUM.size() || s.PSNLEN != s.PSNSOURCE_MASK_NUM.size())) {
        m_reporter.report(MessageKind::Critical, tr("Warning"),
                          tr("The length of Init or Mask code of PSN error!"));
    }
}
