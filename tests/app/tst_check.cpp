// Runs the built tarsel-download with --check (and once headless) against fresh application
// directories.
#include "config/ConfigFile.h"
#include "config/DownloadSettings.h"
#include "config/PasswordHash.h"
#include "config/Reporter.h"

#include <QLockFile>

#include <QDir>
#include <QDomDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct CheckRun {
    int exitCode = -1;
    QStringList messages; // lines on standard error
    QString summary;      // standard output
};

CheckRun runCheck(const QStringList &arguments, const QString &workingDir = {},
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TARSEL_BIN_DIR") + "/tarsel-download", arguments);
    CheckRun run;
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.messages = QString::fromLocal8Bit(process.readAllStandardError())
                       .split('\n', Qt::SkipEmptyParts);
    run.summary = QString::fromLocal8Bit(process.readAllStandardOutput());
    return run;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A complete installation at `install`: lists, flash programmer, firmware fw.lod, default
// settings naming it, and all 16 ports (used by default) present as cfg/ports/COMn. Returns
// the settings file's text.
QByteArray writeInstallation(const QString &install)
{
    if (!QDir().mkpath(install + "/cfg/ports") || !QDir().mkpath(install + "/ramrun"))
        return {};
    writeFile(install + "/cfg/flashlist.cfg",
              "<FLASH_LIST><TYPE><NAME>a</NAME></TYPE><TYPE><NAME>flsh_spi32m</NAME>"
              "<HSTRAMRUN>host.lod</HSTRAMRUN></TYPE></FLASH_LIST>");
    writeFile(install + "/cfg/lcdlist.cfg",
              "<LCD_LIST><TYPE><ID>p</ID><VALUE>1</VALUE></TYPE></LCD_LIST>");
    writeFile(install + "/ramrun/host.lod", "@80000000\n00000001\n");
    writeFile(install + "/fw.lod",
              "#$mode=flsh_spi32m\n#$sectormap=(16x4k,63x64k)\n#$base=0x08000000\n"
              "#$CALIB_BASE=0x2000\n#$FACT_SETTINGS_BASE=0x4000\n#$USER_DATA_BASE=0x3F0000\n"
              "#$USER_DATA_SIZE=0x10000\n@08100000\n00000001\n00000002\n#checksum=00000003\n");
    for (int port = 1; port <= 16; ++port)
        writeFile(install + QStringLiteral("/cfg/ports/COM%1").arg(port), {});
    DownloadSettings settings;
    RecordingReporter reporter;
    if (!ConfigFile(settings, reporter, install).writeDefaultConfigFile(install + "/cfg/download_usb.cfg"))
        return {};
    QFile config(install + "/cfg/download_usb.cfg");
    if (!config.open(QIODevice::ReadOnly))
        return {};
    QByteArray configText = config.readAll();
    config.close();
    writeFile(config.fileName(), configText.replace(">Undefined<", ">fw.lod<"));
    return configText;
}

} // namespace

class TestCheck : public QObject {
    Q_OBJECT

private slots:
    void emptyDirectoryGetsDefaults();
    void existingInstallationIsQuiet();
    void unreachableJobPartsAreNamed_data();
    void unreachableJobPartsAreNamed();
    void missingDirectoryIsRefused();
    void oneInstancePerUser_data();
    void oneInstancePerUser();
};

void TestCheck::emptyDirectoryGetsDefaults()
{
    QTemporaryDir dir;
    const CheckRun run = runCheck({"--app-dir", dir.path(), "--check"});
    // Without a firmware file and a flash programmer "Start all" would refuse.
    QCOMPARE(run.exitCode, 2);
    QStringList messages({"Warning: download_usb.cfg did not exist,we will create a new file!",
                          "Warning: flashlist.cfg did not exist!",
                          "Warning: lcdlist.cfg did not exist!",
                          "Warning: Failed to get flash info from lod file, we will use the "
                          "parameters in configure!",
                          "Error: The flash you had selected was not existed in our flash list",
                          "Error: [] was not exist,please select the correct flash programmer file!"});
    // The default settings use all 16 ports, and none is linked here.
    for (int port = 1; port <= 16; ++port) {
        const QString device = QStringLiteral("/dev/ttyUSB%1").arg(port - 1);
        if (!QFileInfo::exists(device))
            messages << QStringLiteral("Warning: Serial port COM%1 (%2) does not exist on this PC.")
                            .arg(port)
                            .arg(device);
    }
    QCOMPARE(run.messages, messages);
    QVERIFY(run.summary.contains("Firmware file: Undefined is missing\n"));
    QVERIFY(run.summary.contains("Start all would refuse: Load ramrun file failed!"));

    QFile file(dir.path() + "/cfg/download_usb.cfg");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DOWNLOAD_TOOL>\n    <"));
    QDomDocument doc;
    QVERIFY(doc.setContent(bytes));
    QStringList children;
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        children << e.tagName();
    QCOMPARE(children, QStringList({"USE_USB", "PORT_LIST", "PROBETYPE", "FILEPATH", "FLASH",
                                    "SETFLAG", "SNSELECT", "PASSWORD", "PSNLEN", "BSNLEN"}));
    QCOMPARE(doc.elementsByTagName("PORT").size(), 16);
    const QString password = doc.documentElement().firstChildElement("PASSWORD").text();
    QVERIFY(isPasswordHash(password));
    QVERIFY(passwordMatches(password, "8152"));

    QVERIFY(run.summary.contains("Mode: serial ports"));
    QVERIFY(run.summary.contains(QRegularExpression(R"(\n +16 +COM16 +921600 +used\n)")));
    QVERIFY(run.summary.contains("Flash type: flsh_spi32m"));
    QVERIFY(run.summary.contains("Settings file: " + dir.path() + "/cfg/download_usb.cfg (read)"));
}

