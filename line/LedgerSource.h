// The line view's data from the shared ledger: the rows' published states, the heartbeats
// and the production records, read over a connection of its own that only reads.
#pragma once

#include "config/SerialLedger.h"
#include "line/LineData.h"

#include <QSqlDatabase>
#include <QSqlQuery>


class LedgerSource : public LineSource {
public:
    // uri: the ledger's address as the station takes it. refusal: why it cannot be used,
    // empty when it can.
    LedgerSource(const QString &uri, QString *refusal);
    ~LedgerSource() override;

    std::optional<LineNow> now(const LinePeriod &today) override;
    std::optional<LineYield> yield(const LinePeriod &period) override;
    std::optional<QList<QStringList>> records(const RecordFilter &filter, qsizetype limit) override;
    QString lastError() const override { return m_lastError; }

private:
    // The connection, opened or opened again when needed; nullptr when it cannot be.
    QSqlDatabase *connection();
    // A forward-only query on the connection; nullopt without one.
    std::optional<QSqlQuery> query();
    // Runs the prepared `q`; false (the reason kept, the connection dropped) when it fails.
    bool run(QSqlQuery &q);

    const QString m_connectionName;
    LedgerAddress m_address;
    QSqlDatabase m_db;
    QString m_lastError;
};
