// Serial number pools: the number check, history files, custom generation, the pool's
// take/release/mark life cycle under 16 threads, and history that survives a kill.
#include "config/DownloadSettings.h"
#include "config/Reporter.h"
#include "config/SerialNumberPool.h"
#include "tests/support/ScriptedLedger.h"
#include "tests/support/SerialNumberDefaults.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/resource.h>

Q_DECLARE_METATYPE(SerialKind)
Q_DECLARE_METATYPE(SerialNumberPool::Appended)

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList entries(const SerialNumberPool &pool)
{
    QStringList list;
    for (int i = 0; i < pool.count(); ++i)
        list.append(pool.entry(i).sn);
    return list;
}

QStringList texts(const RecordingReporter &reporter)
{
    QStringList list;
    for (const ReportedMessage &m : reporter.messages)
        list.append(m.text);
    return list;
}

// Numbers in a history file, header excluded; each must stand on its own line.
QStringList historyLines(const QString &path)
{
    const QList<QByteArray> lines = readFile(path).split('\n');
    QStringList numbers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty())
            numbers.append(QString::fromLocal8Bit(lines[i]));
    }
    return numbers;
}

// Child side of the kill test: takes and marks numbers one by one, printing each once
// take has returned (it may now reach a device), until the parent kills it.
int runMarkChild(const QString &appDir)
{
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    settings.MBSNSOURCE_MAX_NUM = 100000;
    RecordingReporter reporter;
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, appDir);
    pool.readHistory();
    pool.prepare();
    for (;;) {
        const TakenSerialNumber taken = pool.take();
        if (taken.index < 0)
            return 1;
        std::printf("%s\n", taken.sn.toLatin1().constData());
        std::fflush(stdout);
        if (!pool.markUsed(taken.index))
            return 1;
    }
}

}  // namespace

class TestSerialNumbers : public QObject {
    Q_OBJECT

private slots:
    void isValid_data();
    void isValid();
    void readHistory_data();
    void readHistory();
    void usedNumbersOfAnyShapeAcrossRestart();
    void readHistoryCreatesHeaderOnlyFile();
    void refusedHistoryIssuesNothing_data();
    void refusedHistoryIssuesNothing();
    void generate_data();
    void generate();
    void generationStopsAtCapacity();
    void customPartMustBeLettersOrDigits_data();
    void customPartMustBeLettersOrDigits();
    void prepareSkipsWhatItMayNotGenerate_data();
    void prepareSkipsWhatItMayNotGenerate();
    void takeReleaseMark();
    void reservationsOfAnEndedRun();
    void appendDecides_data();
    void appendDecides();
    void markUsedAppendsLineToFile();
    void writeHistory();
    void writeHistoryFailure_data();
    void writeHistoryFailure();
    void writeHistoryOnAFullDisk();
    void sixteenThreadsUntilExhausted();
    void markedNumbersSurviveKill();
    void leaseFromASharedLedger();

private:
    QTemporaryDir m_dir;
};

void TestSerialNumbers::isValid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<SerialKind>("kind");
    QTest::addColumn<int>("bsnLength");
    QTest::addColumn<bool>("valid");

    const SerialKind M = SerialKind::Mbsn;
    const SerialKind P = SerialKind::Psn;
    QTest::newRow("default MBSN") << "T10MZZZ201010001" << M << 16 << true;
    QTest::newRow("15 characters") << "T10MZZZ20101000" << M << 16 << false;
    QTest::newRow("17 characters") << "T10MZZZ2010100011" << M << 16 << false;
    QTest::newRow("punctuation") << "T10MZZZ20101000-" << M << 16 << false;
    QTest::newRow("space") << "T10MZZZ2010 0001" << M << 16 << false;
    QTest::newRow("letters beyond ASCII") << QString::fromUtf8("T10MZZZ20101000\xc3\x84") << M << 16 << true;
    QTest::newRow("date placeholder") << "T10M##%%20100001" << M << 16 << true;
    QTest::newRow("two placeholders") << "T1##%%##%%100001" << M << 16 << false;
    QTest::newRow("placeholder at the end") << "T10MZZZ20101##%%" << M << 16 << true;
    QTest::newRow("placeholder cut short") << "T10MZZZ201010##%" << M << 16 << false;
    QTest::newRow("character after placeholder is checked") << "T10M##%%-0100001" << M << 16 << false;
    QTest::newRow("reversed placeholder") << "T10M%%##20100001" << M << 16 << false;
    QTest::newRow("PSN of PSNLEN") << "00000000000000000001" << P << 16 << true;
    QTest::newRow("PSN with placeholder") << "0000##%%000000000001" << P << 16 << false;
    QTest::newRow("PSN checked against PSNLEN") << "T10MZZZ201010001" << P << 16 << false;
    QTest::newRow("header word, BSNLEN 4") << "MBSN" << M << 4 << true;
}

