// The main window's tables, actions and dialogs.
#include "app/MainWindow.h"

#include "app/ManualViewer.h"
#include "app/ShippedViewer.h"
#include "config/PasswordHash.h"
#include "ui/QColorDrawView.h"
#include "ui/QColorLineEdit.h"
#include "ui/QColorProgressBar.h"
#include "ui/QDownloadTimeLCD.h"
#include "ui/QPasswordDlg.h"
#include "ui/QSetupDialog.h"
#include "ui/StatusColors.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

constexpr int kInitialWidth = 813;
constexpr int kInitialHeight = 538;
constexpr int kSpinBoxMaxSeconds = 10;
constexpr int kLoadAnimationMs = 100;
constexpr int kProgressMax = 100;
// Rows share the table's height with the header: h / 17 for each of the 16 rows.
constexpr int kRowShares = kPortCount + 1;
// Space around a lamp inside its cell.
constexpr int kLampMargin = 6;
// How long Setup waits for stopped ports' threads to end (a link close, a failure pause
// cut short) before it gives up, and how often it looks.
constexpr int kStoppedThreadsWaitMs = 5000;
constexpr int kStoppedThreadsPollMs = 20;
// A closing window is gone within this long whatever the threads or the ledger do (a
// person waits 2.5 s at most); it looks this often whether everything has ended.
constexpr int kCloseLimitMs = 2000;
constexpr int kClosePollMs = 20;

// The "Last result" and "Pass / Fail" columns at the right of both tables. The result
// column takes its width from the progress bar, which keeps plenty, and the counters' from
// the status column, which gets what the others leave.
constexpr int kResultWidth = 200;
constexpr int kCounterWidth = 80;
constexpr int kProgressWidth = 500 - kResultWidth;
const int kSerialWidths[] = {100, 100, kProgressWidth, 200, 70, 50, kResultWidth, kCounterWidth};
const int kUsbWidths[] = {150, kProgressWidth, 250, 200, 120, kResultWidth, kCounterWidth};
// Fixed columns beside the status column when the table is re-laid.
constexpr int kSerialFixedWidth = 860 + kCounterWidth;
constexpr int kUsbFixedWidth = 810 + kCounterWidth;
// Room between the status bar's figures and the window's edge.
constexpr int kStatusBarEdgeMargin = 12;

enum SerialColumn { SerialPortColumn, SerialNameColumn, SerialProgressColumn, SerialStatusColumn,
                    SerialTimeColumn, SerialLampColumn, SerialResultColumn, SerialCounterColumn,
                    SerialColumnCount };
enum UsbColumn { UsbDeviceColumn, UsbProgressColumn, UsbStatusColumn, UsbTimeColumn, UsbLampColumn,
                 UsbResultColumn, UsbCounterColumn, UsbColumnCount };

void whiteDisabledBase(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
    // A row's name is read from a metre away: full contrast, though the field takes no input.
    palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
    widget->setPalette(palette);
    widget->setContextMenuPolicy(Qt::NoContextMenu);
    widget->setFocusPolicy(Qt::StrongFocus);
}

} // namespace

