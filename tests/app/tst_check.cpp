// Runs the built tarsel-download with --check against fresh application directories.
#include "config/PasswordHash.h"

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

CheckRun runCheck(const QStringList &arguments, const QString &workingDir = {})
{
    QProcess process;
    process.setWorkingDirectory(workingDir);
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

} // namespace

class TestCheck : public QObject {
    Q_OBJECT

private slots:
    void emptyDirectoryGetsDefaults();
    void existingInstallationIsQuiet();
    void missingDirectoryIsRefused();
};

void TestCheck::emptyDirectoryGetsDefaults()
{
    QTemporaryDir dir;
    const CheckRun run = runCheck({"--app-dir", dir.path(), "--check"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.messages,
             QStringList({"Warning: download_usb.cfg did not exist,we will create a new file!",
                          "Warning: flashlist.cfg did not exist!",
                          "Warning: lcdlist.cfg did not exist!"}));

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
    QVERIFY(QDir().mkpath(dir.path() + "/install/cfg"));
    writeFile(dir.path() + "/install/cfg/flashlist.cfg",
              "<FLASH_LIST><TYPE><NAME>a</NAME></TYPE><TYPE><NAME>b</NAME></TYPE></FLASH_LIST>");
    writeFile(dir.path() + "/install/cfg/lcdlist.cfg",
              "<LCD_LIST><TYPE><ID>p</ID><VALUE>1</VALUE></TYPE></LCD_LIST>");
    QCOMPARE(runCheck({"--app-dir", dir.path() + "/install", "--check"}).exitCode, 0);

    // A relative directory is taken from where the tool is started.
    const CheckRun run = runCheck({"--check", "--app-dir", "install"}, dir.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.messages, QStringList());
    QVERIFY(run.summary.contains("Application directory: " + dir.path() + "/install\n"));
    QVERIFY(run.summary.contains("/install/cfg/flashlist.cfg (read), entries: 2"));
    QVERIFY(run.summary.contains("/install/cfg/lcdlist.cfg (read), entries: 1"));
}

void TestCheck::missingDirectoryIsRefused()
{
    QTemporaryDir dir;
    const CheckRun run = runCheck({"--app-dir", dir.path() + "/typo", "--check"});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.messages.size(), 1);
    QVERIFY(!QFileInfo::exists(dir.path() + "/typo"));
}

QTEST_GUILESS_MAIN(TestCheck)
#include "tst_check.moc"