void TestSerialNumbers::isValid()
{
    QFETCH(QString, text);
    QFETCH(SerialKind, kind);
    QFETCH(int, bsnLength);
    QFETCH(bool, valid);
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    settings.BSNLEN = bsnLength;
    QCOMPARE(isValidSerialNumber(text, kind, settings), valid);
}

void TestSerialNumbers::readHistory_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("recognised");
    QTest::addColumn<QByteArray>("rewritten");  // the file after the close-time rewrite

    const QByteArray header = "#History MBSN\n";
    const QByteArray garbage = QByteArray("\x00\xff\xfe\x01garbage\x7f", 12);
    const QByteArray longLine(4 << 20, 'A');
    QTest::newRow("two numbers") << header + "T10MZZZ201010001\nT10MZZZ201010002\n"
                                 << QStringList{"T10MZZZ201010001", "T10MZZZ201010002"}
                                 << header + "T10MZZZ201010001\nT10MZZZ201010002\n";
    QTest::newRow("trailing blank, dash, other length")
        << header + "T10MZZZ20101000 \nT10M-ZZZ20101001\nT10MZZZ20101000\nAB12\n"
        << QStringList{"T10MZZZ20101000 ", "T10M-ZZZ20101001", "T10MZZZ20101000", "AB12"}
        << header + "T10MZZZ20101000 \nT10M-ZZZ20101001\nT10MZZZ20101000\nAB12\n";
    QTest::newRow("CRLF, tabs, no final line end")
        << header + "T10MZZZ201010001\r\n\tT10MZZZ201010002"
        << QStringList{"T10MZZZ201010001", "T10MZZZ201010002"}
        << header + "T10MZZZ201010001\r\n\tT10MZZZ201010002\n";
    QTest::newRow("binary garbage and blank lines")
        << header + garbage + "\n\nT10MZZZ201010003\n" + QByteArray(4096, '\xff') + "\n"
        << QStringList{"T10MZZZ201010003"}
        << header + garbage + "\n\nT10MZZZ201010003\n" + QByteArray(4096, '\xff') + "\n";
    QTest::newRow("very long line") << header + longLine + "\nT10MZZZ201010004\n"
                                    << QStringList{"T10MZZZ201010004"}
                                    << header + longLine + "\nT10MZZZ201010004\n";
    QTest::newRow("no header") << QByteArray("T10MZZZ201010005\n")
                               << QStringList{"T10MZZZ201010005"}
                               << header + "T10MZZZ201010005\n";
}

// Whatever a history file holds stays in it, and every number on a line of its own (or
// a blank-separated word of a line) counts as used.
void TestSerialNumbers::readHistory()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, recognised);
    QFETCH(QByteArray, rewritten);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("cfg"));
    const QString path = dir.filePath("cfg/mbsn_history.data");
    writeFile(path, content);
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    RecordingReporter reporter;
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, dir.path());
    pool.readHistory();
    for (const QString &sn : recognised)
        QVERIFY2(pool.inHistory(sn), qPrintable(sn));
    QVERIFY(!pool.inHistory(QStringLiteral("T10MZZZ201019999")));
    QVERIFY(!pool.inHistory(QStringLiteral("#History")));
    QVERIFY(pool.writeHistory());
    QCOMPARE(readFile(path), rewritten);
    QVERIFY(reporter.messages.isEmpty());
}

// Numbers of any shape a device takes as they are (a blank, a dash, a length configured
// in an earlier run) are recognised after a restart and never handed out again.
void TestSerialNumbers::usedNumbersOfAnyShapeAcrossRestart()
{
    QTemporaryDir dir;
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    settings.MBSNSOURCE_SOURCE_TYPE = 0;
    const QStringList used{"T10MZZZ20101000 ", "T10M-ZZZ20101001", "T10MZZZ20101002"};
    RecordingReporter reporter;
    {
        SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, dir.path());
        pool.readHistory();
        for (const QString &sn : used) {
            settings.BSNLEN = int(sn.size());  // the last one from a run with another length
            QCOMPARE(pool.append(sn), SerialNumberPool::Appended::Stored);
            QVERIFY(pool.markUsed(pool.take().index));
        }
        QVERIFY(pool.writeHistory());
    }
    SerialNumberPool next(SerialKind::Mbsn, settings, reporter, dir.path());
    next.readHistory();
    QCOMPARE(next.history(), used);
    for (const QString &sn : used) {
        settings.BSNLEN = int(sn.size());
        QVERIFY(next.inHistory(sn));
        QCOMPARE(next.append(sn), SerialNumberPool::Appended::InHistory);
    }
    QCOMPARE(next.take().index, -1);
    QVERIFY(reporter.messages.isEmpty());
}