MainWindow::MainWindow(DownloadStation &station, bool languageChinese, QWidget *parent)
    : QMainWindow(parent)
    , m_station(station)
    , m_languageChinese(languageChinese)
{
    Q_INIT_RESOURCE(resources);
    setupUi(this);
    setWindowTitle(tr("Tarsel download tool v9.00.02"));
    resize(QSize(kInitialWidth, kInitialHeight).expandedTo(minimumSizeHint()));

    m_station.readSettingsAndLayout();

    spinBox = new QSpinBox(this);
    spinBox->setObjectName(QStringLiteral("spinBox"));
    spinBox->setRange(0, kSpinBoxMaxSeconds);
    m_spinBoxAction = toolBar->addWidget(spinBox);

    buildSerialTable();
    buildUsbTable();
    showTableOfMode();

    connect(actionStart_all, &QAction::triggered, this, &MainWindow::startAll);
    connect(actionStop_all, &QAction::triggered, this, &MainWindow::stopAll);
    connect(actionQuit, &QAction::triggered, this, &MainWindow::quitWindow);
    connect(actionSetup, &QAction::triggered, this, &MainWindow::setUp);
    connect(actionUser, &QAction::triggered, this, &MainWindow::usrManage);
    connect(actionToolBar, &QAction::triggered, this, &MainWindow::showToolbar);
    connect(actionStatusBar, &QAction::triggered, this, &MainWindow::showStatusbar);
    connect(actionAbout, &QAction::triggered, this, &MainWindow::about);
    connect(actionUser_manual, &QAction::triggered, this, &MainWindow::helpTopic);
    // A disabled entry says why in its tool tip, in the menus as on the tool bar.
    for (QMenu *menu : {menuOperations, menuManage, menuView, menuHelp})
        menu->setToolTipsVisible(true);
    // A system shutdown closes the window without asking: nobody is there to answer.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this] {
        m_sessionEnding = true;
        if (m_quitQuestion)
            m_quitQuestion->reject();
        beginClosing();
    });
    actionToolBar->setChecked(true);
    actionStatusBar->setChecked(true);

    m_loadTimer = new QTimer(this);
    m_progressDialog = new QProgressDialog(tr("Loading the lod file..."), tr("Cancel"), 0,
                                           kProgressMax, this);
    m_progressDialog->setCancelButton(nullptr);
    m_progressDialog->setWindowModality(Qt::WindowModal);
    m_progressDialog->setMinimumDuration(0);
    m_progressDialog->reset();
    m_progressDialog->hide();
    connect(m_loadTimer, &QTimer::timeout, this, &MainWindow::loadSteps);
    m_stoppedThreadsPoll = new QTimer(this);
    connect(m_stoppedThreadsPoll, &QTimer::timeout, this, &MainWindow::checkStoppedThreads);
    m_closePoll = new QTimer(this);
    connect(m_closePoll, &QTimer::timeout, this, &MainWindow::checkClosing);

    m_stationTotals = new QLabel(this);
    m_stationTotals->setObjectName(QStringLiteral("stationTotals"));
    m_stationTotals->setContentsMargins(0, 0, kStatusBarEdgeMargin, 0);
    statusbar->addPermanentWidget(m_stationTotals);
    resetCounters();
    updateActions();

    // The tables' own size is final only after the central layout ran; re-lay then too.
    tableHstWidget->installEventFilter(this);
    tableUsbWidget->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && (watched == tableHstWidget || watched == tableUsbWidget))
        relayout();
    // A right-click sends no cellClicked: the context menu acts on the row under the mouse,
    // taken here before the table opens its menu.
    if (event->type() == QEvent::ContextMenu && watched == tableHstWidget->viewport()) {
        selectRow(tableHstWidget->rowAt(static_cast<QContextMenuEvent *>(event)->pos().y()));
        if (!m_actionStart->isEnabled() && m_selectedRow >= 0)
            statusbar->showMessage(rowStartRefusal(m_selectedRow));
    }
    return QMainWindow::eventFilter(watched, event);
}

MainWindow::~MainWindow()
{
    // Threads must be gone before the rows their queued signals point at. After an
    // orderly close this returns at once; after a close that ran out of time the window
    // is already gone while it waits.
    if (m_aside)
        m_aside->wait();
    m_station.closeDown();
    if (m_historyWriter)
        m_historyWriter->wait();
}

QLineEdit *MainWindow::makeRowLabel(const QString &text)
{
    auto *label = new QLineEdit(text);
    label->setEnabled(false);
    whiteDisabledBase(label);
    return label;
}

QColorLineEdit *MainWindow::makeStatusCell()
{
    auto *status = new QColorLineEdit;
    status->setColors(0);
    status->setLineText(tr("Closed"));
    status->setEnabled(false);
    whiteDisabledBase(status);
    return status;
}

QDownloadTimeLCD *MainWindow::makeTimeLcd()
{
    auto *lcd = new QDownloadTimeLCD;
    // Flat: at a cell's size raised segments draw as faint outlines; flat ones are solid
    // digits in the text colour, readable from a metre.
    lcd->setSegmentStyle(QLCDNumber::Flat);
    lcd->showText(QDownloadTimeLCD::kZeroTime);
    return lcd;
}

QColorDrawView *MainWindow::makeLamp()
{
    auto *lamp = new QColorDrawView;
    lamp->setEclipse(0);
    lamp->setContextMenuPolicy(Qt::NoContextMenu);
    lamp->setFocusPolicy(Qt::StrongFocus);
    lamp->setEnabled(false);
    return lamp;
}

void MainWindow::placeStatusWidgets(QTableWidget *table, int row, int firstColumn,
                                    StatusWidgets &widgets)
{
    widgets.progressBar = new QColorProgressBar;
    widgets.progressBar->setAlignment(Qt::AlignHCenter);
    widgets.progressBar->setColors(0);
    table->setCellWidget(row, firstColumn, widgets.progressBar);
    widgets.status = makeStatusCell();
    table->setCellWidget(row, firstColumn + 1, widgets.status);
    widgets.timeLcd = makeTimeLcd();
    table->setCellWidget(row, firstColumn + 2, widgets.timeLcd);
    widgets.lamp = makeLamp();
    table->setCellWidget(row, firstColumn + 3, widgets.lamp);
}

