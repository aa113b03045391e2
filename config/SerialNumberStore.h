// Where a pool's numbers are kept as they go into devices: which free entry a port gets,
// the reservation that survives a crash, and the record that a number is used. Two stores:
// HistoryFileStore, the history files with their reservation journal (a station alone),
// and LedgerLeaseStore, the shared PostgreSQL ledger and the station's lease of it (many
// stations; the history files stay the station's audit copy). The pool owns the table
// and forwards to its store; a store works on the table under the table's lock.
#pragma once

#include "config/SerialNumberTable.h"

#include <QStringList>
#include <cstdint>
#include <optional>

struct ProductionRecord;

// How a device's mark reaches the ledger: Ask, the store marks it; Marked, Deferred and
// Lost, the caller asked already, for all of a device's numbers at once, and how it
// answered (Deferred: it could not be asked and the caller keeps the mark for it).
enum class LedgerMark { Ask, Marked, Deferred, Lost };

class SerialNumberStore {
public:
    explicit SerialNumberStore(SerialNumberTable &table) : m_table(table) {}
    virtual ~SerialNumberStore() = default;
    SerialNumberStore(const SerialNumberStore &) = delete;
    SerialNumberStore &operator=(const SerialNumberStore &) = delete;

    // Any thread, without the lock: the next number for a device, reserved so that a
    // crash never frees it (see SerialNumberPool::take).
    virtual TakenSerialNumber take() = 0;
    // Under the lock: a taken entry comes back unused.
    virtual void putBack(int index) = 0;
    // Without the lock: records `sn`, marked used in the table, beyond the history file;
    // false when the record could not be made.
    virtual bool recordUsed(const QString &sn, std::optional<uint32_t> uid, LedgerMark ledger,
                            const ProductionRecord *record) = 0;
    // Without the lock: numbers reserved and not handed out go back, at a clean close.
    virtual void returnLease() {}
    // Without the lock, while the pool is filled: asks which of `candidates` other
    // stations hold, so that admit() leaves them out.
    virtual void consult(const QStringList &) {}
    // Under the lock, as a candidate enters the table at `index`: Leased when it is this
    // station's already (it joins the lease), HeldElsewhere when another station holds it.
    enum class Admission { Free, Leased, HeldElsewhere };
    virtual Admission admit(const QString &, int) { return Admission::Free; }
    // Under the lock: the table is emptied for a refill, or filled.
    virtual void tableCleared() {}
    virtual void tableFilled() {}
    // Under the lock: the store is replaced by another; what it reserved counts as used.
    virtual void drop() {}

protected:
    SerialNumberTable &m_table;
};
