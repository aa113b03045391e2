// Runs the built lodtool against an installation that already holds the erase images of
// its own job: inspecting another file must leave them as they are.
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `dir` with its content.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, readFile(path));
    }
    return files;
}

const QStringList kEraseImages{"erase_all.lod", "erase_calib.lod", "erase_fact.lod",
                               "erase_usr.lod"};

} // namespace

class TestLodtool : public QObject {
    Q_OBJECT
private slots:
    void inspectionLeavesTheInstallationAlone_data();
    void inspectionLeavesTheInstallationAlone();
    void refusesWhatIsNoImage_data();
    void refusesWhatIsNoImage();
};

void TestLodtool::inspectionLeavesTheInstallationAlone_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("eraseDirGiven");
    QTest::newRow("text, temporary folder") << false << false;
    QTest::newRow("json, temporary folder") << true << false;
    QTest::newRow("json, --erase-dir") << true << true;
    QTest::newRow("text, --erase-dir") << false << true;
}

void TestLodtool::inspectionLeavesTheInstallationAlone()
{
    QFETCH(bool, json);
    QFETCH(bool, eraseDirGiven);
    QTemporaryDir app;
    QTemporaryDir elsewhere;
    QVERIFY(QDir().mkpath(app.path() + "/cfg"));
    QVERIFY(QFile::copy(qEnvironmentVariable("TARSEL_SOURCE_DIR") + "/data/cfg/flashlist.cfg",
                        app.path() + "/cfg/flashlist.cfg"));
    // The installation's own job images, distinct from anything a header generates.
    for (const QString &name : kEraseImages)
        writeFile(app.path() + "/tmperase/" + name, "@08000000\nCCCCCCCC\n");
    const QString firmware = elsewhere.path() + "/other.lod";
    writeFile(firmware, "#$mode=flsh_spi32m\n#$sectormap=(16x4k,63x64k)\n#$base=0x08000000\n"
                        "#$CALIB_BASE=0x2000\n#$FACT_SETTINGS_BASE=0x4000\n"
                        "#$USER_DATA_BASE=0x3F0000\n#$USER_DATA_SIZE=0x10000\n"
                        "@08010000\n00000001\n00000002\n#checksum=00000003\n");
    const QMap<QString, QByteArray> before = snapshot(app.path());

    const QString eraseDir = elsewhere.path() + "/images";
    QStringList arguments{"info", "--app-dir", app.path()};
    if (eraseDirGiven)
        arguments << "--erase-dir" << eraseDir;
    if (json)
        arguments << "--json";
    arguments << firmware;
    QProcess process;
    process.start(qEnvironmentVariable("TARSEL_BIN_DIR") + "/lodtool", arguments);
    QVERIFY(process.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    QCOMPARE(process.exitCode(), 0);

    QCOMPARE(snapshot(app.path()), before);

    QStringList printed;
    if (json) {
        const QJsonObject images =
            QJsonDocument::fromJson(out.toUtf8()).object().value("erase_images").toObject();
        QCOMPARE(images.keys(), kEraseImages);
        for (const QString &name : kEraseImages) {
            QCOMPARE(QFileInfo(images.value(name).toString()).fileName(), name);
            printed << images.value(name).toString();
        }
    } else {
        const QStringList lines = out.split('\n');
        const qsizetype first = lines.indexOf(QRegularExpression("^erase images: .*"));
        QVERIFY(first >= 0);
        for (qsizetype i = first; i < first + 4; ++i)
            printed << lines[i].mid(lines[i].indexOf(':') + 1).trimmed();
    }
    QCOMPARE(printed.size(), 4);
    const QString folder = QFileInfo(printed[0]).absolutePath();
    if (eraseDirGiven)
        QCOMPARE(folder, QFileInfo(eraseDir).absoluteFilePath());
    else
        QVERIFY(!folder.startsWith(app.path()));
    for (const QString &path : printed) {
        QCOMPARE(QFileInfo(path).absolutePath(), folder);
        QVERIFY(readFile(path).startsWith("@"));
        QVERIFY(!readFile(path).contains("CCCCCCCC"));
    }
    if (!eraseDirGiven)
        QVERIFY(QDir(folder).removeRecursively());
}

// Device files never end and a runaway file would be read for many seconds: both are
// refused before anything is read.
void TestLodtool::refusesWhatIsNoImage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    QTest::newRow("/dev/zero") << "/dev/zero" << "[/dev/zero] is not a regular file";
    QTest::newRow("/dev/urandom") << "/dev/urandom" << "[/dev/urandom] is not a regular file";
    QTest::newRow("a folder") << "FOLDER" << "is not a regular file";
    QTest::newRow("2 GiB of NUL bytes") << "HUGE" << "is larger than any firmware image can be (160 MiB)";
}

void TestLodtool::refusesWhatIsNoImage()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    QTemporaryDir dir;
    if (path == QLatin1String("FOLDER")) {
        path = dir.path();
    } else if (path == QLatin1String("HUGE")) {
        path = dir.filePath("huge.lod");
        QFile huge(path);
        // Sparse: no disk taken.
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(2) << 30));
    }
    QProcess process;
    process.start(qEnvironmentVariable("TARSEL_BIN_DIR") + "/lodtool",
                  {"info", "--app-dir", dir.path(), path});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(process.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestLodtool)
#include "tst_lodtool.moc"
