// Spreadsheet import into the serial number pools, on .xls workbooks written in the
// set-up by a real spreadsheet writer (python3-xlwt), and on damaged files.
#include "config/DownloadSettings.h"
#include "config/Reporter.h"
#include "config/SerialNumberPool.h"
#include "config/SpreadsheetReader.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(SerialKind)

namespace {

const QString kImportMbsnFailed = QStringLiteral("Import MBSN from excel file failed!");
const QString kCannotRead = QStringLiteral(
    "The excel file can't be read! It must be an unprotected Excel 97-2003 workbook (.xls).");

QString number(int i)
{
    return QStringLiteral("T10MZZZ2010%1").arg(i, 5, 10, QLatin1Char('0'));
}

QStringList numbers(int first, int count)
{
    QStringList list;
    for (int i = first; i < first + count; ++i)
        list.append(number(i));
    return list;
}

}  // namespace

class TestSpreadsheet : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void import_data();
    void import();
    void displayedCells();
    void damagedWorkbook_data();
    void damagedWorkbook();
    void thousandsOfRows_data();
    void thousandsOfRows();

private:
    struct Result {
        QStringList entries;
        QList<ReportedMessage> messages;
    };
    Result prepare(SerialKind kind, const QString &workbook, int maxNum,
                   const QStringList &history = {});

    QTemporaryDir m_dir;
};

void TestSpreadsheet::initTestCase()
{
    // Debian's interpreter, where python3-xlwt is installed, rather than whatever
    // python3 comes first on the PATH.
    QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString script = QFINDTESTDATA("write_workbooks.py");
    QVERIFY(!script.isEmpty());
    QProcess writer;
    writer.start(python, {script, m_dir.path()});
    QVERIFY(writer.waitForFinished(120000));
    QVERIFY2(writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0,
             writer.readAllStandardError().constData());
}

TestSpreadsheet::Result TestSpreadsheet::prepare(SerialKind kind, const QString &workbook,
                                                 int maxNum, const QStringList &history)
{
    QTemporaryDir appDir;
    QDir(appDir.path()).mkpath(QStringLiteral("cfg"));
    QFile historyFile(appDir.filePath(kind == SerialKind::Mbsn ? "cfg/mbsn_history.data"
                                                               : "cfg/psn_history.data"));
    if (historyFile.open(QIODevice::WriteOnly))
        historyFile.write("#History\n" + history.join('\n').toLatin1());
    historyFile.close();

    DownloadSettings settings;
    settings.USEMBSN = settings.USEPSN = true;
    settings.MBSNSOURCE_SOURCE_TYPE = settings.PSNSOURCE_SOURCE_TYPE = 1;
    settings.MBSNSOURCE_FROM_EXCEL = settings.PSNSOURCE_FROM_EXCEL = m_dir.filePath(workbook);
    settings.MBSNSOURCE_MAX_NUM = settings.PSNSOURCE_MAX_NUM = maxNum;
    settings.BSNLEN = 16;
    settings.PSNLEN = 20;
    RecordingReporter reporter;
    SerialNumberPool pool(kind, settings, reporter, appDir.path());
    pool.readHistory();
    pool.prepare();

    Result result;
    for (int i = 0; i < pool.count(); ++i) {
        result.entries.append(pool.entry(i).sn);
        if (pool.entry(i).state != SerialNumberPool::Free)
            qWarning("entry %d is not free", i);
    }
    result.messages = reporter.messages;
    return result;
}

