// Serial numbers of a station on a shared ledger: its lease and its marks.
#include "config/LedgerLeaseStore.h"

#include "config/SerialLedger.h"

LedgerLeaseStore::LedgerLeaseStore(SerialNumberTable &table, SerialLedger &ledger, SerialKind kind)
    : SerialNumberStore(table), m_ledger(ledger), m_kind(kind)
{
}

TakenSerialNumber LedgerLeaseStore::take()
{
    for (;;) {
        {
            std::unique_lock lock(m_table.mutex);
            if (m_table.history.refused())
                return {};
            // A lease is this station's already: it carries the ports through a ledger
            // outage, their marks kept until the ledger answers again.
            if (!m_lease.empty()) {
                const int index = m_lease.front();
                m_lease.pop_front();
                m_table.entries[index].state = SerialNumberTable::Taken;
                return {m_table.entries[index].sn, index};
            }
            // One refill at a time: the ports that find the lease empty together share the
            // block the first of them brings, instead of each claiming one.
            if (m_refilling) {
                m_refilled.wait(lock, [this] { return !m_refilling; });
                continue;
            }
            m_refilling = true;
        }
        TakenSerialNumber taken;
        const bool refilled = refill(taken);
        {
            std::lock_guard lock(m_table.mutex);
            m_refilling = false;
        }
        m_refilled.notify_all();
        if (!refilled)
            return taken;
    }
}

bool LedgerLeaseStore::refill(TakenSerialNumber &taken)
{
    // The server is asked without the table's lock, so that a slow one holds up only the
    // threads that need a number from it; the block's entries are taken meanwhile.
    QString key;
    {
        std::lock_guard lock(m_table.mutex);
        key = m_table.sourceKey;
    }
    const std::optional<qint64> start = m_ledger.claimBlock(m_kind, key, kLeaseSize);
    if (!start) {
        taken.ledgerLost = true;
        return false;
    }
    QList<int> indices;
    QStringList candidates;
    {
        std::lock_guard lock(m_table.mutex);
        auto &entries = m_table.entries;
        auto takeForLease = [&](int index) {
            entries[index].state = SerialNumberTable::Taken;
            indices << index;
            candidates << entries[index].sn;
        };
        if (*start < m_table.offered) {
            const auto first = std::lower_bound(
                entries.begin(), entries.begin() + m_table.count, *start,
                [](const SerialNumberTable::Entry &e, qint64 ordinal) { return e.ordinal < ordinal; });
            for (int i = int(first - entries.begin()); i < m_table.count && entries[i].ordinal < *start + kLeaseSize;
                 ++i) {
                if (m_table.nextFree(i) == i)
                    takeForLease(i);
            }
        } else {
            // The cursor has passed the whole source: what is left behind (a block claimed
            // while the ledger went away, numbers other stations gave back) is walked in
            // order.
            for (int i = m_table.nextFree(m_table.firstFreeHint); i >= 0 && indices.size() < kLeaseSize;
                 i = m_table.nextFree(i + 1))
                takeForLease(i);
            if (indices.isEmpty())
                m_table.firstFreeHint = m_table.count;
        }
        // A block of numbers this station issued before (the next one is claimed), or the
        // ledger answered again while the lease still holds numbers.
        if (indices.isEmpty())
            return *start < m_table.offered || !m_lease.empty();
    }
    const std::optional<QStringList> leased = m_ledger.lease(m_kind, candidates);
    std::unique_lock lock(m_table.mutex);
    if (!leased) {
        for (int index : std::as_const(indices))
            m_table.giveBack(index);
        taken.ledgerLost = true;
        return false;
    }
    if (!m_table.journal.reserve(*leased)) {
        for (int index : std::as_const(indices))
            m_table.giveBack(index);
        lock.unlock();
        m_ledger.release(m_kind, *leased);
        taken.unrecorded = true;
        return false;
    }
    const QSet<QString> mine(leased->cbegin(), leased->cend());
    for (int index : std::as_const(indices)) {
        SerialNumberTable::Entry &e = m_table.entries[index];
        if (mine.contains(e.sn)) {
            e.state = SerialNumberTable::Leased;
            m_lease.push_back(index);
        } else {
            // Another station issued it or holds it: it never comes back to this pool.
            e.state = SerialNumberTable::Used;
        }
    }
    return true;
}

void LedgerLeaseStore::putBack(int index)
{
    m_table.entries[index].state = SerialNumberTable::Leased;
    m_lease.push_front(index);
}

bool LedgerLeaseStore::recordUsed(const QString &sn, std::optional<uint32_t> uid, LedgerMark ledger,
                                  const ProductionRecord *record)
{
    switch (ledger) {
    case LedgerMark::Marked:
    case LedgerMark::Deferred:
        return true;
    case LedgerMark::Lost:
        return false;
    case LedgerMark::Ask:
        break;
    }
    return m_ledger.markUsed({{m_kind, sn}}, uid, record) == SerialLedger::Outcome::Done;
}

void LedgerLeaseStore::returnLease()
{
    QStringList numbers;
    {
        std::lock_guard lock(m_table.mutex);
        if (m_table.readOnly || !m_ledger.answering())
            return;
        for (int index : m_lease) {
            numbers << m_table.entries[index].sn;
            m_table.giveBack(index);
        }
        numbers << QStringList(m_leftLease.cbegin(), m_leftLease.cend());
        m_lease.clear();
        m_leftLease.clear();
        if (numbers.isEmpty() || !m_table.journal.withdraw(numbers))
            return;
    }
    m_ledger.release(m_kind, numbers);
}

void LedgerLeaseStore::consult(const QStringList &candidates)
{
    // Left out when the table is filled: one reservation attempt per number other
    // stations used would hold up the first devices. take() still skips any the set lacks.
    if (candidates.isEmpty())
        return;
    const QSet<QString> held = m_ledger.held(m_kind, candidates).value_or(QSet<QString>());
    std::lock_guard lock(m_table.mutex);
    m_held.unite(held);
}

SerialNumberStore::Admission LedgerLeaseStore::admit(const QString &sn, int index)
{
    // The ledger holds this station's own lease too: that goes back into the lease.
    if (m_leftLease.remove(sn)) {
        m_lease.push_back(index);
        return Admission::Leased;
    }
    return m_held.contains(sn) ? Admission::HeldElsewhere : Admission::Free;
}

void LedgerLeaseStore::tableCleared()
{
    for (int index : m_lease)
        m_leftLease.insert(m_table.entries[index].sn);
    m_lease.clear();
}

void LedgerLeaseStore::drop()
{
    for (int index : m_lease)
        m_table.entries[index].state = SerialNumberTable::Used;
    m_lease.clear();
    m_leftLease.clear();
}
