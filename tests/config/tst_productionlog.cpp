// Tests of the production log: the CSV form of a record, the daily file with its header,
// durable appends after a cut-off line, and many threads and stations appending at once.
#include "config/ProductionLog.h"
#include "tests/support/CsvRows.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <barrier>
#include <memory>
#include <thread>
#include <vector>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ProductionRecord sampleRecord()
{
    ProductionRecord record;
    const QDateTime start(QDate(2026, 3, 14), QTime(23, 59, 58, 250));
    record.startTime = start;
    record.endTime = start.addMSecs(1500);
    record.station = QStringLiteral("line-3");
    record.mode = QStringLiteral("serial");
    record.row = 4;
    record.port = QStringLiteral("COM4");
    record.chipId = 0x88090001;
    record.chipFamily = QStringLiteral("Q41");
    record.encryptedUid = 0x00ABCDEF;
    record.mbsn = QStringLiteral("MB0000001");
    record.firmware = {QStringLiteral("fw, \"final\".lod"), 1234, QStringLiteral("ab12")};
    record.result = ProductionRecord::Result::Finished;
    record.statusText = QStringLiteral("Finished!");
    record.durationMs = 1500;
    record.payloadBytes = 65536;
    return record;
}

} // namespace

class tst_ProductionLog : public QObject {
    Q_OBJECT
private slots:
    void csvLineQuotesWhereRequired_data();
    void csvLineQuotesWhereRequired();
    void recordGoesToTheFileOfItsLocalDay();
    void jsonKeysKeepOneType_data();
    void jsonKeysKeepOneType();
    void cutOffLineIsClosed_data();
    void cutOffLineIsClosed();
    void unwritableLogFails();
    void sixteenThreadsNeverInterleave();
    void stationsSharingTheFolderWriteOneHeader();
    void jobFileFactsHashTheBytes();
};

void tst_ProductionLog::csvLineQuotesWhereRequired_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("cells");  // what a CSV reader gets; empty: the fields
    QTest::newRow("plain") << QStringList{"a", "", "c"} << QByteArray("a,,c") << QStringList();
    QTest::newRow("comma") << QStringList{"a,b", "c"} << QByteArray("\"a,b\",c") << QStringList();
    QTest::newRow("quote") << QStringList{"say \"hi\""} << QByteArray("\"say \"\"hi\"\"\"")
                           << QStringList();
    QTest::newRow("line end") << QStringList{"a\r\nb", "c\nd"}
                              << QByteArray("\"a\r\nb\",\"c\nd\"") << QStringList();
    QTest::newRow("utf-8") << QStringList{QStringLiteral("读取芯片ID错误")}
                           << QStringLiteral("读取芯片ID错误").toUtf8() << QStringList();
    // A spreadsheet would evaluate these: a leading apostrophe inside the quotes makes them text.
    QTest::newRow("equals") << QStringList{"=1+2", "a"} << QByteArray("\"'=1+2\",a")
                            << QStringList{"'=1+2", "a"};
    QTest::newRow("plus") << QStringList{"a", "+1"} << QByteArray("a,\"'+1\"") << QStringList{"a", "'+1"};
    QTest::newRow("minus") << QStringList{"-2"} << QByteArray("\"'-2\"") << QStringList{"'-2"};
    QTest::newRow("at") << QStringList{"@SUM(A1)"} << QByteArray("\"'@SUM(A1)\"")
                        << QStringList{"'@SUM(A1)"};
    QTest::newRow("tab") << QStringList{"\t=x"} << QByteArray("\"'\t=x\"") << QStringList{"'\t=x"};
    QTest::newRow("carriage return") << QStringList{"\r\n=x"} << QByteArray("\"'\r\n=x\"")
                                     << QStringList{"'\r\n=x"};
    QTest::newRow("formula with a comma and quotes")
        << QStringList{"=HYPERLINK(\"x\",1)"} << QByteArray("\"'=HYPERLINK(\"\"x\"\",1)\"")
        << QStringList{"'=HYPERLINK(\"x\",1)"};
    QTest::newRow("signs past the start") << QStringList{"a=b", "1-2", "x@y"}
                                          << QByteArray("a=b,1-2,x@y") << QStringList();
}

void tst_ProductionLog::csvLineQuotesWhereRequired()
{
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, line);
    QFETCH(QStringList, cells);
    QCOMPARE(ProductionLog::csvLine(fields), line);
    bool ok = false;
    const QList<QStringList> rows = csvRows(line + "\r\n", &ok);
    QVERIFY(ok);
    QCOMPARE(rows, QList<QStringList>{cells.isEmpty() ? fields : cells});
}

