// The one window of the tool: a row of status widgets per port (serial or USB table,
// after the mode), the job's start and stop controls, setup, password, manual and About.
// The download threads and everything they use live in the DownloadStation; the window
// binds each thread to its row and drives the station from the operator's actions.
#pragma once

#include "app/DownloadStation.h"
#include "download/ProductionCounters.h"
#include "ui_MainWindow.h"

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>

class QCheckBox;
class QColorDrawView;
class QColorLineEdit;
class QColorProgressBar;
class QDownloadTimeLCD;
class QLabel;
class QLineEdit;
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
    int selectedRow() const { return m_selectedRow; }
    // The "Pass / Fail" cell of a row in the serial or the USB table, and the station
    // totals of the status bar.
    QTableWidgetItem *counterCell(bool usb, int row) const;
    QString stationTotalsText() const;
    const ProductionCounters &counters() const { return m_counters; }
    QProgressDialog *loadProgressDialog() const { return m_progressDialog; }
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
    // Lets stopped ports' threads wind down before the settings and the job change under
    // them. False when some thread still works.
    bool waitForStoppedThreads();
    // Runs `work` on a thread of its own; meanwhile the window keeps painting and taking
    // the rows' reports, but takes no input.
    void runAside(const std::function<void()> &work);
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
    bool m_closing = false;
    ProductionCounters m_counters;
    QLabel *m_stationTotals = nullptr;
};
