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
#include "config/SerialNumberPool.h"
#include "download/DownloadContext.h"
#include "download/PortTables.h"
#include "download/QDownloadThread.h"
#include "download/QDownloadUsbThread.h"
#include "image/JobPreparation.h"

#include <QCoreApplication>
#include <array>
#include <functional>
#include <memory>

class DownloadStation {
    Q_DECLARE_TR_FUNCTIONS(DownloadStation)
public:
    DownloadStation(Reporter &reporter, const QString &appDir);
    ~DownloadStation();

    // Settings, lists, USB slots and flash layout, as the window reads them when it is built.
    void readSettingsAndLayout();
    // Serial-number histories and pools (after the tables are built, as the window does).
    void preparePools();
    // Refreshes every thread's parameters from the settings.
    void prepareThreads();
    // Loads the job files; `beforeMessage` runs before any failure message.
    void loadJobFiles(const std::function<void()> &beforeMessage = {});

    // "Start all": the job checks (reported as "Error" boxes), then every enabled port
    // that is not running, 100 ms apart; in USB mode after a bus scan that fills the USB
    // slots. Returns false when the job was refused.
    // USB mode: each USB thread waits this long before it speaks to its device (the
    // window's "Sleep seconds before start").
    void setUsbStartDelaySeconds(int seconds) { m_usbStartDelaySeconds = seconds; }
    bool startAll();
    // Single-port start of a serial row. Returns false when refused.
    bool startPort(int row);
    void stopPort(int row);
    void stopAll();
    // Close handling: every port stopped, its link aborted and the ledger's exchanges cut,
    // then the threads joined as they end, so nothing they use is destroyed under them; then the histories rewritten with every
    // number the threads marked. Returns false when a history could not be rewritten (its
    // old file stays, the failure was reported); later calls return the same.
    bool closeDown();

    bool anyPortRunning() const;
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
    // Fills the USB slots from a bus scan; false when no target was found.
    bool scanUsbSlots();

    std::array<std::unique_ptr<QDownloadThread>, kPortCount> m_serialThreads;
    std::array<std::unique_ptr<QDownloadUsbThread>, kPortCount> m_usbThreads;
    int m_usbStartDelaySeconds = 0;
    bool m_usbStarting = false;
    bool m_manualFlashParameters = false;
    // The ledger's refusal, after asking a refused ledger once more.
    QString ledgerRefusalAfterRetry();

    bool m_closed = false;
    bool m_historiesWritten = true;
};