void MainWindow::buildSerialTable()
{
    QTableWidget *table = tableHstWidget;
    table->clear();
    table->setColumnCount(SerialColumnCount);
    table->setRowCount(kPortCount);
    table->setHorizontalHeaderLabels({tr("Port number"), tr("Serial port"), tr("Progress (%)"),
                                      tr("Status"), tr("Times"), QString(), tr("Last result"),
                                      tr("Pass / Fail")});
    for (int column = 0; column < SerialColumnCount; ++column)
        table->setColumnWidth(column, kSerialWidths[column]);
    const DownloadSettings &settings = m_station.settings();
    for (int row = 0; row < kPortCount; ++row) {
        for (int column = 0; column < SerialLampColumn; ++column)
            table->setItem(row, column, new QTableWidgetItem);
        table->setItem(row, SerialResultColumn, new QTableWidgetItem);
        table->setItem(row, SerialCounterColumn, new QTableWidgetItem);
        SerialRow &r = m_serialRows[row];
        r.portCheck = new QCheckBox(tr("Port %1").arg(row + 1));
        r.portCheck->setChecked(settings.PORT_LIST[row].used);
        connect(r.portCheck, &QCheckBox::stateChanged, this, &MainWindow::updPortChk);
        table->setCellWidget(row, SerialPortColumn, r.portCheck);

        r.portName = makeRowLabel(settings.PORT_LIST[row].com);
        table->setCellWidget(row, SerialNameColumn, r.portName);

        placeStatusWidgets(table, row, SerialProgressColumn, r);
    }
    m_actionStart = new QAction(QIcon(QStringLiteral(":/new/prefix1/images/start.png")), tr("Start"), this);
    m_actionStop = new QAction(QIcon(QStringLiteral(":/new/prefix1/images/stop.png")), tr("Stop"), this);
    table->addAction(m_actionStart);
    table->addAction(m_actionStop);
    connect(m_actionStart, &QAction::triggered, this, &MainWindow::slotStart);
    connect(m_actionStop, &QAction::triggered, this, &MainWindow::slotStop);
    m_spinBoxAction->setVisible(false);
    connect(table, &QTableWidget::cellClicked, this, &MainWindow::slotCellPressed);
    table->viewport()->installEventFilter(this);
    selectRow(-1);
}

void MainWindow::buildUsbTable()
{
    QTableWidget *table = tableUsbWidget;
    table->clear();
    table->setColumnCount(UsbColumnCount);
    table->setRowCount(kPortCount);
    table->setHorizontalHeaderLabels({tr("Device number"), tr("Progress (%)"), tr("Status"),
                                      tr("Times"), QString(), tr("Last result"),
                                      tr("Pass / Fail")});
    for (int column = 0; column < UsbColumnCount; ++column)
        table->setColumnWidth(column, kUsbWidths[column]);
    for (int row = 0; row < kPortCount; ++row) {
        for (int column = 0; column < UsbLampColumn; ++column)
            table->setItem(row, column, new QTableWidgetItem);
        table->setItem(row, UsbResultColumn, new QTableWidgetItem);
        table->setItem(row, UsbCounterColumn, new QTableWidgetItem);
        UsbRow &r = m_usbRows[row];
        r.deviceLabel = makeRowLabel(tr("Device %1").arg(row + 1));
        table->setCellWidget(row, UsbDeviceColumn, r.deviceLabel);
        placeStatusWidgets(table, row, UsbProgressColumn, r);
    }
    m_spinBoxAction->setVisible(true);
    connect(table, &QTableWidget::cellClicked, this, &MainWindow::slotCellPressed);
}

void MainWindow::showTableOfMode()
{
    const bool usb = m_station.settings().USE_USB;
    tableUsbWidget->setVisible(usb);
    tableHstWidget->setVisible(!usb);
    updateActions();
}

