// Passes and failures of a station since its job was loaded, counted from the production
// records of the download threads: per row with the failures by cause (their status
// text), and for the whole station with the yield and the mean cycle time of finished
// devices. Stopped attempts count as neither. The window's counters read it.
#pragma once

#include "config/DownloadSettings.h"
#include "config/ProductionRecord.h"

#include <QMap>
#include <QString>
#include <array>

class ProductionCounters {
public:
    struct Tally {
        int passed = 0;
        int failed = 0;
        QMap<QString, int> failuresByCause;
        qint64 finishedMs = 0;  // summed cycle times of the finished devices
    };

    // Counts a record of row record.row (1 ... 16); other rows are ignored.
    void add(const ProductionRecord &record);
    void reset();

    const Tally &row(int index) const { return m_rows[size_t(index)]; }  // 0 ... 15
    const Tally &station() const { return m_station; }
    // Finished share of finished and failed devices in percent; 0 before the first.
    double yieldPercent() const;
    // Mean cycle time of the finished devices in milliseconds; 0 before the first.
    qint64 meanCycleMs() const;

private:
    std::array<Tally, kPortCount> m_rows{};
    Tally m_station;
};