void TestSerialNumbers::readHistoryCreatesHeaderOnlyFile()
{
    QTemporaryDir dir;
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    RecordingReporter reporter;
    SerialNumberPool mbsn(SerialKind::Mbsn, settings, reporter, dir.path());
    SerialNumberPool psn(SerialKind::Psn, settings, reporter, dir.path());
    mbsn.readHistory();
    psn.readHistory();
    QCOMPARE(readFile(dir.filePath("cfg/mbsn_history.data")), QByteArray("#History MBSN"));
    QCOMPARE(readFile(dir.filePath("cfg/psn_history.data")), QByteArray("#History phone SN"));
    QVERIFY(mbsn.history().isEmpty());
}

void TestSerialNumbers::refusedHistoryIssuesNothing_data()
{
    QTest::addColumn<QString>("fileKind");
    QTest::addColumn<QString>("message");
    QTest::newRow("absurd size") << "huge" << ": not a regular file of at most 256 MiB, no serial number of it is issued!";
    QTest::newRow("device file") << "device" << ": not a regular file of at most 256 MiB, no serial number of it is issued!";
    QTest::newRow("unreadable") << "unreadable" << " cannot be read, no serial number of it is issued!";
}

// A history that cannot be read in full must not let the pool issue numbers it may hold,
// nor be rewritten at the end.
void TestSerialNumbers::refusedHistoryIssuesNothing()
{
    QFETCH(QString, fileKind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("cfg")));
    const QString path = dir.filePath("cfg/mbsn_history.data");
    if (fileKind == "device") {
        QVERIFY(QFile::link("/dev/zero", path));
    } else if (fileKind == "huge") {
        QFile huge(path);
        // Sparse: no disk taken.
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(SerialNumberPool::kMaxHistoryFileBytes + 1));
    } else {
        writeFile(path, "#History MBSN\nT10MZZZ201010001\n");
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        if (QFile(path).open(QIODevice::ReadOnly))
            QSKIP("This account reads files whatever their permissions (root).");
    }
    const qint64 sizeBefore = QFileInfo(path).size();
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    settings.MBSNSOURCE_MAX_NUM = 3;
    RecordingReporter reporter;
    SerialNumberPools pools(settings, reporter, dir.path());
    pools.mbsn.readHistory();
    QCOMPARE(reporter.messages.size(), 1);
    QCOMPARE(reporter.messages[0].title, QString("Error"));
    QCOMPARE(reporter.messages[0].text, QDir::toNativeSeparators(path) + message);
    pools.mbsn.prepare();
    const TakenSerialNumber none = pools.mbsn.take();
    QCOMPARE(none.index, -1);
    QVERIFY(!none.unrecorded);
    QVERIFY(pools.mbsn.writeHistory());
    if (fileKind == "device")
        QVERIFY(QFileInfo(path).isSymLink());
    else
        QCOMPARE(QFileInfo(path).size(), sizeBefore);
    QVERIFY(!QFileInfo::exists(pools.mbsn.reservationFilePath()));
}

