// The one window of the tool: a row of status widgets per port (serial or USB table,
// after the mode), the job's start and stop controls, setup, password, manual and About.
// The download threads and everything they use live in the DownloadStation; the window
// binds each thread to its row and drives the station from the operator's actions.
#pragma once

#include "app/DownloadStation.h"
#include "download/ProductionCounters.h"
#include "ui_MainWindow.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QThread>
#include <array>
#include <functional>
#include <memory>

class ManualViewer;
class QCheckBox;
class QColorDrawView;
class QColorLineEdit;
class QColorProgressBar;
class QDownloadTimeLCD;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProcess;
class QProgressDialog;
class QSpinBox;
class QTimer;

class MainWindow : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT
public:
    // `languageChinese`: the tool's own catalogue was installed at start-up.
    MainWindow(DownloadStation &station, bool languageChinese, QWidget *parent = nullptr);
    ~MainWindow() override;

    void bindThreads();
    void loadJob();

    // Row widgets, for the tests.
    QColorProgressBar *serialProgressBar(int row) const { return m_serialRows[row].progressBar; }
    QColorLineEdit *serialStatus(int row) const { return m_serialRows[row].status; }
    QDownloadTimeLCD *serialTimeLcd(int row) const { return m_serialRows[row].timeLcd; }
    QColorDrawView *serialLamp(int row) const { return m_serialRows[row].lamp; }
    QCheckBox *serialPortCheck(int row) const { return m_serialRows[row].portCheck; }
    // True when the row is shown as the one the context menu acts on.
    bool serialRowShownSelected(int row) const;
    QColorDrawView *usbLamp(int row) const { return m_usbRows[row].lamp; }
    QColorLineEdit *usbStatus(int row) const { return m_usbRows[row].status; }
    // The row's name as shown (the serial port, or the USB device with its board's socket)
    // and its "Last result" cell.
    QString rowName(bool usb, int row) const;
    QTableWidgetItem *resultCell(bool usb, int row) const;
    QAction *rowStartAction() const { return m_actionStart; }
    QAction *rowStopAction() const { return m_actionStop; }
    // What a row's thread reports besides its widgets: the start of its work loop on a
    // port (clears the last result; a USB row's name takes the board's socket) and the last
    // result, kept until the row starts again. Public for the manual's sample rows.
    void showPortStarted(bool usb, int row, const QString &port);
    void showResult(bool usb, int row, int code, const QString &text);
    // Rows of either table whose board is being programmed now.
    int boardsBeingProgrammed() const;
    int selectedRow() const { return m_selectedRow; }
    // The "Pass / Fail" cell of a row in the serial or the USB table, and the station
    // totals of the status bar.
    QTableWidgetItem *counterCell(bool usb, int row) const;
    QString stationTotalsText() const;
    const ProductionCounters &counters() const { return m_counters; }
    QProgressDialog *loadProgressDialog() const { return m_progressDialog; }
    // Work runs aside (the setup's job and pools, a wait for stopped ports): the actions
    // that change the settings or start ports are disabled meanwhile.
    bool isBusy() const { return m_aside != nullptr || m_waitingForThreads; }
    bool isClosing() const { return m_closing; }
    QSpinBox *spinBox = nullptr;