void MainWindow::bindThreads()
{
    for (int row = 0; row < kPortCount; ++row) {
        const SerialRow &r = m_serialRows[row];
        m_station.serialThread(row).setup(row, r.progressBar, r.status, r.timeLcd, r.lamp);
        const UsbRow &u = m_usbRows[row];
        m_station.usbThread(row).setup(row, u.progressBar, u.status, u.timeLcd, u.lamp);
        connect(&m_station.serialThread(row), &QDownloadWorker::deviceRecorded, this,
                &MainWindow::countRecord, Qt::UniqueConnection);
        connect(&m_station.usbThread(row), &QDownloadWorker::deviceRecorded, this,
                &MainWindow::countRecord, Qt::UniqueConnection);
        for (const bool usb : {false, true}) {
            QDownloadWorker *thread = usb ? static_cast<QDownloadWorker *>(&m_station.usbThread(row))
                                          : &m_station.serialThread(row);
            connect(thread, &QDownloadWorker::statusReported, this, [this, usb, row](int code) {
                m_rowCodes[usb][row] = code;
                updateActions();
            });
            connect(thread, &QDownloadWorker::portStarted, this,
                    [this, usb, row](const QString &port) { showPortStarted(usb, row, port); });
            connect(thread, &QDownloadWorker::resultReported, this,
                    [this, usb, row](int code, const QString &text) { showResult(usb, row, code, text); });
            connect(thread, &QDownloadWorker::workEnded, this, &MainWindow::updateActions);
        }
    }
}

QTableWidgetItem *MainWindow::resultCell(bool usb, int row) const
{
    return usb ? tableUsbWidget->item(row, UsbResultColumn)
               : tableHstWidget->item(row, SerialResultColumn);
}

QString MainWindow::rowName(bool usb, int row) const
{
    return usb ? m_usbRows[row].deviceLabel->text() : m_serialRows[row].portName->text();
}

void MainWindow::showPortStarted(bool usb, int row, const QString &port)
{
    // The row starts again: what the last run came to is gone with it.
    QTableWidgetItem *cell = resultCell(usb, row);
    cell->setText(QString());
    cell->setToolTip(QString());
    cell->setData(Qt::ForegroundRole, QVariant());
    cell->setData(Qt::BackgroundRole, QVariant());
    if (usb) {
        // The board's socket names it; the label keeps it after the run until the next.
        m_usbRows[row].deviceLabel->setText(tr("Device %1 (%2)").arg(row + 1).arg(port));
        m_usbRows[row].deviceLabel->setToolTip(port);
    }
}

void MainWindow::showResult(bool usb, int row, int code, const QString &text)
{
    QTableWidgetItem *cell = resultCell(usb, row);
    cell->setText(text);
    cell->setToolTip(text);
    cell->setForeground(StatusColors::resultText(code));
    cell->setBackground(StatusColors::resultBase(code));
    QFont font = cell->font();
    font.setBold(true);
    cell->setFont(font);
}

int MainWindow::boardsBeingProgrammed() const
{
    int boards = 0;
    for (const auto &codes : m_rowCodes)
        boards += int(std::count(codes.cbegin(), codes.cend(), StatusCode::Downloading));
    return boards;
}

QTableWidgetItem *MainWindow::counterCell(bool usb, int row) const
{
    return usb ? tableUsbWidget->item(row, UsbCounterColumn)
               : tableHstWidget->item(row, SerialCounterColumn);
}

QString MainWindow::stationTotalsText() const
{
    return m_stationTotals->text();
}

void MainWindow::countRecord(const ProductionRecord &record)
{
    m_counters.add(record);
    if (record.row >= 1 && record.row <= kPortCount)
        showCounters(record.row - 1);
    showStationTotals();
}

void MainWindow::resetCounters()
{
    m_counters.reset();
    for (int row = 0; row < kPortCount; ++row)
        showCounters(row);
    showStationTotals();
}

void MainWindow::showCounters(int row)
{
    const ProductionCounters::Tally &tally = m_counters.row(row);
    const QString counts = QStringLiteral("%1 / %2").arg(tally.passed).arg(tally.failed);
    QStringList causes;
    for (auto cause = tally.failuresByCause.cbegin(); cause != tally.failuresByCause.cend();
         ++cause)
        causes << tr("%1: %2").arg(cause.key()).arg(cause.value());
    const QString toolTip = causes.isEmpty()
                                ? tr("No failures")
                                : tr("Failures by cause:") + QLatin1Char('\n')
                                      + causes.join(QLatin1Char('\n'));
    for (const bool usb : {false, true}) {
        if (QTableWidgetItem *cell = counterCell(usb, row)) {
            cell->setText(counts);
            cell->setTextAlignment(Qt::AlignCenter);
            cell->setToolTip(toolTip);
        }
    }
}

void MainWindow::showStationTotals()
{
    const ProductionCounters::Tally &total = m_counters.station();
    m_stationTotals->setText(
        tr("Passed %1, failed %2, yield %3%, mean cycle time %4 s")
            .arg(total.passed)
            .arg(total.failed)
            .arg(m_counters.yieldPercent(), 0, 'f', 1)
            .arg(double(m_counters.meanCycleMs()) / 1000.0, 0, 'f', 1));
}