void tst_ProductionLog::recordGoesToTheFileOfItsLocalDay()
{
    QTemporaryDir dir;
    ProductionLog log(dir.path());
    ProductionRecord record = sampleRecord();
    QVERIFY(log.append(record));
    // Ended after midnight: the next day's file, with a header of its own.
    record.endTime = record.endTime.addSecs(1);
    record.result = ProductionRecord::Result::Failed;
    record.statusText = QStringLiteral("Verify flash failed!");
    record.mbsn.clear();
    QVERIFY(log.append(record));

    const QString first = dir.path() + QStringLiteral("/log/production-2026-03-14.csv");
    const QString second = dir.path() + QStringLiteral("/log/production-2026-03-15.csv");
    QCOMPARE(log.filePath(QDate(2026, 3, 14)), first);
    bool ok = false;
    const QList<QStringList> rows = csvRows(readFile(first), &ok);
    QVERIFY(ok);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], ProductionRecord::columns());
    const QStringList fields = rows[1];
    QCOMPARE(fields.size(), ProductionRecord::columns().size());
    const auto field = [&](const char *column) {
        return fields.value(ProductionRecord::columns().indexOf(QLatin1String(column)));
    };
    QVERIFY2(field("start_time").startsWith(QLatin1String("2026-03-14T23:59:58.250")),
             qPrintable(field("start_time")));
    // ISO 8601 with the offset ("Z" or "+hh:mm"), so the time is unambiguous.
    const QDateTime end = QDateTime::fromString(field("end_time"), Qt::ISODateWithMs);
    QCOMPARE(end, sampleRecord().endTime);
    QVERIFY(end.timeSpec() != Qt::LocalTime);
    QCOMPARE(field("row"), QStringLiteral("4"));
    QCOMPARE(field("chip_id"), QStringLiteral("0x88090001"));
    QCOMPARE(field("encrypted_uid"), QStringLiteral("0x00ABCDEF"));
    QCOMPARE(field("psn"), QString());
    QCOMPARE(field("firmware_file"), QStringLiteral("fw, \"final\".lod"));
    QCOMPARE(field("firmware_size"), QStringLiteral("1234"));
    QCOMPARE(field("update_file"), QString());
    QCOMPARE(field("update_size"), QString());
    QCOMPARE(field("result"), QStringLiteral("finished"));
    QCOMPARE(field("duration_ms"), QStringLiteral("1500"));
    QCOMPARE(field("payload_bytes"), QStringLiteral("65536"));

    const QList<QStringList> next = csvRows(readFile(second), &ok);
    QVERIFY(ok);
    QCOMPARE(next.size(), 2);
    QCOMPARE(next[1].at(ProductionRecord::columns().indexOf(QLatin1String("result"))),
             QStringLiteral("failed"));

    // The JSON form carries the same facts, numbers as numbers.
    const QJsonObject json = sampleRecord().toJson();
    QCOMPARE(json.value(QLatin1String("row")).toInt(), 4);
    QCOMPARE(json.value(QLatin1String("payload_bytes")).toInteger(), 65536);
    QCOMPARE(json.value(QLatin1String("mbsn")).toString(), QStringLiteral("MB0000001"));
    QCOMPARE(json.size(), ProductionRecord::columns().size());
}

void tst_ProductionLog::jsonKeysKeepOneType_data()
{
    QTest::addColumn<bool>("updateFile");
    QTest::newRow("without an update file") << false;
    QTest::newRow("with an update file") << true;
}

// A line's software reads the records by key: a size is a number, or null without its file.
void tst_ProductionLog::jsonKeysKeepOneType()
{
    QFETCH(bool, updateFile);
    ProductionRecord record = sampleRecord();
    if (updateFile)
        record.update = {QStringLiteral("audio.cfp"), 512, QStringLiteral("cd34")};
    const QJsonObject json = record.toJson();
    const QStringList numbers{"row", "firmware_size", "update_size", "duration_ms", "payload_bytes",
                              "retries"};
    QCOMPARE(json.size(), ProductionRecord::columns().size());
    for (const QString &column : ProductionRecord::columns()) {
        const QJsonValue value = json.value(column);
        if (column == QLatin1String("update_size") && !updateFile)
            QVERIFY2(value.isNull(), qPrintable(column));
        else
            QVERIFY2(numbers.contains(column) ? value.isDouble() : value.isString(), qPrintable(column));
    }
    if (updateFile)
        QCOMPARE(json.value(QLatin1String("update_size")).toInteger(), 512);
}

void tst_ProductionLog::cutOffLineIsClosed_data()
{
    QTest::addColumn<QByteArray>("tail");  // what a crash left of a line
    QTest::newRow("in an unquoted field") << QByteArray("2026-03-14T23:59:59,half a li");
    QTest::newRow("in a quoted field") << QByteArray("2026-03-14T23:59:59,\"port 1, dev");
    QTest::newRow("after a line break in a quoted field") << QByteArray("a,\"two\r\n");
    QTest::newRow("after a doubled quote") << QByteArray("a,\"say \"\"hi\"\"");
    QTest::newRow("after a closing quote") << QByteArray("a,\"say\"");
    QTest::newRow("between CR and LF") << QByteArray("a,b\r");
}