void TestSpreadsheet::import_data()
{
    QTest::addColumn<SerialKind>("kind");
    QTest::addColumn<QString>("workbook");
    QTest::addColumn<int>("maxNum");
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("failure");  // the import's own message, empty on success
    QTest::addColumn<QString>("warning");  // rows the pool refused, empty when none

    const SerialKind M = SerialKind::Mbsn;
    const int many = 10000;
    QTest::newRow("starts in A1") << M << "start1.xls" << many << QStringList() << numbers(1, 3) << "" << "";
    QTest::newRow("starts in A2") << M << "start2.xls" << many << QStringList() << numbers(1, 3) << "" << "";
    QTest::newRow("starts in A3") << M << "start3.xls" << many << QStringList() << numbers(1, 3) << "" << "";
    QTest::newRow("starts in A4") << M << "start4.xls" << many << QStringList() << QStringList()
                                  << "Empty file or the format of file is error!" << "";
    QTest::newRow("empty column") << M << "empty.xls" << many << QStringList() << QStringList()
                                  << "Empty file or the format of file is error!" << "";
    QTest::newRow("stops at a gap") << M << "gap.xls" << many << QStringList() << numbers(1, 2) << "" << "";
    QTest::newRow("MAX_NUM 3") << M << "five.xls" << 3 << QStringList() << numbers(1, 3) << "" << "";
    QTest::newRow("history skipped and not counted")
        << M << "five.xls" << 3 << QStringList{number(1), number(3)}
        << QStringList{number(2), number(4), number(5)} << "" << "";
    QTest::newRow("no such file") << M << "absent.xls" << many << QStringList() << QStringList()
                                  << "The source file does not exist!" << "";
    QTest::newRow("sheet missing") << M << "nosheet.xls" << many << QStringList() << QStringList()
                                   << "Not find the string sheet in the excel file!" << "";
    QTest::newRow("sheet name in other case") << M << "lowercase.xls" << many << QStringList()
                                              << numbers(1, 2) << "" << "";
    QTest::newRow("repeated, padded, date and unfit cells")
        << M << "mixed.xls" << many << QStringList()
        << QStringList{"0000000000000001", number(1), number(2), "T10M ZZZ20101000",
                       "0000000000000002", number(3)}
        << ""
        << "Numbers that appeared more than once in the sheet: 2. Each went into the pool once.\n"
           "Rows left out: 2, the first of them row 5. Their numbers cannot be written into a "
           "device as they are (16 printable ASCII characters, a number format the workbook "
           "makes known).";
    QTest::newRow("workbook in a small container")
        << M << "small.xls" << many << QStringList()
        << QStringList{"0000000000000001", number(1), "0000000000000002"} << "" << "";
    QTest::newRow("MAX_NUM counts stored numbers only")
        << M << "mixed.xls" << 4 << QStringList{number(2)}
        << QStringList{"0000000000000001", number(1), "T10M ZZZ20101000", "0000000000000002"}
        << ""
        << "Numbers that appeared more than once in the sheet: 1. Each went into the pool once.\n"
           "Rows left out: 1, the first of them row 5. Their numbers cannot be written into a "
           "device as they are (16 printable ASCII characters, a number format the workbook "
           "makes known).";
    QTest::newRow("MBSN sheet of a two-sheet book") << M << "both.xls" << many << QStringList()
                                                    << numbers(1, 2) << "" << "";
    QTest::newRow("PSN sheet of a two-sheet book")
        << SerialKind::Psn << "both.xls" << many << QStringList()
        << QStringList{"P0000000000000000001", "P0000000000000000002"} << "" << "";
}

void TestSpreadsheet::import()
{
    QFETCH(SerialKind, kind);
    QFETCH(QString, workbook);
    QFETCH(int, maxNum);
    QFETCH(QStringList, history);
    QFETCH(QStringList, expected);
    QFETCH(QString, failure);
    QFETCH(QString, warning);

    const Result result = prepare(kind, workbook, maxNum, history);
    QCOMPARE(result.entries, expected);
    if (!warning.isEmpty()) {
        QCOMPARE(result.messages.size(), 1);
        QCOMPARE(result.messages.at(0).kind, MessageKind::Warning);
        QCOMPARE(result.messages.at(0).title, QStringLiteral("Warning"));
        QCOMPARE(result.messages.at(0).text, warning);
        return;
    }
    if (failure.isEmpty()) {
        QVERIFY(result.messages.isEmpty());
        return;
    }
    QCOMPARE(result.messages.size(), 2);
    QCOMPARE(result.messages.at(0).kind, failure == "The source file does not exist!"
                                             ? MessageKind::Critical
                                             : MessageKind::Warning);
    QCOMPARE(result.messages.at(0).title, QStringLiteral("Error"));
    QCOMPARE(result.messages.at(0).text, failure);
    QCOMPARE(result.messages.at(1).kind, MessageKind::Warning);
    QCOMPARE(result.messages.at(1).text, kImportMbsnFailed);
}

