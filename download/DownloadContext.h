// What every port worker works with, owned by the station that starts them: the
// settings, the prepared job, the two serial-number pools, the per-port tables, the
// production log and the outbox of records the shared ledger could not take yet. Workers
// only read the settings and the job, which the owner writes only while no worker runs;
// what a worker writes about its port lives in the per-port tables.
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
