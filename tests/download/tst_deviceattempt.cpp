// A device attempt without threads, windows or a server: its numbers, their marks and the
// one way its record and marks take to the ledger, the outbox and the production log.
#include "config/DownloadSettings.h"
#include "config/Reporter.h"
#include "download/DeviceAttempt.h"
#include "tests/support/CsvRows.h"
#include "tests/support/ScriptedLedger.h"
#include "tests/support/SerialNumberDefaults.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Result = ProductionRecord::Result;
using Outcome = SerialLedger::Outcome;

constexpr uint32_t kUid = 0x1234u;

// A station with both kinds in use and its pools on a scripted ledger.
struct Station {
    Station()
    {
        setSerialNumberDefaults(settings);
        for (SerialNumberPool *pool : {&pools.mbsn, &pools.psn}) {
            pool->setLedger(&ledger);
            pool->readHistory();
            pool->prepare();
        }
    }
    // An attempt that got its numbers.
    std::unique_ptr<DeviceAttempt> attemptWithNumbers()
    {
        auto attempt = std::make_unique<DeviceAttempt>(pools, outbox, log);
        ProductionRecord identity;
        identity.station = QStringLiteral("A");
        identity.row = 3;
        attempt->begin(identity, &ledger);
        if (attempt->takeNumbers(true, true))
            return nullptr;
        return attempt;
    }

    QTemporaryDir dir;
    DownloadSettings settings;
    RecordingReporter reporter;
    ScriptedLedger ledger;
    SerialNumberPools pools{settings, reporter, dir.path()};
    LedgerOutbox outbox{dir.path()};
    ProductionLog log{dir.path()};
};

}  // namespace

class TestDeviceAttempt : public QObject {
    Q_OBJECT
private slots:
    void marksAndRecordTakeOneWay_data();
    void marksAndRecordTakeOneWay();
    void numbersOfAFailureBeforeTheRecordReturn();
    void recordTheLogRefusedEndsAsFailed();
};

void TestDeviceAttempt::marksAndRecordTakeOneWay_data()
{
    QTest::addColumn<int>("atMark");
    QTest::addColumn<int>("marked");
    QTest::addColumn<bool>("inOutbox");
    QTest::addColumn<bool>("usedInLedger");
    // The ledger answers: one exchange carries both marks and the record, the end adds none.
    QTest::newRow("ledger answers") << int(Outcome::Done) << int(DeviceAttempt::Marked::Done) << false << true;
    // Away: the device goes on from its lease; marks and record wait together in the outbox.
    QTest::newRow("ledger away") << int(Outcome::Unreachable) << int(DeviceAttempt::Marked::Done) << true << false;
    // Another station holds a number: the device may hold it, so it is spent here all the
    // same, and the record goes to the ledger alone.
    QTest::newRow("number held elsewhere") << int(Outcome::Held) << int(DeviceAttempt::Marked::LedgerLost) << false
                                           << false;
}

void TestDeviceAttempt::marksAndRecordTakeOneWay()
{
    QFETCH(int, atMark);
    QFETCH(int, marked);
    QFETCH(bool, inOutbox);
    QFETCH(bool, usedInLedger);
    Station station;
    auto attempt = station.attemptWithNumbers();
    QVERIFY(attempt);
    const QString mbsn = attempt->mbsn();
    const QString psn = attempt->psn();
    const QString id = attempt->record().attemptId;

    station.ledger.answer = Outcome(atMark);
    QCOMPARE(int(attempt->markNumbersUsed(kUid, Result::Finished, QStringLiteral("Finished!"), 2)), marked);
    QVERIFY(station.pools.mbsn.inHistory(mbsn) && station.pools.psn.inHistory(psn));
    const Result result = marked == int(DeviceAttempt::Marked::Done) ? Result::Finished : Result::Failed;
    const QString text = result == Result::Finished ? QStringLiteral("Finished!") : QStringLiteral("Lost!");
    if (Outcome(atMark) == Outcome::Held)
        station.ledger.answer = Outcome::Done;
    QVERIFY(attempt->end(result, text, 2));

    QCOMPARE(station.outbox.waiting(), inOutbox ? 1 : 0);
    QCOMPARE(station.ledger.used.contains(mbsn) && station.ledger.used.contains(psn), usedInLedger);
    if (usedInLedger)
        QCOMPARE(station.ledger.delivered, QStringList{id + QLatin1Char(':') + mbsn + QLatin1Char(',') + psn});
    if (Outcome(atMark) == Outcome::Held)
        QCOMPARE(station.ledger.delivered, QStringList{id + QLatin1Char(':')});

    // The log holds the attempt once, with the numbers it may carry and its retries.
    const QList<QStringList> rows = productionLogRows(station.dir.path());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(logField(rows.first(), "mbsn"), mbsn);
    QCOMPARE(logField(rows.first(), "psn"), psn);
    QCOMPARE(logField(rows.first(), "retries"), QStringLiteral("2"));

    // Back again: what waited goes first, in order, before the next device's marks.
    if (inOutbox) {
        station.ledger.answer = Outcome::Done;
        auto next = station.attemptWithNumbers();
        QVERIFY(next);
        QCOMPARE(next->markNumbersUsed(kUid, Result::Finished, QStringLiteral("Finished!"), 0),
                 DeviceAttempt::Marked::Done);
        QCOMPARE(station.ledger.delivered.size(), 2);
        QCOMPARE(station.ledger.delivered.first(), id + QLatin1Char(':') + mbsn + QLatin1Char(',') + psn);
        QCOMPARE(station.outbox.waiting(), 0);
    }
}

// A failure before any byte of the factory record went out: the numbers go back and the
// next device gets them; the record names none.
void TestDeviceAttempt::numbersOfAFailureBeforeTheRecordReturn()
{
    Station station;
    auto attempt = station.attemptWithNumbers();
    QVERIFY(attempt);
    const QString mbsn = attempt->mbsn();
    attempt->releaseNumbers();
    QVERIFY(attempt->end(Result::Failed, QStringLiteral("Read factory setting data failed!"), 0));
    QVERIFY(attempt->record().mbsn.isEmpty());
    QVERIFY(!station.pools.mbsn.inHistory(mbsn));
    auto next = station.attemptWithNumbers();
    QVERIFY(next);
    QCOMPARE(next->mbsn(), mbsn);
}

// A finished device whose record the log refuses fails after all: the same attempt ends
// again, and the ledger's record is replaced by the failure.
void TestDeviceAttempt::recordTheLogRefusedEndsAsFailed()
{
    Station station;
    auto attempt = station.attemptWithNumbers();
    QVERIFY(attempt);
    QCOMPARE(attempt->markNumbersUsed(kUid, Result::Finished, QStringLiteral("Finished!"), 0),
             DeviceAttempt::Marked::Done);
    // A folder where today's log file belongs: no line can be appended.
    QVERIFY(QDir().mkpath(station.log.filePath(QDate::currentDate())));
    QVERIFY(!attempt->end(Result::Finished, QStringLiteral("Finished!"), 0));
    attempt->reopen();
    QVERIFY(!attempt->end(Result::Failed, QStringLiteral("Can't write the production log!"), 0));
    QCOMPARE(station.ledger.delivered.size(), 2);
    QCOMPARE(station.ledger.delivered.last(), attempt->record().attemptId + QLatin1Char(':'));
}

QTEST_GUILESS_MAIN(TestDeviceAttempt)
#include "tst_deviceattempt.moc"
