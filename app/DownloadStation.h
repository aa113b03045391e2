// Everything the tool runs on, without any window: the settings, device lists, prepared
// job, serial-number pools and the download threads of the 16 ports, with the start-up
// reading, "Start all", the single-port start, the stops and the orderly close. The main
// window and the headless runner both drive this one object, so they behave the same.
#pragma once

#include "config/ConfigFile.h"
#include "config/DownloadSettings.h"
#include "config/FlashDescriptor.h"
#include "config/ProductionLog.h"
#include "config/Reporter.h"
#include "config/SerialLedger.h"
#include "config/SerialNumberPool.h"
#include "download/DownloadContext.h"
#include "download/PortTables.h"
#include "download/QDownloadThread.h"
#include "download/QDownloadUsbThread.h"
#include "image/JobPreparation.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DownloadStation {
    Q_DECLARE_TR_FUNCTIONS(DownloadStation)
public:
    DownloadStation(Reporter &reporter, const QString &appDir);
    ~DownloadStation();

    // Settings, lists, USB slots and flash layout, as the window reads them when it is built.
    void readSettingsAndLayout();
    // The production log's repair of a line a crash cut off, then the ledger, the
    // serial-number histories and pools (after the tables are built, as the window does).
    // Seconds on a large ledger or workbook: the window runs it on a thread of its own.
    void preparePools();
    // Refreshes every thread's parameters from the settings.
    void prepareThreads();
    // Loads the job files; `beforeMessage` runs before any failure message.
    void loadJobFiles(const std::function<void()> &beforeMessage = {});
    // After Setup's OK, while no port runs: every job path takes the form the locale's
    // 8-bit encoding gives it (as when the settings file is read back), the settings file
    // is saved and the threads take the new settings.
    void applySetup();
    // Then: the job loaded again, the ledger the settings name asked again (a newly refused
    // one reported) and both pools prepared. Seconds on a large ledger or workbook: the
    // window runs it on a thread of its own.
    void reloadJobAndPools();

    // USB mode: each USB thread waits this long before it speaks to its device (the
    // window's "Sleep seconds before start").
    void setUsbStartDelaySeconds(int seconds) { m_usbStartDelaySeconds = seconds; }
    // What the caller of "Start all" hears while the ports start: `portStarted(row)` as a
    // port's thread starts, `done` once every port of that start has started or a stop
    // cancelled the rest. Both run on the caller's thread, from its event loop.
    // `noTargetFound` after `done` when the USB scan found no board.
    struct StartHooks {
        std::function<void(int row)> portStarted;
        std::function<void()> done;
        std::function<void()> noTargetFound;
    };
    // "Start all": the job checks (reported as "Error" boxes), then every enabled port
    // that is not running, 100 ms apart; in USB mode after the settle wait and a bus scan
    // that fills the USB slots. Returns false when the job was refused. The spacing and the
    // settle wait are timers and the scan runs on a thread of its own, so the caller's event
    // loop keeps running: rows show their reports at once and a stop meanwhile cancels the
    // ports not yet started. A second "Start all" while one is under way does nothing.
    // AlreadyAsked: the caller asked a refused ledger again itself (askLedgerAgain, on a
    // thread of its own) just before, so the start does not ask it on the caller's thread.
    enum class LedgerRetry { AskAgain, AlreadyAsked };
    bool startAll(StartHooks hooks = {}, LedgerRetry retry = LedgerRetry::AskAgain);
    // A refused ledger is asked again before a start, while no port works; the asking may
    // take the connection's time-out. askLedgerAgain may run on another thread.
    bool ledgerToAskAgain() const;
    void askLedgerAgain();
    // A "Start all" is still waiting, scanning or spacing its starts.
    bool isStarting() const { return m_startStage != StartStage::Idle; }
    // Single-port start of a serial row. Returns false when refused.
    bool startPort(int row, LedgerRetry retry = LedgerRetry::AskAgain);
    void stopPort(int row);
    void stopAll();
    // Close handling: every port stopped, its link aborted and the ledger's exchanges cut,
    // then the threads joined as they end, so nothing they use is destroyed under them; then the histories rewritten with every
    // number the threads marked. Returns false when a history could not be rewritten (its
    // old file stays, the failure was reported); later calls return the same.
    bool closeDown();
    // The same close in steps, for a caller whose thread must not block: beginClose stops
    // everything at once; once threadsEnded(), joinThreads returns at once, and
    // writeHistories (which gives the unused serial-number leases back first) may run on
    // another thread (no port runs any more).
    void beginClose();
    bool threadsEnded() const;
    void joinThreads();
    bool writeHistories();

    bool anyPortRunning() const;
    // The boards the USB slots hold, by row.
    QStringList usbDevices() const;
    bool anyThreadWorking() const;

    DownloadSettings &settings() { return m_settings; }
    const FlashList &flashList() const { return m_flashList; }
    const LcdList &lcdList() const { return m_lcdList; }
    JobState &job() { return m_job; }
    SerialNumberPools &pools() { return m_pools; }
    PortTables &portTables() { return m_ports; }
    ProductionLog &productionLog() { return m_productionLog; }
    ConfigFile &configFile() { return m_configFile; }
    Reporter &reporter() { return m_reporter; }
    QDownloadThread &serialThread(int row) { return *m_serialThreads[row]; }
    QDownloadUsbThread &usbThread(int row) { return *m_usbThreads[row]; }
    // The thread of the row in the current mode.
    QDownloadWorker &activeThread(int row);
    bool manualFlashParameters() const { return m_manualFlashParameters; }
    // The setup dialog sets it when a newly chosen program file carries no flash layout.
    bool &manualFlashParameters() { return m_manualFlashParameters; }
    QString appDir() const { return m_appDir; }

