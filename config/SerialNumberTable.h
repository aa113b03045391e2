// The pool table of one kind: the candidate numbers in the order their source offered
// them and where each stands. It decides nothing about storage. Its history file and
// reservation journal sit beside it under the same lock, so that a number's state and
// its records change together; the pool's store (SerialNumberStore.h) decides how a
// number goes out and where its use is recorded.
#pragma once

#include "config/ReservationJournal.h"
#include "config/SerialNumberHistory.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

enum class SerialKind { Mbsn = 1, Psn = 2 };

// A number handed out by take(): its text and its entry index (−1 and an empty text
// when nothing was handed out). unrecorded: a free number existed, but its reservation
// could not be written, so it was not handed out. ledgerLost: the shared ledger could not
// be asked, so nothing was handed out.
struct TakenSerialNumber {
    QString sn;
    int index = -1;
    bool unrecorded = false;
    bool ledgerLost = false;
};

struct SerialNumberTable {
    // Room for this many numbers, whatever MAX_NUM or a spreadsheet says.
    static constexpr int kCapacity = 100000;
    // Stations whose sources begin with the same candidates share a source key.
    static constexpr qint64 kSourceKeyCandidates = 64;

    // Leased: reserved for this station in the shared ledger, not handed out yet.
    enum EntryState : int32_t { Free = 0, Taken = 1, Used = 2, Leased = 3 };
    struct Entry {
        int32_t state = Free;
        QString sn;
        // Its place among the candidates the pool's source offered, stored or not: the
        // same on every station that fills its pool from the same source.
        qint64 ordinal = 0;
    };

    SerialNumberTable(const QString &historyPath, const QString &historyHeader, const QString &journalPath,
                      Reporter &reporter)
        : entries(kCapacity), history(historyPath, historyHeader, reporter), journal(journalPath)
    {
    }

    // Under the lock, as is all that follows.
    bool holds(int index, EntryState state) const { return index >= 0 && index < count && entries[index].state == state; }
    // The first free entry from `from` in index order, or −1; entries found in the history
    // on the way (settled reservations of an earlier run) become used.
    int nextFree(int from)
    {
        for (int i = from; i < count; ++i) {
            Entry &e = entries[i];
            if (e.state != Free)
                continue;
            if (history.contains(e.sn)) {
                e.state = Used;
                continue;
            }
            return i;
        }
        return -1;
    }
    void giveBack(int index)
    {
        entries[index].state = Free;
        firstFreeHint = std::min(firstFreeHint, index);
    }

    mutable std::mutex mutex;
    std::vector<Entry> entries;  // kCapacity entries, allocated once
    int count = 0;
    int firstFreeHint = 0;  // no free entry lies below this index
    QSet<QString> numbers;  // the numbers of entries 0 to count − 1
    // Candidates the source offered since the table was cleared, and the key stations
    // filling their pools from the same source share (a digest of the first candidates).
    qint64 offered = 0;
    QByteArray firstOffered;
    QString sourceKey;
    SerialNumberHistory history;
    ReservationJournal journal;
    // A pool that only looks (a check beside a running station): no file is written.
    bool readOnly = false;
};