// A crash leaves part of a line. The next start closes it, and so does the next append
// after a station on the same folder crashed; either way a strict reader sees the cut line
// as a row of its own and every record after it whole.
void tst_ProductionLog::cutOffLineIsClosed()
{
    QFETCH(QByteArray, tail);
    QTemporaryDir dir;
    const ProductionRecord record = sampleRecord();
    const QString path = ProductionLog(dir.path()).filePath(record.endTime.date());
    const auto crash = [&] {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(tail), tail.size());
    };
    const auto rows = [&path] {
        bool ok = false;
        const QList<QStringList> read = csvRows(readFile(path), &ok);
        return ok ? read : QList<QStringList>();
    };
    {
        ProductionLog first(dir.path());
        QVERIFY(first.append(record));
        crash();
    }
    ProductionLog restarted(dir.path());
    QVERIFY(restarted.closeCutOffLine());
    QCOMPARE(rows().size(), 3);
    QVERIFY(restarted.append(record));
    crash();
    QVERIFY(restarted.append(record));
    const QList<QStringList> read = rows();
    QCOMPARE(read.size(), 6);
    for (int i : {1, 3, 5})
        QCOMPARE(read[i], record.fields());
}

void tst_ProductionLog::unwritableLogFails()
{
    QTemporaryDir dir;
    QFile blocker(dir.path() + QStringLiteral("/log"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ProductionLog log(dir.path());
    QVERIFY(!log.append(sampleRecord()));
}

void tst_ProductionLog::sixteenThreadsNeverInterleave()
{
    QTemporaryDir dir;
    ProductionLog log(dir.path());
    constexpr int kThreads = 16;
    constexpr int kRecordsEach = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, &failures, t] {
            ProductionRecord record = sampleRecord();
            record.row = t + 1;
            for (int i = 0; i < kRecordsEach; ++i) {
                // Long texts with separators, so a torn line cannot pass for a whole one.
                record.statusText = QStringLiteral("port %1, device %2, \"%3\"\n")
                                        .arg(t + 1)
                                        .arg(i)
                                        .arg(QString(200, QLatin1Char('x')));
                record.payloadBytes = i;
                if (!log.append(record))
                    ++failures;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);

    bool ok = false;
    const QList<QStringList> rows =
        csvRows(readFile(log.filePath(sampleRecord().endTime.date())), &ok);
    QVERIFY(ok);
    QCOMPARE(rows.size(), 1 + kThreads * kRecordsEach);
    const int rowColumn = ProductionRecord::columns().indexOf(QLatin1String("row"));
    const int textColumn = ProductionRecord::columns().indexOf(QLatin1String("status_text"));
    const int payloadColumn = ProductionRecord::columns().indexOf(QLatin1String("payload_bytes"));
    QList<QList<int>> seen(kThreads);
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList &fields = rows[i];
        QCOMPARE(fields.size(), ProductionRecord::columns().size());
        const int port = fields[rowColumn].toInt();
        const int device = fields[payloadColumn].toInt();
        QVERIFY(fields[textColumn].startsWith(QStringLiteral("port %1, device %2,").arg(port).arg(device)));
        seen[port - 1] << device;
    }
    for (const QList<int> &devices : seen) {
        QCOMPARE(devices.size(), kRecordsEach);
        for (int i = 0; i < kRecordsEach; ++i)
            QCOMPARE(devices[i], i);
    }
}

// Each station is a ProductionLog of its own, as in a process of its own: only the folder's
// lock file makes them take turns. They all start each day's file at once.
void tst_ProductionLog::stationsSharingTheFolderWriteOneHeader()
{
    QTemporaryDir dir;
    constexpr int kStations = 4;
    constexpr int kDays = 50;
    std::barrier dayStart(kStations);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int station = 1; station <= kStations; ++station) {
        threads.emplace_back([&, station] {
            ProductionLog log(dir.path());
            ProductionRecord record = sampleRecord();
            record.row = station;
            for (int day = 0; day < kDays; ++day) {
                record.endTime = sampleRecord().endTime.addDays(day);
                dayStart.arrive_and_wait();
                if (!log.append(record))
                    ++failures;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    const ProductionLog log(dir.path());
    for (int day = 0; day < kDays; ++day) {
        const QString path = log.filePath(sampleRecord().endTime.addDays(day).date());
        bool ok = false;
        const QList<QStringList> rows = csvRows(readFile(path), &ok);
        QVERIFY2(ok, qPrintable(path));
        QCOMPARE(rows.count(ProductionRecord::columns()), 1);
        QCOMPARE(rows.first(), ProductionRecord::columns());
        QCOMPARE(rows.size(), 1 + kStations);
    }
}

void tst_ProductionLog::jobFileFactsHashTheBytes()
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/job.lod");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    const JobFileFacts facts = jobFileFacts(path);
    // The file's name, as the log's column holds it; its digest tells the job apart.
    QCOMPARE(facts.name, QStringLiteral("job.lod"));
    QCOMPARE(facts.size, 3);
    QCOMPARE(facts.sha256,
             QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    const JobFileFacts missing = jobFileFacts(dir.path() + QStringLiteral("/gone.lod"));
    QVERIFY(missing.sha256.isEmpty());
}

QTEST_GUILESS_MAIN(tst_ProductionLog)
#include "tst_productionlog.moc"