void TestSerialNumbers::generate_data()
{
    QTest::addColumn<SerialKind>("kind");
    QTest::addColumn<QString>("init");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("maxNum");
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QStringList>("expected");

    const SerialKind M = SerialKind::Mbsn;
    const QString init = QStringLiteral("T10MZZZ201010001");
    const QString mask = QStringLiteral("T10MZZZ20101****");
    QTest::newRow("default, MAX_NUM 3") << M << init << mask << 3 << QStringList()
                                        << QStringList{"T10MZZZ201010001", "T10MZZZ201010002",
                                                       "T10MZZZ201010003"};
    QTest::newRow("skipped history counts against MAX_NUM")
        << M << init << mask << 3 << QStringList{"T10MZZZ201010001", "T10MZZZ201010002"}
        << QStringList{"T10MZZZ201010003"};
    QTest::newRow("history skipped, not counted as a stop")
        << M << init << mask << 4 << QStringList{"T10MZZZ201010002"}
        << QStringList{"T10MZZZ201010001", "T10MZZZ201010003", "T10MZZZ201010004"};
    QTest::newRow("date placeholders") << M << "T10M##%%20100001" << "T10M##%%2010****" << 2
                                       << QStringList()
                                       << QStringList{"T10M030520100001", "T10M030520100002"};
    QTest::newRow("letters under the mask start at 0")
        << M << "T10MZZZ2010100AB" << mask << 2 << QStringList()
        << QStringList{"T10MZZZ201010000", "T10MZZZ201010001"};
    QTest::newRow("stops at the last value of the digits")
        << M << "T10MZZZ201019998" << mask << 10 << QStringList()
        << QStringList{"T10MZZZ201019998", "T10MZZZ201019999"};
    QTest::newRow("no counting positions: the initial number alone")
        << M << init << init << 100 << QStringList() << QStringList{init};
    QTest::newRow("MAX_NUM 0 still gives the first") << M << init << mask << 0 << QStringList()
                                                     << QStringList{init};
    QTest::newRow("mask shorter than the number") << M << init << "T10MZZZ20101**" << 2
                                                  << QStringList()
                                                  << QStringList{init, "T10MZZZ201010101"};
    QTest::newRow("PSN default") << SerialKind::Psn << QString(20, QLatin1Char('0'))
                                 << QString(12, QLatin1Char('0')) + QString(8, QLatin1Char('*'))
                                 << 2 << QStringList()
                                 << QStringList{"00000000000000000000", "00000000000000000001"};
    QTest::newRow("PSN keeps ##%% as written")
        << SerialKind::Psn << "AB##%%00000000000000" << "AB##%%000000000000**" << 1
        << QStringList() << QStringList{"AB##%%00000000000000"};
}

void TestSerialNumbers::generate()
{
    QFETCH(SerialKind, kind);
    QFETCH(QString, init);
    QFETCH(QString, mask);
    QFETCH(int, maxNum);
    QFETCH(QStringList, history);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("cfg"));
    const bool mbsn = kind == SerialKind::Mbsn;
    writeFile(dir.filePath(mbsn ? "cfg/mbsn_history.data" : "cfg/psn_history.data"),
              "#History\n" + history.join('\n').toLatin1());
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    (mbsn ? settings.MBSNSOURCE_INIT_NUM : settings.PSNSOURCE_INIT_NUM) = init;
    (mbsn ? settings.MBSNSOURCE_MASK_NUM : settings.PSNSOURCE_MASK_NUM) = mask;
    (mbsn ? settings.MBSNSOURCE_MAX_NUM : settings.PSNSOURCE_MAX_NUM) = maxNum;
    RecordingReporter reporter;
    SerialNumberPool pool(kind, settings, reporter, dir.path());
    pool.readHistory();
    QVERIFY(pool.generateCustom(QDate(2024, 3, 5)));
    QCOMPARE(entries(pool), expected);
    QVERIFY(reporter.messages.isEmpty());
}

void TestSerialNumbers::generationStopsAtCapacity()
{
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    settings.MBSNSOURCE_INIT_NUM = QStringLiteral("T10MZZZ200000000");
    settings.MBSNSOURCE_MASK_NUM = QStringLiteral("T10MZZZ2********");
    settings.MBSNSOURCE_MAX_NUM = 250000;
    RecordingReporter reporter;
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, m_dir.path());
    pool.prepare();
    QCOMPARE(pool.count(), SerialNumberPool::kCapacity);
    QCOMPARE(pool.entry(SerialNumberPool::kCapacity - 1).sn, QStringLiteral("T10MZZZ200099999"));
    QCOMPARE(pool.summary(), QStringLiteral("MBSN pool: 100000 numbers, first T10MZZZ200000000, "
                                            "last T10MZZZ200099999"));
    QCOMPARE(pool.append(QStringLiteral("T10MZZZ299999999")), SerialNumberPool::Appended::Full);
    QCOMPARE(pool.count(), SerialNumberPool::kCapacity);
}

void TestSerialNumbers::customPartMustBeLettersOrDigits_data()
{
    QTest::addColumn<SerialKind>("kind");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("MBSN") << SerialKind::Mbsn
                          << QStringList{"The custom part of MBSN must be digits or letters!",
                                         "Custom MBSN failed!"};
    QTest::newRow("PSN") << SerialKind::Psn
                         << QStringList{"The custom part of PSN must be digits or letters!",
                                        "Custom PSN failed!"};
}

