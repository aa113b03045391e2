// A device attempt's numbers, record and their way to the ledger and the log.
#include "download/DeviceAttempt.h"

#include <QUuid>

DeviceAttempt::DeviceAttempt(SerialNumberPools &pools, LedgerOutbox &outbox, ProductionLog &log)
    : m_pools(pools), m_outbox(outbox), m_log(log)
{
}

void DeviceAttempt::begin(const ProductionRecord &identity, SerialLedger *ledger)
{
    m_record = identity;
    m_record.attemptId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_record.startTime = QDateTime::currentDateTime();
    m_ledger = ledger;
    m_timer.start();
    m_open = true;
    m_ledgerHolds.reset();
    m_deferredMarks.clear();
    m_deferredUid.reset();
}

std::optional<DeviceAttempt::TakeFailure> DeviceAttempt::takeNumbers(bool mbsn, bool psn)
{
    for (auto [asked, pool, taken] : {std::tuple{mbsn, &m_pools.mbsn, &m_mbsn}, std::tuple{psn, &m_pools.psn, &m_psn}}) {
        if (!asked)
            continue;
        *taken = pool->take();
        if (taken->ledgerLost)
            return TakeFailure{pool->kind(), TakeFailure::LedgerLost};
        if (taken->unrecorded)
            return TakeFailure{pool->kind(), TakeFailure::Unrecorded};
        if (taken->index < 0)
            return TakeFailure{pool->kind(), TakeFailure::Exhausted};
    }
    return std::nullopt;
}

void DeviceAttempt::close(ProductionRecord &record, ProductionRecord::Result result, const QString &text,
                          int retries) const
{
    record.retries = retries;
    record.endTime = QDateTime::currentDateTime();
    record.durationMs = m_timer.elapsed();
    record.result = result;
    record.statusText = text;
}

SerialLedger::Outcome DeviceAttempt::deliver(const ProductionRecord &record, const QList<LedgerNumber> &marks,
                                             std::optional<uint32_t> uid)
{
    if (m_outbox.deliver(*m_ledger) != 0)
        return SerialLedger::Outcome::Unreachable;
    return marks.isEmpty() ? m_ledger->record(record) : m_ledger->markUsed(marks, uid, &record);
}

DeviceAttempt::Marked DeviceAttempt::markNumbersUsed(std::optional<uint32_t> uid, ProductionRecord::Result result,
                                                     const QString &text, int retries)
{
    ProductionRecord withMarks = m_record;
    withMarks.mbsn = m_mbsn.sn;
    withMarks.psn = m_psn.sn;
    close(withMarks, result, text, retries);
    QList<LedgerNumber> numbers;
    if (!withMarks.mbsn.isEmpty())
        numbers.append({SerialKind::Mbsn, withMarks.mbsn});
    if (!withMarks.psn.isEmpty())
        numbers.append({SerialKind::Psn, withMarks.psn});

    // The ledger first, both numbers and the record at once: no device is ever half marked.
    LedgerMark ledgerMark = LedgerMark::Marked;
    if (m_ledger && !numbers.isEmpty()) {
        switch (deliver(withMarks, numbers, uid)) {
        case SerialLedger::Outcome::Done:
            m_ledgerHolds = withMarks;
            break;
        case SerialLedger::Outcome::Unreachable:
            // Reserved to this station already: the device goes on, its marks kept for the end.
            ledgerMark = LedgerMark::Deferred;
            m_deferredMarks = numbers;
            m_deferredUid = uid;
            break;
        case SerialLedger::Outcome::Held:
            ledgerMark = LedgerMark::Lost;
            break;
        }
    }
    const SerialNumberPool::Mark mbsnMark = m_pools.mbsn.markUsed(m_mbsn.index, uid, ledgerMark, &withMarks);
    const SerialNumberPool::Mark psnMark = m_pools.psn.markUsed(m_psn.index, uid, ledgerMark, &withMarks);
    // Spent whatever the marks' outcome: the record names what the device may hold.
    m_record.mbsn = withMarks.mbsn;
    m_record.psn = withMarks.psn;
    if (ledgerMark == LedgerMark::Lost)
        return Marked::LedgerLost;
    if (!mbsnMark)
        return Marked::MbsnHistoryFailed;
    if (!psnMark)
        return Marked::PsnHistoryFailed;
    return Marked::Done;
}

void DeviceAttempt::releaseNumbers()
{
    // The pools only free taken entries: a number marked used stays used.
    m_pools.mbsn.release(m_mbsn.index);
    m_pools.psn.release(m_psn.index);
    forgetNumbers();
}

bool DeviceAttempt::end(ProductionRecord::Result result, const QString &text, int retries)
{
    m_open = false;
    // The outcome the ledger holds with the marks is this very record, times included, so
    // that the ledger and the log say the same.
    const bool inLedger = m_ledgerHolds && m_ledgerHolds->result == result && m_ledgerHolds->statusText == text;
    if (inLedger)
        m_record = *m_ledgerHolds;
    else
        close(m_record, result, text, retries);
    if (m_ledger && !inLedger) {
        SerialLedger::Outcome outcome = deliver(m_record, m_deferredMarks, m_deferredUid);
        // Numbers another station holds are no mark of this one's to make (the outbox does
        // the same): the record goes alone.
        if (outcome == SerialLedger::Outcome::Held)
            outcome = m_ledger->record(m_record);
        if (outcome == SerialLedger::Outcome::Done)
            m_ledgerHolds = m_record;
        else
            m_outbox.add(m_record, m_deferredMarks, m_deferredUid);
        m_deferredMarks.clear();
    }
    return m_log.append(m_record);
}
