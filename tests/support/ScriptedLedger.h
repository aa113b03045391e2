// A shared ledger in memory for tests without a server: it holds what another station
// took (`others`), answers every exchange as `answer` says (Done: as a server would;
// Unreachable: away; Held: every mark refused), and keeps what the station asked of it.
#pragma once

#include "config/SerialLedger.h"

#include <QSet>
#include <QStringList>
#include <utility>

class ScriptedLedger : public SerialLedger {
public:
    QSet<QString> others;
    QSet<QString> mine;
    Outcome answer = Outcome::Done;
    int claims = 0;
    int leases = 0;
    qint64 cursor = 0;
    QStringList released;
    // The attempts whose records the ledger took, in order, with the marks that came with
    // each ("attempt:MBSN,PSN", or "attempt:" for a record alone).
    QStringList delivered;
    QSet<QString> used;

    std::optional<qint64> claimBlock(SerialKind, const QString &, int size) override
    {
        if (!answering())
            return std::nullopt;
        ++claims;
        return std::exchange(cursor, cursor + size);
    }
    std::optional<QStringList> lease(SerialKind, const QStringList &candidates) override
    {
        if (!answering())
            return std::nullopt;
        ++leases;
        QStringList granted;
        for (const QString &sn : candidates) {
            if (!others.contains(sn) && !mine.contains(sn)) {
                mine.insert(sn);
                granted << sn;
            }
        }
        return granted;
    }
    Outcome markFields(const QList<LedgerNumber> &numbers, std::optional<uint32_t>, const QString &attemptId,
                       const QStringList &) override
    {
        if (answer != Outcome::Done)
            return answer;
        QStringList marks;
        for (const LedgerNumber &n : numbers) {
            used.insert(n.sn);
            marks << n.sn;
        }
        if (!attemptId.isEmpty())
            delivered << attemptId + QLatin1Char(':') + marks.join(QLatin1Char(','));
        return Outcome::Done;
    }
    void release(SerialKind, const QStringList &numbers) override
    {
        released << numbers;
        for (const QString &sn : numbers)
            mine.remove(sn);
    }
    bool answering() const override { return answer != Outcome::Unreachable; }
    Outcome recordFields(const QString &attemptId, const QStringList &) override
    {
        if (!answering())
            return Outcome::Unreachable;
        delivered << attemptId + QLatin1Char(':');
        return Outcome::Done;
    }
    std::optional<QSet<QString>> held(SerialKind, const QStringList &candidates) override
    {
        QSet<QString> found;
        for (const QString &sn : candidates) {
            if (others.contains(sn))
                found.insert(sn);
        }
        return found;
    }
};