public slots:
    void startAll();
    void stopAll();
    void quitWindow();
    void setUp();
    void usrManage();
    void showToolbar();
    void showStatusbar();
    void about();
    // Opens the user manual: the viewer beside the tool on Windows where there is one,
    // otherwise a window of the tool's own.
    void helpTopic();
    void updPortChk(int state);
    void loadSteps();
    void slotStart();
    void slotStop();
    void slotCellPressed(int row, int column);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The widgets a download thread reports to, in four adjacent columns of either table.
    struct StatusWidgets {
        QColorProgressBar *progressBar = nullptr;
        QColorLineEdit *status = nullptr;
        QDownloadTimeLCD *timeLcd = nullptr;
        QColorDrawView *lamp = nullptr;
    };
    struct SerialRow : StatusWidgets {
        QCheckBox *portCheck = nullptr;
        QLineEdit *portName = nullptr;
    };
    struct UsbRow : StatusWidgets {
        QLineEdit *deviceLabel = nullptr;
    };

    // Progress bar, status cell, time display and lamp from `firstColumn` on.
    void placeStatusWidgets(QTableWidget *table, int row, int firstColumn,
                            StatusWidgets &widgets);
    void buildSerialTable();
    void buildUsbTable();
    void showTableOfMode();
    void relayout();
    void refreshSerialRows();
    // The row the serial table's "Start" and "Stop" act on, shown selected; -1 for none.
    void selectRow(int row);
    // With the setup lock on: asks for the operator password, then enters setup.
    void askSetupPassword();
    // Opens setup once stopped ports' threads have ended.
    void enterSetup();
    // Opens the setup dialog and, when it is accepted, applies it.
    void openSetup();
    // Polled while stopped ports' threads wind down before setup opens.
    void checkStoppedThreads();
    // Runs `work` on a thread of its own, the window busy meanwhile; `then` runs on the
    // GUI thread once it has ended.
    void runAside(const QString &busyText, std::function<void()> work, std::function<void()> then);
    // Disables (busy) or restores the actions that must not run meanwhile.
    void showBusy(const QString &text);
    void showIdle();
    // Runs `start` at once, or after asking a refused ledger again aside.
    void afterLedgerAsked(const std::function<void(DownloadStation::LedgerRetry)> &start);
    void beginClosing();
    // Asks whether to stop the boards being programmed and quit; the window stays usable.
    void askBeforeQuitting(int boards);
    // Enables each action that can run now and gives each other the reason in its tips.
    void updateActions();
    void updateRowActions();
    // Why Setup or the selected row's Start cannot run now; empty when it can.
    QString setupRefusal() const;
    QString rowStartRefusal(int row) const;

    // Polled while the window closes.
    void checkClosing();
    void stopLoadAnimation();
    // Counts a device attempt and shows the new counts.
    void countRecord(const ProductionRecord &record);
    void resetCounters();
    void showCounters(int row);
    void showStationTotals();
    QLineEdit *makeRowLabel(const QString &text);
    QColorLineEdit *makeStatusCell();
    QDownloadTimeLCD *makeTimeLcd();
    QColorDrawView *makeLamp();

    DownloadStation &m_station;
    const bool m_languageChinese;
    std::array<SerialRow, kPortCount> m_serialRows;
    std::array<UsbRow, kPortCount> m_usbRows;
    QProgressDialog *m_progressDialog = nullptr;
    QTimer *m_loadTimer = nullptr;
    int m_loadCounter = 0;
    int m_selectedRow = -1;
    QAction *m_actionStart = nullptr;
    QAction *m_actionStop = nullptr;
    QAction *m_spinBoxAction = nullptr;
    QPointer<QProcess> m_manualViewer;
    QPointer<ManualViewer> m_manualWindow;
    bool m_closing = false;
    // The window may really close: the close has ended, or its limit ran out.
    bool m_closeDone = false;
    QTimer *m_closePoll = nullptr;
    QElapsedTimer m_closeElapsed;
    std::unique_ptr<QThread> m_historyWriter;
    QTimer *m_stoppedThreadsPoll = nullptr;
    QDeadlineTimer m_stoppedThreadsDeadline;
    bool m_waitingForThreads = false;
    // The start-up reading of the pools runs, or has ended.
    bool m_readingPools = false;
    bool m_poolsRead = false;
    // The setup dialog is open: a second Setup (a queued click) opens no other.
    bool m_setupOpen = false;
    std::unique_ptr<QThread> m_aside;
    ProductionCounters m_counters;
    QLabel *m_stationTotals = nullptr;
    // What the window is busy with (see showBusy); empty when idle.
    QString m_busyText;
    // The last status code each row reported, serial rows then USB rows.
    std::array<std::array<int, kPortCount>, 2> m_rowCodes{};
    QPointer<QMessageBox> m_quitQuestion;
    QPointer<QDialog> m_setupPassword;
    // The operator password was given for the setup about to open.
    bool m_setupPasswordGiven = false;
    bool m_sessionEnding = false;
};