void MainWindow::stopLoadAnimation()
{
    m_loadTimer->stop();
    m_progressDialog->setValue(kProgressMax);
    m_progressDialog->hide();
}

void MainWindow::loadJob()
{
    if (isBusy() || m_closing)
        return;
    m_station.prepareThreads();
    m_loadCounter = 0;
    m_progressDialog->setValue(0);
    m_loadTimer->start(kLoadAnimationMs);
    const bool firstLoad = !m_poolsRead;
    m_readingPools = firstLoad;
    // The pools are read once, at start-up: a large ledger, or one that is away, takes
    // seconds, and the window is up meanwhile and says so.
    runAside(firstLoad ? tr("Reading the serial numbers and the serial-number database...")
                       : tr("Loading the job and the serial numbers..."),
             [this, firstLoad] {
                 m_station.loadJobFiles();
                 if (firstLoad)
                     m_station.preparePools();
             },
             [this] {
                 m_readingPools = false;
                 m_poolsRead = true;
                 stopLoadAnimation();
                 resetCounters();
             });
}

void MainWindow::loadSteps()
{
    if (++m_loadCounter > kProgressMax)
        m_loadCounter = 0;
    m_progressDialog->setValue(m_loadCounter);
}

void MainWindow::startAll()
{
    if (m_readingPools && !m_closing) {
        m_station.reporter().report(
            MessageKind::Critical, tr("Error"),
            tr("The serial numbers are still being read from the serial-number database. Start "
               "again when the status bar no longer says so."));
        return;
    }
    if (isBusy() || m_closing)
        return;
    m_station.setUsbStartDelaySeconds(spinBox->value());
    afterLedgerAsked([this](DownloadStation::LedgerRetry retry) {
        DownloadStation::StartHooks hooks;
        hooks.portStarted = [this](int) { updateActions(); };
        hooks.done = [this] { updateActions(); };
        hooks.noTargetFound = [this] {
            statusbar->showMessage(tr("Start all: no board was found on the USB bus."));
        };
        m_station.startAll(std::move(hooks), retry);
        updateActions();
    });
}

void MainWindow::afterLedgerAsked(const std::function<void(DownloadStation::LedgerRetry)> &start)
{
    if (!m_station.ledgerToAskAgain()) {
        start(DownloadStation::LedgerRetry::AskAgain);
        return;
    }
    // Asking a ledger that was away may take the connection's time-out.
    runAside(tr("Asking the serial-number database again..."),
             [this] { m_station.askLedgerAgain(); },
             [start] { start(DownloadStation::LedgerRetry::AlreadyAsked); });
}

void MainWindow::stopAll()
{
    m_station.stopAll();
    updateActions();
}

void MainWindow::quitWindow()
{
    close();
}

void MainWindow::askBeforeQuitting(int boards)
{
    if (m_quitQuestion) {
        m_quitQuestion->raise();
        m_quitQuestion->activateWindow();
        return;
    }
    const QString question =
        boards == 1 ? tr("1 board is being programmed. Stop it and quit?")
                    : tr("%1 boards are being programmed. Stop them and quit?").arg(boards);
    auto *box = new QMessageBox(QMessageBox::Question, tr("Quit"), question, QMessageBox::Cancel,
                                this);
    box->setObjectName(QStringLiteral("quitQuestion"));
    QPushButton *stopAndQuit = box->addButton(tr("Stop and quit"), QMessageBox::DestructiveRole);
    // A stray Enter must not stop boards half written.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_quitQuestion = box;
    // Not exec(): the rows keep reporting while the question is up.
    connect(box, &QMessageBox::finished, this, [this, box, stopAndQuit] {
        m_quitQuestion.clear();
        if (box->clickedButton() == stopAndQuit)
            beginClosing();
    });
    box->open();
}

void MainWindow::setUp()
{
    // The settings and the job are shared with the threads: only while none runs, and not
    // before a stopped port's thread has really ended.
    if (m_setupOpen || isBusy() || m_closing || m_station.isStarting()
        || m_station.anyPortRunning()) {
        statusbar->showMessage(setupRefusal());
        return;
    }
    if (m_station.settings().SETUPLOCK) {
        askSetupPassword();
        return;
    }
    enterSetup();
}

