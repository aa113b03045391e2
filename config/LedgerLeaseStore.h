// The store of a station on a shared ledger: numbers are reserved in the ledger in blocks
// (a lease), kept in the reservation journal, and handed to the ports from the block
// without asking the server again; a number in a device is marked used in the ledger with
// the device's production record. The lease carries the ports through a ledger outage.
#pragma once

#include "config/SerialNumberStore.h"

#include <condition_variable>
#include <deque>

class SerialLedger;

class LedgerLeaseStore : public SerialNumberStore {
public:
    // Numbers reserved in one block. A lease a station leaves behind when it stops is
    // burned at its next start.
    static constexpr int kLeaseSize = 32;

    LedgerLeaseStore(SerialNumberTable &table, SerialLedger &ledger, SerialKind kind);

    // An empty lease is refilled first: the ledger's cursor of this pool gives the block
    // of candidates, the ledger reserves those no station holds in one statement (those it
    // refuses are skipped for good), and the block goes into the journal at once. An empty
    // lease the ledger cannot refill hands out nothing (ledgerLost).
    TakenSerialNumber take() override;
    // Still reserved for this station: the next device takes it.
    void putBack(int index) override;
    bool recordUsed(const QString &sn, std::optional<uint32_t> uid, LedgerMark ledger,
                    const ProductionRecord *record) override;
    // Only while the ledger answers; withdrawn in the journal first, so that a ledger that
    // does not hear of it settles them as used at the next start, never as free on two
    // stations.
    void returnLease() override;
    void consult(const QStringList &candidates) override;
    Admission admit(const QString &sn, int index) override;
    void tableCleared() override;
    void tableFilled() override { m_held.clear(); }
    void drop() override;

private:
    // Reserves a block of candidates in the ledger for the lease; false with `taken` set
    // when nothing can be handed out.
    bool refill(TakenSerialNumber &taken);

    SerialLedger &m_ledger;
    const SerialKind m_kind;
    // Entries leased and not handed out, and whether a thread is bringing the next block.
    std::deque<int> m_lease;
    bool m_refilling = false;
    std::condition_variable m_refilled;
    // Numbers leased when the table was last cleared: still this station's, so a refill
    // of the table takes them back into the lease.
    QSet<QString> m_leftLease;
    // Candidates the ledger held when the table was being filled.
    QSet<QString> m_held;
};
