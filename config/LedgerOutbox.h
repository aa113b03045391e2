// Production records the shared ledger could not take when their attempt ended (the
// server was away), with the marks of the device's serial numbers when those could not be
// made either: kept in log/ledger-outbox.jsonl beside the production log, appended and
// synced like it, and delivered in their order once the ledger answers again. The ledger
// keys records by their attempt and takes a mark again for the same device, so an entry
// delivered twice (a crash between the delivery and the rewrite of the outbox) changes
// nothing.
#pragma once

#include "config/ProductionRecord.h"
#include "config/SerialLedger.h"

#include <QString>
#include <mutex>

class LedgerOutbox {
public:
    explicit LedgerOutbox(const QString &appDir);

    // False when the record is not on disk. marks: the device's numbers to be marked used
    // with the record, under the chip's UID.
    bool add(const ProductionRecord &record, const QList<LedgerNumber> &marks = {},
             std::optional<uint32_t> uid = std::nullopt);
    // Delivers the kept entries in order until the ledger cannot be asked; those delivered
    // leave the outbox (marks another station holds are not made: the record goes alone).
    // Returns how many are still waiting. Any thread.
    int deliver(SerialLedger &ledger);
    // Records waiting for the ledger.
    int waiting() const;
    QString filePath() const { return m_path; }

private:
    const QString m_path;
    mutable std::mutex m_mutex;
};