void MainWindow::askSetupPassword()
{
    if (m_setupPassword) {
        m_setupPassword->raise();
        return;
    }
    auto *dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("setupPassword"));
    dialog->setWindowTitle(tr("Setup"));
    dialog->setLabelText(tr("Setup is locked. Operator password:"));
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_setupPassword = dialog;
    connect(dialog, &QInputDialog::textValueSelected, this, [this](const QString &password) {
        if (!passwordMatches(m_station.settings().PASSWORD, password)) {
            m_station.reporter().report(MessageKind::Critical, tr("Warning"),
                                        tr("The password is not correct!"));
            return;
        }
        // A port may have started while the password was typed.
        const QString refusal = setupRefusal();
        if (!refusal.isEmpty() || m_setupOpen) {
            statusbar->showMessage(refusal);
            return;
        }
        m_setupPasswordGiven = true;
        enterSetup();
    });
    dialog->open();
}

void MainWindow::enterSetup()
{
    if (m_station.threadsEnded()) {
        openSetup();
        return;
    }
    m_waitingForThreads = true;
    m_stoppedThreadsDeadline.setRemainingTime(kStoppedThreadsWaitMs);
    showBusy(tr("Waiting for the stopped ports to end..."));
    m_stoppedThreadsPoll->start(kStoppedThreadsPollMs);
}

void MainWindow::checkStoppedThreads()
{
    const bool ended = m_station.threadsEnded();
    if (!ended && !m_stoppedThreadsDeadline.hasExpired())
        return;
    m_stoppedThreadsPoll->stop();
    m_waitingForThreads = false;
    showIdle();
    // A port started again meanwhile, or a thread that does not end: no setup now.
    if (ended && !m_station.anyPortRunning())
        openSetup();
}

void MainWindow::openSetup()
{
    m_setupOpen = true;
    const bool passwordGiven = std::exchange(m_setupPasswordGiven, false);
    const auto setupClosed = qScopeGuard([this] { m_setupOpen = false; });
    QSetupDialog dialog(SetupContext{m_station.settings(), m_station.flashList(),
                                     m_station.lcdList(), m_station.manualFlashParameters(),
                                     m_station.appDir(), passwordGiven, m_station.usbDevices()},
                        this, 0, &m_station.reporter());
    if (dialog.exec() != QDialog::Accepted || m_closing)
        return;

    m_station.applySetup();

    showTableOfMode();
    if (!m_station.settings().USE_USB)
        refreshSerialRows();
    relayout();
    m_loadCounter = 0;
    m_progressDialog->setValue(0);
    m_loadTimer->start(kLoadAnimationMs);
    // Reading the job, a ledger that may take its connection time-out and a workbook of
    // numbers take seconds: aside, so the window keeps painting and no click runs twice.
    runAside(tr("Loading the job and the serial numbers..."),
             [this] { m_station.reloadJobAndPools(); },
             [this] {
                 stopLoadAnimation();
                 resetCounters();
             });
}

void MainWindow::runAside(const QString &busyText, std::function<void()> work,
                          std::function<void()> then)
{
    showBusy(busyText);
    m_aside.reset(QThread::create(std::move(work)));
    m_aside->setObjectName(QStringLiteral("window-aside"));
    connect(m_aside.get(), &QThread::finished, this, [this, then = std::move(then)] {
        // Ended: the wait returns at once.
        m_aside->wait();
        m_aside.reset();
        if (m_closing)
            return;
        showIdle();
        then();
    });
    m_aside->start();
}

void MainWindow::showBusy(const QString &text)
{
    setCursor(Qt::WaitCursor);
    statusbar->showMessage(text);
    m_busyText = text;
    updateActions();
}

void MainWindow::showIdle()
{
    setCursor(Qt::ArrowCursor);
    statusbar->clearMessage();
    m_busyText.clear();
    updateActions();
}

namespace {

// Enabled, or disabled with the reason in its tool tip and status tip.
void offer(QAction *action, bool enabled, const QString &reason)
{
    action->setEnabled(enabled);
    action->setToolTip(enabled ? QString() : reason);
    action->setStatusTip(enabled ? QString() : reason);
}

} // namespace

QString MainWindow::setupRefusal() const
{
    if (m_closing)
        return tr("The window is closing.");
    if (!m_busyText.isEmpty())
        return m_busyText;
    if (m_station.isStarting() || m_station.anyPortRunning())
        return tr("Setup opens only while no port runs: stop all ports first.");
    return {};
}

void MainWindow::updateActions()
{
    const QString busy = m_closing ? tr("The window is closing.") : m_busyText;
    // While the pools are read at start-up "Start all" stays offered: a press says why it
    // cannot start yet.
    offer(actionStart_all, busy.isEmpty() || (m_readingPools && !m_closing), busy);
    offer(actionStop_all, !m_closing, busy);
    offer(actionUser, busy.isEmpty(), busy);
    const QString setupReason = setupRefusal();
    offer(actionSetup, setupReason.isEmpty(), setupReason);
    const bool usb = m_station.settings().USE_USB;
    const QString sleepReason =
        tr("Used in USB mode only: a serial port starts as soon as its board answers.");
    offer(actionSleep_time_before_start, usb, sleepReason);
    spinBox->setEnabled(usb);
    spinBox->setToolTip(usb ? QString() : sleepReason);
    for (const SerialRow &row : m_serialRows)
        row.portCheck->setEnabled(busy.isEmpty());
    updateRowActions();
}