void TestSerialNumbers::customPartMustBeLettersOrDigits()
{
    QFETCH(SerialKind, kind);
    QFETCH(QStringList, messages);
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    settings.MBSNSOURCE_INIT_NUM = QStringLiteral("T10MZZZ20101-001");
    settings.PSNSOURCE_INIT_NUM = QStringLiteral("0000000000000000-001");
    RecordingReporter reporter;
    SerialNumberPool pool(kind, settings, reporter, m_dir.path());
    pool.prepare();
    QCOMPARE(pool.count(), 0);
    QCOMPARE(texts(reporter), messages);
    QCOMPARE(reporter.messages.at(0).kind, MessageKind::Critical);
    QCOMPARE(reporter.messages.at(1).kind, MessageKind::Warning);
    QCOMPARE(reporter.messages.at(1).title, QStringLiteral("Error"));
}

void TestSerialNumbers::prepareSkipsWhatItMayNotGenerate_data()
{
    QTest::addColumn<bool>("use");
    QTest::addColumn<int>("sourceType");
    QTest::addColumn<QString>("init");
    QTest::addColumn<int>("expectedCount");

    // The pool holds one leftover entry beforehand.
    QTest::newRow("kind not in use keeps the pool") << false << 3 << "T10MZZZ201010001" << 1;
    QTest::newRow("unknown source empties it") << true << 2 << "T10MZZZ201010001" << 0;
    QTest::newRow("length mismatch, silently nothing") << true << 3 << "T10MZZZ20101001" << 0;
    QTest::newRow("custom") << true << 3 << "T10MZZZ201010001" << 9999;
}

void TestSerialNumbers::prepareSkipsWhatItMayNotGenerate()
{
    QFETCH(bool, use);
    QFETCH(int, sourceType);
    QFETCH(QString, init);
    QFETCH(int, expectedCount);
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    settings.USEMBSN = use;
    settings.MBSNSOURCE_SOURCE_TYPE = sourceType;
    settings.MBSNSOURCE_INIT_NUM = init;
    RecordingReporter reporter;
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, m_dir.path());
    QCOMPARE(pool.append(QStringLiteral("LEFTOVER12345678")), SerialNumberPool::Appended::Stored);
    pool.prepare();
    QCOMPARE(pool.count(), expectedCount);
    QVERIFY(reporter.messages.isEmpty());
}

void TestSerialNumbers::takeReleaseMark()
{
    QTemporaryDir dir;
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    settings.MBSNSOURCE_MAX_NUM = 3;
    RecordingReporter reporter;
    SerialNumberPools pools(settings, reporter, dir.path());
    pools.mbsn.readHistory();
    pools.mbsn.prepare();

    for (int i = 0; i < 3; ++i)
        QCOMPARE(pools.mbsn.take().index, i);
    TakenSerialNumber none = pools.mbsn.take();
    QCOMPARE(none.index, -1);
    QVERIFY(none.sn.isEmpty());

    pools.mbsn.release(-1);
    QVERIFY(pools.mbsn.markUsed(-1));
    QVERIFY(pools.mbsn.markUsed(3));
    QCOMPARE(pools.mbsn.take().index, -1);
    QVERIFY(pools.mbsn.history().isEmpty());

    pools.mbsn.release(1);
    const TakenSerialNumber again = pools.mbsn.take();
    QCOMPARE(again.index, 1);
    QCOMPARE(again.sn, QStringLiteral("T10MZZZ201010002"));

    // A used number never returns to the pool, and is recorded once.
    QVERIFY(pools.mbsn.markUsed(0));
    QVERIFY(pools.mbsn.markUsed(0));
    pools.mbsn.release(0);
    QCOMPARE(pools.mbsn.take().index, -1);
    QCOMPARE(pools.mbsn.history(), QStringList{"T10MZZZ201010001"});
    QVERIFY(pools.mbsn.inHistory(QStringLiteral("T10MZZZ201010001")));
    QCOMPARE(pools.mbsn.entry(0).state, int32_t(SerialNumberPool::Used));
    QCOMPARE(pools.mbsn.entry(2).state, int32_t(SerialNumberPool::Taken));
}

