// Serial numbers of a station alone: the first free entry in pool order.
#include "config/HistoryFileStore.h"

TakenSerialNumber HistoryFileStore::take()
{
    std::lock_guard lock(m_table.mutex);
    if (m_table.history.refused())
        return {};
    const int index = m_table.nextFree(m_table.firstFreeHint);
    m_table.firstFreeHint = index < 0 ? m_table.count : index + 1;
    if (index < 0)
        return {};
    SerialNumberTable::Entry &e = m_table.entries[index];
    // On stable storage before it is handed out: a crash before its mark leaves it
    // reserved, and the next start counts it used.
    if (!m_table.journal.reserve({e.sn})) {
        m_table.giveBack(index);
        return {QString(), -1, true};
    }
    e.state = SerialNumberTable::Taken;
    return {e.sn, index};
}

void HistoryFileStore::putBack(int index)
{
    // Should the withdrawal not reach the file, the number merely counts as used at the
    // next start.
    m_table.journal.withdraw({m_table.entries[index].sn});
    m_table.giveBack(index);
}