QString MainWindow::rowStartRefusal(int row) const
{
    if (!m_closing && m_busyText.isEmpty() && row >= 0 && row < kPortCount) {
        const PortEntry &entry = m_station.settings().PORT_LIST[row];
        if (!entry.used)
            return tr("%1 is not ticked: tick its box to start it.").arg(entry.com);
        if (m_station.serialThread(row).isRunning())
            return tr("%1 is already running.").arg(entry.com);
        return {};
    }
    return m_closing ? tr("The window is closing.") : m_busyText;
}

void MainWindow::updateRowActions()
{
    const bool valid = m_selectedRow >= 0 && m_selectedRow < kPortCount;
    // The menu names the port it acts on.
    const QString port = valid ? m_station.settings().PORT_LIST[m_selectedRow].com : QString();
    m_actionStart->setText(valid ? tr("Start %1").arg(port) : tr("Start"));
    m_actionStop->setText(valid ? tr("Stop %1").arg(port) : tr("Stop"));
    const QString startReason = valid ? rowStartRefusal(m_selectedRow) : QString();
    offer(m_actionStart, valid && startReason.isEmpty(), startReason);
    const bool running = valid && (m_station.serialThread(m_selectedRow).isRunning()
                                   || m_station.serialThread(m_selectedRow).isWorking());
    offer(m_actionStop, running && !m_closing,
          valid ? tr("%1 is not running.").arg(port) : QString());
}

void MainWindow::usrManage()
{
    QPasswordDlg dialog(this, m_station.settings().PASSWORD, &m_station.reporter());
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_station.settings().PASSWORD = dialog.password();
    m_station.configFile().saveConfigFile();
}

void MainWindow::showToolbar()
{
    toolBar->setVisible(actionToolBar->isChecked());
}

void MainWindow::showStatusbar()
{
    statusbar->setVisible(actionStatusBar->isChecked());
}

void MainWindow::about()
{
    QMessageBox::information(this, tr("About Tarsel download tool"),
                             tr("Tarsel download tool(with USB) v8.00.14"), QMessageBox::Ok);
}

void MainWindow::helpTopic()
{
    const QString document = m_languageChinese
                                 ? QStringLiteral("doc/download_tool_manual_cn.pdf")
                                 : QStringLiteral("doc/download_tool_manual_en.pdf");
    if (!QFileInfo::exists(document)) {
        m_station.reporter().report(MessageKind::Warning, tr("Warning"), document);
        return;
    }
    // The viewer beside the tool where there is one; otherwise the window below.
    if (QProcess *viewer = startShippedViewer(document, this)) {
        m_manualViewer = viewer;
        return;
    }
    // Shown inside the tool, so that a PC without a PDF viewer still has its manual.
    if (!m_manualWindow)
        m_manualWindow = new ManualViewer(this);
    if (!m_manualWindow->open(document)) {
        m_station.reporter().report(
            MessageKind::Warning, tr("Warning"),
            tr("The user manual %1 cannot be read.")
                .arg(QDir::toNativeSeparators(QFileInfo(document).absoluteFilePath())));
        return;
    }
    m_manualWindow->show();
    m_manualWindow->raise();
    m_manualWindow->activateWindow();
}

void MainWindow::updPortChk(int)
{
    DownloadSettings &settings = m_station.settings();
    for (int row = 0; row < kPortCount; ++row)
        settings.PORT_LIST[row].used = m_serialRows[row].portCheck->checkState() == Qt::Checked;
    m_station.configFile().saveConfigFile();
}

void MainWindow::slotStart()
{
    if (isBusy() || m_closing)
        return;
    if (static_cast<unsigned>(m_selectedRow) >= static_cast<unsigned>(kPortCount))
        return;
    const int row = m_selectedRow;
    afterLedgerAsked([this, row](DownloadStation::LedgerRetry retry) {
        if (m_station.startPort(row, retry))
            selectRow(-1);
        updateActions();
    });
}

void MainWindow::slotStop()
{
    if (static_cast<unsigned>(m_selectedRow) >= static_cast<unsigned>(kPortCount))
        return;
    m_station.stopPort(m_selectedRow);
    selectRow(-1);
    updateActions();
}