// A run that ends without marking or releasing (a crash) leaves its taken numbers
// reserved; the next start records them as used and hands them out no more.
void TestSerialNumbers::reservationsOfAnEndedRun()
{
    QTemporaryDir dir;
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    settings.MBSNSOURCE_MAX_NUM = 5;
    RecordingReporter reporter;
    {
        SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, dir.path());
        pool.readHistory();
        pool.prepare();
        QCOMPARE(pool.take().index, 0);  // taken, never marked: in a device, perhaps
        QCOMPARE(pool.take().index, 1);
        pool.release(1);                   // returned after a failure
        QCOMPARE(pool.take().index, 1);    // taken again and marked
        QVERIFY(pool.markUsed(1));
    }
    // A reservation torn by the crash: its take never returned.
    QFile reservations(dir.filePath("cfg/mbsn_reserved.data"));
    QVERIFY(reservations.open(QIODevice::Append));
    reservations.write("+T10MZZZ20101");
    reservations.close();
    SerialNumberPool next(SerialKind::Mbsn, settings, reporter, dir.path());
    next.readHistory();
    QCOMPARE(next.history(), (QStringList{"T10MZZZ201010002", "T10MZZZ201010001"}));
    QCOMPARE(historyLines(next.historyFilePath()), next.history());
    QCOMPARE(readFile(next.reservationFilePath()), QByteArray());
    next.prepare();
    QCOMPARE(entries(next), (QStringList{"T10MZZZ201010003", "T10MZZZ201010004",
                                         "T10MZZZ201010005"}));
    // Settled once: a second start adds nothing.
    next.readHistory();
    QCOMPARE(next.history().size(), 2);
    QVERIFY(reporter.messages.isEmpty());
}

// The pool decides what enters it; take never hands out a number in the history.
void TestSerialNumbers::appendDecides_data()
{
    QTest::addColumn<QString>("sn");
    QTest::addColumn<SerialNumberPool::Appended>("result");
    QTest::newRow("new") << "T10MZZZ201010009" << SerialNumberPool::Appended::Stored;
    QTest::newRow("already in the pool") << "T10MZZZ201010002" << SerialNumberPool::Appended::Repeated;
    QTest::newRow("in the history") << "T10MZZZ201010001" << SerialNumberPool::Appended::InHistory;
    QTest::newRow("too short") << "T10MZZZ20101000" << SerialNumberPool::Appended::Unfit;
    QTest::newRow("too long") << "T10MZZZ2010100001" << SerialNumberPool::Appended::Unfit;
    QTest::newRow("tab") << "T10MZZZ2010100\t1" << SerialNumberPool::Appended::Unfit;
    QTest::newRow("not ASCII") << QString::fromUtf8("T10MZZZ2010100\u00e91")
                               << SerialNumberPool::Appended::Unfit;
    QTest::newRow("blank and dash") << "T10M-ZZZ 2010100" << SerialNumberPool::Appended::Stored;
}

void TestSerialNumbers::appendDecides()
{
    QFETCH(QString, sn);
    QFETCH(SerialNumberPool::Appended, result);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("cfg"));
    writeFile(dir.filePath("cfg/mbsn_history.data"), "#History MBSN\nT10MZZZ201010001\n");
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    RecordingReporter reporter;
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, dir.path());
    pool.readHistory();
    QCOMPARE(pool.append(QStringLiteral("T10MZZZ201010002")), SerialNumberPool::Appended::Stored);
    QCOMPARE(pool.append(sn), result);
    QCOMPARE(pool.count(), result == SerialNumberPool::Appended::Stored ? 2 : 1);
}

void TestSerialNumbers::markUsedAppendsLineToFile()
{
    QTemporaryDir dir;
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    RecordingReporter reporter;
    SerialNumberPools pools(settings, reporter, dir.path());
    const QString path = dir.filePath("cfg/psn_history.data");

    // A fresh file holds the header without line end; the first mark closes that line.
    pools.psn.readHistory();
    pools.psn.prepare();
    QVERIFY(pools.psn.markUsed(pools.psn.take().index));
    QCOMPARE(readFile(path), QByteArray("#History phone SN\n00000000000000000000\n"));

    // After a rewrite (which ends in a line feed) no blank line appears.
    QVERIFY(pools.psn.writeHistory());
    QVERIFY(pools.psn.markUsed(pools.psn.take().index));
    QCOMPARE(readFile(path),
             QByteArray("#History phone SN\n00000000000000000000\n00000000000000000001\n"));

    // A file deleted under the running program is recreated with its header.
    QVERIFY(QFile::remove(path));
    QVERIFY(pools.psn.markUsed(pools.psn.take().index));
    QCOMPARE(readFile(path), QByteArray("#History phone SN\n00000000000000000002\n"));

    // The next run skips every number marked. A number lost from the file (the test
    // drops ...0002) still counts as used: its reservation is settled into the history.
    SerialNumberPools next(settings, reporter, dir.path());
    writeFile(path, "#History phone SN\n00000000000000000000\n00000000000000000001");
    next.psn.readHistory();
    QVERIFY(pools.psn.markUsed(pools.psn.take().index));
    next.psn.readHistory();
    QCOMPARE(next.psn.history(), (QStringList{"00000000000000000000", "00000000000000000001",
                                               "00000000000000000002", "00000000000000000003"}));
    QVERIFY(reporter.messages.isEmpty());
}