// A number cell shows what its number format makes of it where that is certain, and is
// marked unknown ("?") everywhere else.
void TestSpreadsheet::displayedCells()
{
    QProcess reader;
    reader.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tarsel-xlsread"),
                 {m_dir.filePath("numbers.xls"), QStringLiteral("MBSN")});
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    QStringList shown;
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        if (const std::optional<SheetCell> cell = SheetCell::fromLine(line))
            shown << (cell->displayKnown ? cell->text : QStringLiteral("?"));
    }
    QCOMPARE(shown, (QStringList{"12345678", "?", "?", "0012", "-7", "T10M 0001",
                                 "0000000000000001", "0020", "12345678", "-7", "?", "?", "?",
                                 "?", "?", "?"}));
}

void TestSpreadsheet::damagedWorkbook_data()
{
    QFile good(m_dir.filePath("five.xls"));
    QVERIFY(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    QByteArray garbage(8192, '\0');
    QRandomGenerator random(7);
    for (char &c : garbage)
        c = char(random.bounded(256));
    QByteArray flipped = bytes;
    for (qsizetype i = 512; i < flipped.size(); i += 61)
        flipped[i] = char(~flipped[i]);

    // One byte that sends FreeXL 1.0.6 outside its buffers while it opens the workbook.
    QFile large(m_dir.filePath("many.xls"));
    QVERIFY(large.open(QIODevice::ReadOnly));
    QByteArray crashing = large.readAll();
    QVERIFY(crashing.size() > 0x2727);
    crashing[0x2727] = 14;

    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("failure");
    QTest::newRow("empty file") << QByteArray() << kCannotRead;
    QTest::newRow("text file") << QByteArray("T10MZZZ201010001\nT10MZZZ201010002\n") << kCannotRead;
    QTest::newRow("header only") << bytes.left(512) << kCannotRead;
    QTest::newRow("truncated in half") << bytes.left(bytes.size() / 2) << kCannotRead;
    QTest::newRow("random bytes") << garbage << kCannotRead;
    QTest::newRow("bits flipped all over") << flipped << QString();
    QTest::newRow("crashes the reading library") << crashing << kCannotRead;
}

// Whatever FreeXL makes of it: a failure with a message, never a crash or a stray entry.
void TestSpreadsheet::damagedWorkbook()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, failure);
    QFile file(m_dir.filePath("damaged.xls"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    const Result result = prepare(SerialKind::Mbsn, "damaged.xls", 10000);
    QVERIFY(!result.messages.isEmpty());
    QCOMPARE(result.messages.last().text, kImportMbsnFailed);
    if (!failure.isEmpty()) {
        QCOMPARE(result.messages.size(), 2);
        QCOMPARE(result.messages.at(0).text, failure);
        QVERIFY(result.entries.isEmpty());
    }
    for (const QString &sn : result.entries)
        QVERIFY2(numbers(1, 5).contains(sn), qPrintable(sn));
}

void TestSpreadsheet::thousandsOfRows_data()
{
    QTest::addColumn<int>("maxNum");
    QTest::addColumn<int>("expectedCount");
    QTest::newRow("MAX_NUM above the rows") << 100000 << 30000;
    QTest::newRow("MAX_NUM beyond the pool") << 1000000 << 30000;
    QTest::newRow("MAX_NUM below the rows") << 25000 << 25000;
}

void TestSpreadsheet::thousandsOfRows()
{
    QFETCH(int, maxNum);
    QFETCH(int, expectedCount);
    const Result result = prepare(SerialKind::Mbsn, "many.xls", maxNum);
    QVERIFY(result.messages.isEmpty());
    QCOMPARE(result.entries.size(), expectedCount);
    QCOMPARE(result.entries.last(), number(expectedCount));
}

QTEST_GUILESS_MAIN(TestSpreadsheet)
#include "tst_spreadsheet.moc"
