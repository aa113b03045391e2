// The store of a station alone: a number is reserved in the journal before it goes out
// and recorded in the history file once it is in a device.
#pragma once

#include "config/SerialNumberStore.h"

class HistoryFileStore : public SerialNumberStore {
public:
    using SerialNumberStore::SerialNumberStore;

    TakenSerialNumber take() override;
    void putBack(int index) override;
    bool recordUsed(const QString &, std::optional<uint32_t>, LedgerMark, const ProductionRecord *) override
    {
        return true;
    }
};
