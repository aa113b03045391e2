// Station counters from production records.
#include "download/ProductionCounters.h"

namespace {

void count(ProductionCounters::Tally &tally, const ProductionRecord &record)
{
    if (record.result == ProductionRecord::Result::Finished) {
        ++tally.passed;
        tally.finishedMs += record.durationMs;
    } else if (record.result == ProductionRecord::Result::Failed) {
        ++tally.failed;
        ++tally.failuresByCause[record.statusText];
    }
}

} // namespace

void ProductionCounters::add(const ProductionRecord &record)
{
    if (record.row < 1 || record.row > kPortCount)
        return;
    count(m_rows[size_t(record.row - 1)], record);
    count(m_station, record);
}

void ProductionCounters::reset()
{
    m_rows = {};
    m_station = {};
}

double ProductionCounters::yieldPercent() const
{
    const int attempts = m_station.passed + m_station.failed;
    return attempts == 0 ? 0.0 : 100.0 * m_station.passed / attempts;
}

qint64 ProductionCounters::meanCycleMs() const
{
    return m_station.passed == 0 ? 0 : m_station.finishedMs / m_station.passed;
}
