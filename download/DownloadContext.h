// What every download thread works with, owned by the station that starts them: the
// settings, the prepared job, the two serial-number pools, the per-port tables, the
// production log and the outbox of records the shared ledger could not take yet. Threads only read the settings and the job; the owner writes them only
// while no thread runs.
#pragma once

#include "config/DownloadSettings.h"
#include "config/LedgerOutbox.h"
#include "config/ProductionLog.h"
#include "config/SerialNumberPool.h"
#include "download/PortTables.h"
#include "image/JobPreparation.h"

struct DownloadContext {
    DownloadSettings &settings;
    const JobState &job;
    SerialNumberPools &pools;
    PortTables &ports;
    ProductionLog &productionLog;
    LedgerOutbox &outbox;
};
