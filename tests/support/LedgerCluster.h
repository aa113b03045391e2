// The test's PostgreSQL server (the cluster with-postgres.sh started), stopped and started
// again by a test of a ledger outage.
#pragma once

#include <QProcess>
#include <QString>

// action: "stop" or "start"; waits until the server is down or accepts connections.
inline bool runLedgerCluster(const char *action)
{
    QProcess ctl;
    ctl.start(QStringLiteral("pg_ctlcluster"),
              {qEnvironmentVariable("PGVERSION"), QStringLiteral("regress"), QString::fromLatin1(action),
               QStringLiteral("-m"), QStringLiteral("fast")});
    return ctl.waitForFinished(60000) && ctl.exitCode() == 0;
}