void TestSerialNumbers::writeHistory()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("cfg"));
    const QString path = dir.filePath("cfg/mbsn_history.data");
    writeFile(path, "#History MBSN\nT10MZZZ201010001\nshort\n");
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    RecordingReporter reporter;
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, dir.path());
    pool.readHistory();
    pool.prepare();
    QCOMPARE(pool.entry(0).sn, QStringLiteral("T10MZZZ201010002"));
    QVERIFY(pool.markUsed(pool.take().index));
    // A line someone else added during the run is not the rewrite's to drop.
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write("added by hand\n");
    file.close();
    QVERIFY(pool.writeHistory());
    QCOMPARE(readFile(path), QByteArray("#History MBSN\nT10MZZZ201010001\nshort\n"
                                        "T10MZZZ201010002\nadded by hand\n"));
    QVERIFY(pool.history().isEmpty());
    QVERIFY(reporter.messages.isEmpty());
}

void TestSerialNumbers::writeHistoryFailure_data()
{
    QTest::addColumn<SerialKind>("kind");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("MBSN") << SerialKind::Mbsn << "cfg/mbsn_history.data"
                          << "Can't update the History MBSN file!";
    QTest::newRow("PSN") << SerialKind::Psn << "cfg/psn_history.data"
                         << "Can't update the History phone SN file!";
}

void TestSerialNumbers::writeHistoryFailure()
{
    QFETCH(SerialKind, kind);
    QFETCH(QString, file);
    QFETCH(QString, message);
    QTemporaryDir dir;
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    RecordingReporter reporter;
    SerialNumberPool pool(kind, settings, reporter, dir.path());
    pool.readHistory();
    pool.prepare();
    QVERIFY(pool.markUsed(pool.take().index));

    // A directory in the file's place makes both the append and the rewrite fail.
    QVERIFY(QFile::remove(dir.filePath(file)));
    QVERIFY(QDir(dir.path()).mkpath(file));
    QVERIFY(!pool.markUsed(pool.take().index));
    QCOMPARE(pool.history().size(), 2);
    QVERIFY(!pool.writeHistory());
    QCOMPARE(pool.history().size(), 2);
    QCOMPARE(reporter.messages.size(), 1);
    QCOMPARE(reporter.messages.at(0).kind, MessageKind::Critical);
    QCOMPARE(reporter.messages.at(0).title, QStringLiteral("Error"));
    QCOMPARE(reporter.messages.at(0).text, message);
}

void TestSerialNumbers::writeHistoryOnAFullDisk()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("cfg"));
    const QString path = dir.filePath("cfg/mbsn_history.data");
    QByteArray before = "#History MBSN\n";
    for (int i = 1; i <= 12; ++i)
        before += QByteArray("T10MZZZ2010100") + QByteArray::number(i).rightJustified(2, '0') + '\n';
    writeFile(path, before);
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    RecordingReporter reporter;
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, dir.path());
    pool.readHistory();
    pool.prepare();
    const TakenSerialNumber taken = pool.take();
    QVERIFY(pool.markUsed(taken.index));
    const QByteArray withMark = readFile(path);

    // No file of this process may grow past half the history: every write beyond fails as
    // on a full disk.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = rlim_t(withMark.size() / 2);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &full), 0);
    const bool written = pool.writeHistory();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    QCOMPARE(readFile(path), withMark);
    QVERIFY(pool.history().contains(taken.sn));
    QVERIFY(pool.inHistory(taken.sn));
    QCOMPARE(reporter.messages.size(), 1);
    QCOMPARE(reporter.messages.at(0).text, QStringLiteral("Can't update the History MBSN file!"));
    // With room again the next rewrite succeeds and drops nothing.
    QVERIFY(pool.writeHistory());
    QCOMPARE(readFile(path), withMark);
}

