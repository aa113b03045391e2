// One device attempt's transaction, whatever the link: its production record, the serial
// numbers it takes, their marks once the device may hold them, and the one route by which
// marks and record reach the shared ledger (or, while it is away, the outbox) and the
// production log. It owns no thread, widget or server: the pools, the ledger, the outbox
// and the log are handed to it, so a test drives it alone.
#pragma once

#include "config/LedgerOutbox.h"
#include "config/ProductionLog.h"
#include "config/ProductionRecord.h"
#include "config/SerialLedger.h"
#include "config/SerialNumberPool.h"

#include <QElapsedTimer>
#include <cstdint>
#include <optional>

class DeviceAttempt {
public:
    DeviceAttempt(SerialNumberPools &pools, LedgerOutbox &outbox, ProductionLog &log);

    // Opens the record of a new attempt from `identity` (station, mode, row, port, job
    // files): a fresh attempt id, the start time now. ledger: where marks and record go
    // besides the history files and the log; nullptr: the files alone.
    void begin(const ProductionRecord &identity, SerialLedger *ledger);
    bool isOpen() const { return m_open; }
    // Opens the ended attempt again: a finished device whose record the log refused fails
    // after all, and that failure is the attempt's end.
    void reopen() { m_open = true; }
    // The open record, for the facts the device's steps find (chip, UID, payload).
    ProductionRecord &record() { return m_record; }

    // Takes a number of each kind asked for, in order MBSN then PSN; a kind that fails
    // stops there (a number taken already stays with the attempt until released).
    struct TakeFailure {
        SerialKind kind;
        enum Why { LedgerLost, Unrecorded, Exhausted } why;
    };
    std::optional<TakeFailure> takeNumbers(bool mbsn, bool psn);
    QString mbsn() const { return m_mbsn.sn; }
    QString psn() const { return m_psn.sn; }

    // The device now may hold its numbers: marks them used, in the ledger (both with the
    // record closed as `result` and `text`, in one transaction) and then in the history
    // files, before anything else happens. Whatever fails, the numbers never return to a
    // pool. A ledger that cannot be asked defers the marks: they go with the record when
    // the attempt ends.
    enum class Marked { Done, LedgerLost, MbsnHistoryFailed, PsnHistoryFailed };
    Marked markNumbersUsed(std::optional<uint32_t> uid, ProductionRecord::Result result, const QString &text,
                           int retries);
    // Numbers not marked used go back to their pools (a failure before the record went
    // out, a stop); those marked stay used.
    void releaseNumbers();
    // Lets go of the numbers without touching the pools: a new device starts.
    void forgetNumbers()
    {
        m_mbsn = {};
        m_psn = {};
    }

    // Closes the record with its end and writes it to the ledger (unless the ledger holds
    // this very record from the marks; one it cannot take now waits in the outbox, behind
    // any older one) and to the production log. False when the log could not take it.
    bool end(ProductionRecord::Result result, const QString &text, int retries);

private:
    void close(ProductionRecord &record, ProductionRecord::Result result, const QString &text, int retries) const;
    // The one way to the ledger: what the outbox keeps goes first, in order; then `record`
    // with `marks` (if any) in one transaction.
    SerialLedger::Outcome deliver(const ProductionRecord &record, const QList<LedgerNumber> &marks,
                                  std::optional<uint32_t> uid);

    SerialNumberPools &m_pools;
    LedgerOutbox &m_outbox;
    ProductionLog &m_log;
    SerialLedger *m_ledger = nullptr;
    ProductionRecord m_record;
    QElapsedTimer m_timer;
    bool m_open = false;
    TakenSerialNumber m_mbsn;
    TakenSerialNumber m_psn;
    // The record the ledger holds for the attempt (written with its marks).
    std::optional<ProductionRecord> m_ledgerHolds;
    // The marks the ledger could not take: they go with the record at the end.
    QList<LedgerNumber> m_deferredMarks;
    std::optional<uint32_t> m_deferredUid;
};
