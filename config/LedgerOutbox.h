// Production records the shared ledger could not take when their attempt ended (the
// server was away): kept in log/ledger-outbox.jsonl beside the production log, appended
// and synced like it, and delivered in their order once the ledger answers again. The
// ledger keys records by their attempt, so a record delivered twice (a crash between the
// delivery and the rewrite of the outbox) replaces itself.
#pragma once

#include "config/ProductionRecord.h"

#include <QString>
#include <mutex>

class SerialLedger;

class LedgerOutbox {
public:
    explicit LedgerOutbox(const QString &appDir);

    // False when the record is not on disk.
    bool add(const ProductionRecord &record);
    // Delivers the kept records in order until the ledger refuses one; those delivered
    // leave the outbox. Returns how many are still waiting. Any thread.
    int deliver(SerialLedger &ledger);
    // Records waiting for the ledger.
    int waiting() const;
    QString filePath() const { return m_path; }

private:
    const QString m_path;
    mutable std::mutex m_mutex;
};