private:
    Reporter &m_reporter;
    const QString m_appDir;
    DownloadSettings m_settings;
    FlashList m_flashList;
    LcdList m_lcdList;
    JobState m_job;
    SerialNumberPools m_pools;
    PortTables m_ports;
    ProductionLog m_productionLog;
    LedgerOutbox m_outbox;
    DownloadContext m_context;
    ConfigFile m_configFile;
    // Fills the USB slots from a bus scan's targets; false when none was found.
    bool fillUsbSlots(const QStringList &targets);
    enum class StartStage { Idle, Settling, Scanning, Spacing };
    void scanAside();
    void afterScan();
    // Starts the next pending port; a timer brings the one after.
    void startNextPort();
    void finishStarting();
    // Drops the ports not yet started; true once the start is over.
    void cancelStarting();

    std::array<std::unique_ptr<QDownloadThread>, kPortCount> m_serialThreads;
    std::array<std::unique_ptr<QDownloadUsbThread>, kPortCount> m_usbThreads;
    int m_usbStartDelaySeconds = 0;
    StartStage m_startStage = StartStage::Idle;
    StartHooks m_startHooks;
    QList<int> m_pendingStarts;
    bool m_startCancelled = false;
    // The start's timers and the scan's end are delivered through this object.
    QObject m_startContext;
    QTimer m_startTimer;
    std::unique_ptr<QThread> m_scanThread;
    QStringList m_scannedTargets;
    bool m_manualFlashParameters = false;
    // The ledger's refusal, after asking a refused ledger once more.
    QString ledgerRefusalAfterRetry();

    // The rows' states and the station's heartbeat go to the ledger for the line view, from
    // the reports delivered to this thread, never from a port's own thread.
    void publishRowStates();
    void publishRow(int row, int code, const QString &text);
    std::array<PublishedPort, kPortCount> m_published;
    QObject m_publishContext;
    QTimer m_heartbeatTimer;

    bool m_closed = false;
    std::mutex m_historiesMutex;
    std::optional<bool> m_historiesWritten;
};