void TestSerialNumbers::sixteenThreadsUntilExhausted()
{
    constexpr int kThreads = 16;
    constexpr int kNumbers = 3000;
    QTemporaryDir dir;
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    settings.MBSNSOURCE_MAX_NUM = kNumbers;
    RecordingReporter reporter;
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, dir.path());
    pool.readHistory();
    pool.prepare();
    QCOMPARE(pool.count(), kNumbers);

    std::vector<std::atomic<bool>> held(kNumbers);
    std::atomic<int> handedOutTwice{0};
    std::atomic<int> markFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            QRandomGenerator random(uint32_t(t) + 1);
            for (;;) {
                const TakenSerialNumber taken = pool.take();
                if (taken.index < 0)
                    return;
                if (held[taken.index].exchange(true))
                    ++handedOutTwice;
                if (random.bounded(3) == 0) {
                    held[taken.index] = false;
                    pool.release(taken.index);
                } else if (!pool.markUsed(taken.index)) {
                    ++markFailures;
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    QCOMPARE(handedOutTwice.load(), 0);
    QCOMPARE(markFailures.load(), 0);
    QStringList expected = entries(pool);
    for (int i = 0; i < kNumbers; ++i)
        QCOMPARE(pool.entry(i).state, int32_t(SerialNumberPool::Used));
    QStringList inFile = historyLines(pool.historyFilePath());
    QStringList inMemory = pool.history();
    expected.sort();
    inFile.sort();
    inMemory.sort();
    QCOMPARE(inFile, expected);
    QCOMPARE(inMemory, expected);
}

void TestSerialNumbers::markedNumbersSurviveKill()
{
    QTemporaryDir dir;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--mark-child", dir.path()});
    QVERIFY(child.waitForStarted());
    QByteArray output;
    while (output.count('\n') < 200) {
        QVERIFY2(child.waitForReadyRead(10000), "the child stopped marking");
        output += child.readAllStandardOutput();
    }
    child.kill();
    QVERIFY(child.waitForFinished());
    output += child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QStringList printed = QString::fromLatin1(output).split('\n', Qt::SkipEmptyParts);
    if (!output.endsWith('\n'))
        printed.removeLast();
    // Every line of the file is whole, so the next run reads them all back, and a number
    // taken but not yet marked when the kill came counts as used as well.
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    RecordingReporter reporter;
    SerialNumberPool next(SerialKind::Mbsn, settings, reporter, dir.path());
    next.readHistory();
    for (const QString &sn : std::as_const(printed))
        QVERIFY2(next.inHistory(sn), qPrintable(sn));
    QCOMPARE(historyLines(dir.filePath("cfg/mbsn_history.data")), next.history());
    QCOMPARE(readFile(next.reservationFilePath()), QByteArray());
}

// The lease without a server: one claim and one lease statement per block, numbers
// another station holds never handed out, a released number back to the lease, an outage
// carried by the lease until it is empty, and the rest given back at the close, withdrawn
// in the journal first.
void TestSerialNumbers::leaseFromASharedLedger()
{
    QTemporaryDir dir;
    DownloadSettings settings;
    setSerialNumberDefaults(settings);
    settings.MBSNSOURCE_MAX_NUM = 3 * SerialNumberPool::kLeaseSize;
    RecordingReporter reporter;
    ScriptedLedger ledger;
    const QString second = QStringLiteral("T10MZZZ201010002");
    const QString fifth = QStringLiteral("T10MZZZ201010005");
    ledger.others = {second, fifth};
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, dir.path());
    pool.setLedger(&ledger);
    pool.setLedgerOpen(true);
    pool.readHistory();
    pool.prepare();
    QCOMPARE(pool.count(), 3 * SerialNumberPool::kLeaseSize - 2);

    const TakenSerialNumber first = pool.take();
    QCOMPARE(first.sn, QStringLiteral("T10MZZZ201010001"));
    QCOMPARE(pool.take().sn, QStringLiteral("T10MZZZ201010003"));
    pool.release(first.index);
    QCOMPARE(pool.take().sn, first.sn);
    QCOMPARE(ledger.leases, 1);

    // Down: the lease carries on until it is empty, then nothing is handed out.
    ledger.answer = SerialLedger::Outcome::Unreachable;
    QStringList issued;
    for (TakenSerialNumber t = pool.take(); t.index >= 0; t = pool.take()) {
        QVERIFY(!ledger.others.contains(t.sn));
        issued << t.sn;
        QCOMPARE(pool.markUsed(t.index, 0x1234u, SerialNumberPool::LedgerMark::Deferred).kind,
                 SerialNumberPool::Mark::Recorded);
    }
    QCOMPARE(issued.size(), SerialNumberPool::kLeaseSize - 2 - 2);
    QVERIFY(pool.take().ledgerLost);

    ledger.answer = SerialLedger::Outcome::Done;
    const TakenSerialNumber afterOutage = pool.take();
    QVERIFY(afterOutage.index >= 0);
    QCOMPARE(ledger.claims, 2);
    pool.returnLease();
    QCOMPARE(ledger.released.size(), SerialNumberPool::kLeaseSize - 1);
    QVERIFY(!ledger.released.contains(afterOutage.sn));
    const QByteArray journal = readFile(pool.reservationFilePath());
    QVERIFY(journal.contains('-' + ledger.released.first().toLatin1() + '\n'));
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--mark-child") == 0)
        return runMarkChild(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestSerialNumbers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serialnumbers.moc"
