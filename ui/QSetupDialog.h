// The setup dialog: the operator edits the download settings here. The controls are filled
// from the settings when the dialog is built and written back only when OK passes every
// check, apart from "Accessional file", which changes at once. A newly chosen program file's
// header is read into the dialog's own scratch record (and folder, for the erase images it
// generates); the flash layout in force changes only on OK, from the file then saved.
#pragma once

#include "config/DownloadSettings.h"
#include "config/FlashDescriptor.h"
#include "config/Reporter.h"
#include "ui_SetupDialog.h"

#include <QDialog>
#include <QStringList>
#include <memory>

class QColorDelegate;
class QTemporaryDir;

// What the dialog reads and writes; all of it is owned by the main window.
struct SetupContext {
    DownloadSettings &settings;
    const FlashList &flashList;
    const LcdList &lcdList;
    // Set while the flash layout was not taken from the program file's header.
    bool &manualFlashParameters;
    QString appDir;
    // The operator password was given to open the dialog (the setup lock is on): the lock
    // may be changed without asking for it again.
    bool passwordGiven = false;
    // The boards the USB rows hold, by row, as the USB table shows them; a row beyond the
    // list holds none.
    QStringList usbDevices = {};
};

class QSetupDialog : public QDialog, public Ui_SetupDialog {
    Q_OBJECT

public:
    // `reporter` shows the dialog's messages; without one, message boxes parented to the
    // dialog are used.
    explicit QSetupDialog(SetupContext context, QWidget *parent = nullptr, int firstTab = 0,
                          Reporter *reporter = nullptr);
    ~QSetupDialog() override;

public slots:
    void updateChkFunc(int state);
    void browseLodPath(bool checked);
    void browseUpdPath(bool checked);
    void browseMBSNPath(bool checked);
    void browsePSNPath(bool checked);
    void slotHst(bool on);
    void slotUsb(bool on);
    void accept() override;

private slots:
    // The setup lock changes only after the operator password.
    void setupLockClicked(bool checked);

protected:
    // Asks the operator for one existing file; an empty result means cancelled.
    virtual QString chooseFile(const QString &startDir, const QString &filter);

private:
    // The calibration part boxes of the program file or of the update file.
    struct CalibPartBoxes {
        QCheckBox *audio;
        QCheckBox *rf;
        QCheckBox *gpadc;
        QCheckBox *all;
    };
    // Keeps a group consistent after the operator clicked one of its boxes.
    static void calibPartClicked(const CalibPartBoxes &boxes, const QCheckBox *clicked,
                                 bool checked);

    void setUpPortTab();
    void setUpDownloadTab();
    void setUpSetFlagTab();
    void setUpFlashTab();
    void setUpWriteSnTab();

    QString browse(const QString &current, const QString &filter);
    void showUpdateCfpGroup(bool shown);
    void selectFlashType(const QString &name);

    bool checkPorts();
    bool checkFiles();
    bool checkFlags();
    bool checkSerialNumbers(bool mbsn);
    bool checkFlash();
    bool checkDownload();
    bool checkLedger();
    void applyFlash();
    void applyDownload();
    void applyPorts();
    void applyFlags();
    void applySerialNumbers();

    void fail(MessageKind kind, const QString &title, const QString &text, int page,
              QWidget *focus);

    SetupContext m_ctx;
    std::unique_ptr<Reporter> m_ownReporter;
    Reporter &m_reporter;
    QColorDelegate *m_delegate;
    // The manual flash parameters flag as the chosen program file makes it; stored on OK.
    bool m_manualFlash;
    // A program file was chosen in this dialog: OK takes the layout from its header.
    bool m_programChosen = false;
    std::unique_ptr<DownloadSettings> m_headerScratch;
    std::unique_ptr<QTemporaryDir> m_eraseScratch;
};