void TestCheck::existingInstallationIsQuiet()
{
    QTemporaryDir dir;
    const QString install = dir.path() + "/install";
    const QByteArray configText = writeInstallation(install);
    QVERIFY(configText.contains(">fw.lod<"));
    QFile config(install + "/cfg/download_usb.cfg");

    const CheckRun absolute = runCheck({"--app-dir", install, "--check"});
    QCOMPARE(absolute.exitCode, 0);
    QVERIFY(absolute.summary.contains("Flash layout (from the lod header): flash base 0x08000000, "
                                      "calibration 0x08002000 size 0x00001000, factory 0x08004000 "
                                      "size 0x00001000"));
    QVERIFY(absolute.summary.contains("Job image: 1 blocks, 2 words, 1 flash programmer sections"));

    // A relative directory is taken from where the tool is started.
    const CheckRun run = runCheck({"--check", "--app-dir", "install"}, dir.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.messages, QStringList());
    QVERIFY(run.summary.contains("Application directory: " + dir.path() + "/install\n"));
    QVERIFY(run.summary.contains("/install/cfg/flashlist.cfg (read), entries: 2"));
    QVERIFY(QFile::exists(install + "/tmperase/erase_fact.lod"));
    QVERIFY(run.summary.contains("/install/cfg/lcdlist.cfg (read), entries: 1"));
    QVERIFY(run.summary.contains("Serial-number ledger: the history files of this station\n"));

    // A ledger it may not use: named, said unreachable, reported once, and the job refused.
    const QString ledgerUri = "postgresql://line1:secret@ledger-host/tarsel";
    writeFile(config.fileName(),
              QByteArray(configText).replace("</DOWNLOAD_TOOL>", "<SNLEDGER><URI>" + ledgerUri.toUtf8()
                                                                      + "</URI><STATION>s1</STATION></SNLEDGER></DOWNLOAD_TOOL>"));
    const CheckRun ledger = runCheck({"--app-dir", install, "--check"});
    QCOMPARE(ledger.exitCode, 2);
    QCOMPARE(ledger.messages.size(), 1);
    const QString shown = "postgresql://line1:***@/tarsel?host=ledger-host";
    QVERIFY(ledger.summary.contains("Serial-number ledger: " + shown + ", station s1 (not reachable)\n"));
    QVERIFY2(ledger.summary.contains("Start all would refuse: The serial-number database " + shown
                                     + " cannot be used: The serial-number database address must not hold a password"),
             qPrintable(ledger.summary));
    // The password it holds is never repeated.
    QVERIFY(!ledger.summary.contains("secret"));
    QVERIFY(!ledger.messages.join(' ').contains("secret"));
}

void TestCheck::unreachableJobPartsAreNamed_data()
{
    QTest::addColumn<QString>("removed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("summaryLine");
    QTest::newRow("firmware file deleted")
        << "fw.lod" << 2 << QString() << "Firmware file: fw.lod is missing\n";
    QTest::newRow("serial port in use missing")
        << "cfg/ports/COM3" << 1
        << "Warning: Serial port COM3 (/dev/ttyUSB2) does not exist on this PC."
        << "Checksum of the lod file: ok\n";
}

void TestCheck::unreachableJobPartsAreNamed()
{
    QFETCH(QString, removed);
    QFETCH(int, exitCode);
    QFETCH(QString, warning);
    QFETCH(QString, summaryLine);
    if (QFileInfo::exists("/dev/ttyUSB2"))
        QSKIP("this PC has the serial port the test takes as missing");
    QTemporaryDir dir;
    QVERIFY(!writeInstallation(dir.path()).isEmpty());
    QVERIFY(QFile::remove(dir.filePath(removed)));

    const CheckRun run = runCheck({"--app-dir", dir.path(), "--check"});
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.summary.contains(summaryLine), qPrintable(run.summary));
    if (!warning.isEmpty())
        QCOMPARE(run.messages, QStringList{warning});
}

void TestCheck::missingDirectoryIsRefused()
{
    QTemporaryDir dir;
    const CheckRun run = runCheck({"--app-dir", dir.path() + "/typo", "--check"});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.messages.size(), 1);
    QVERIFY(!QFileInfo::exists(dir.path() + "/typo"));
}

void TestCheck::oneInstancePerUser_data()
{
    QTest::addColumn<bool>("lockInRuntimeFolder");
    QTest::addColumn<bool>("refused");
    QTest::newRow("same user runs it") << true << true;
    QTest::newRow("another user runs it") << false << false;
}

// A running instance holds its lock in its user's runtime folder; the shared temporary folder
// stands for another operator's session.
void TestCheck::oneInstancePerUser()
{
    QFETCH(bool, lockInRuntimeFolder);
    QFETCH(bool, refused);
    QTemporaryDir app, runtime, shared;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString lockName =
        QStringLiteral("BWDownload5E1C7B42-93AD-4c07-9B6E-41F0C2D8A935.lock");
    QLockFile running((lockInRuntimeFolder ? runtime.path() : shared.path()) + '/' + lockName);
    QVERIFY(running.tryLock());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("TMPDIR", shared.path());
    const CheckRun run = runCheck({"--app-dir", app.path(), "--headless"}, {}, environment);
    const QString refusal = "Error: You have already run an application.";
    QCOMPARE(run.messages.contains(refusal), refused);
    // Past the lock, the empty installation has no job: "Start all" refuses it.
    QCOMPARE(run.exitCode, refused ? 255 : 2);
}

QTEST_GUILESS_MAIN(TestCheck)
#include "tst_check.moc"