void MainWindow::slotCellPressed(int row, int)
{
    selectRow(row);
}

void MainWindow::selectRow(int row)
{
    m_selectedRow = row;
    // The table itself selects nothing (its cells are covered by widgets anyway): the port
    // name of the row shows the operator which row "Start" and "Stop" act on.
    for (int r = 0; r < kPortCount; ++r) {
        QLineEdit *name = m_serialRows[r].portName;
        QPalette palette = name->palette();
        const bool selected = r == row;
        palette.setColor(QPalette::Disabled, QPalette::Base,
                         selected ? palette.color(QPalette::Active, QPalette::Highlight)
                                  : QColor(Qt::white));
        palette.setColor(QPalette::Disabled, QPalette::Text,
                         selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                                  : palette.color(QPalette::Active, QPalette::Text));
        name->setPalette(palette);
    }
    updateRowActions();
}

bool MainWindow::serialRowShownSelected(int row) const
{
    const QPalette palette = m_serialRows[row].portName->palette();
    return palette.color(QPalette::Disabled, QPalette::Base)
           == palette.color(QPalette::Active, QPalette::Highlight);
}

void MainWindow::refreshSerialRows()
{
    const DownloadSettings &settings = m_station.settings();
    for (int row = 0; row < kPortCount; ++row) {
        SerialRow &r = m_serialRows[row];
        disconnect(r.portCheck, &QCheckBox::stateChanged, this, &MainWindow::updPortChk);
        r.portCheck->setChecked(settings.PORT_LIST[row].used);
        r.portName->setText(settings.PORT_LIST[row].com);
        connect(r.portCheck, &QCheckBox::stateChanged, this, &MainWindow::updPortChk);
    }
}

void MainWindow::relayout()
{
    const bool usb = m_station.settings().USE_USB;
    QTableWidget *table = usb ? tableUsbWidget : tableHstWidget;
    const int w = table->width();
    const int h = table->height();
    const int rowHeight = h / kRowShares;
    for (int row = 0; row < kPortCount; ++row)
        table->setRowHeight(row, rowHeight);
    if (usb) {
        const int widths[] = {150, kProgressWidth, w - kUsbFixedWidth, 70, 50, kResultWidth,
                              kCounterWidth};
        for (int column = 0; column < UsbColumnCount; ++column)
            table->setColumnWidth(column, widths[column]);
    } else {
        const int widths[] = {100, 100, kProgressWidth, w - kSerialFixedWidth, 70, 50,
                              kResultWidth, kCounterWidth};
        for (int column = 0; column < SerialColumnCount; ++column)
            table->setColumnWidth(column, widths[column]);
    }
    for (int row = 0; row < kPortCount; ++row) {
        QColorDrawView *lamp = usb ? m_usbRows[row].lamp : m_serialRows[row].lamp;
        lamp->resizeRect(rowHeight - kLampMargin);
    }
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent *)
{
    if (isFullScreen())
        showMaximized();
    else
        showFullScreen();
}

void MainWindow::paintEvent(QPaintEvent *)
{
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    relayout();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closeDone) {
        event->accept();
        return;
    }
    // The window stays, painted and saying so, until the ports have ended and the
    // histories are written, or the close's limit ran out.
    event->ignore();
    if (m_closing)
        return;
    const int boards = boardsBeingProgrammed();
    if (boards > 0 && !m_sessionEnding)
        askBeforeQuitting(boards);
    else
        beginClosing();
}

void MainWindow::beginClosing()
{
    if (m_closing)
        return;
    m_closing = true;
    m_stoppedThreadsPoll->stop();
    m_waitingForThreads = false;
    if (m_quitQuestion)
        m_quitQuestion->reject();
    showBusy(tr("Closing: waiting for the ports to end..."));
    m_closeElapsed.start();
    m_station.beginClose();
    m_closePoll->start(kClosePollMs);
    checkClosing();
}

void MainWindow::checkClosing()
{
    if (m_closeElapsed.hasExpired(kCloseLimitMs)) {
        // Whatever still runs is waited for once the window is gone (see the destructor).
        m_closePoll->stop();
        m_closeDone = true;
        close();
        return;
    }
    if (m_historyWriter || m_aside || !m_station.threadsEnded())
        return;
    // Every thread has ended: joining them returns at once.
    m_station.joinThreads();
    statusbar->showMessage(tr("Closing: writing the serial-number histories..."));
    m_historyWriter.reset(QThread::create([this] { m_station.writeHistories(); }));
    connect(m_historyWriter.get(), &QThread::finished, this, [this] {
        m_closePoll->stop();
        m_closeDone = true;
        close();
    });
    m_historyWriter->start();
}
