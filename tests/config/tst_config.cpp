// Tests of the settings file, the password hash and the flash and LCD lists.
#include "config/ConfigFile.h"
#include "config/DeviceLists.h"
#include "config/PasswordHash.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <csignal>
#include <memory>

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

QDomDocument loadDocument(const QString &path)
{
    QDomDocument doc;
    doc.setContent(readFile(path));
    return doc;
}

// Every leaf element as "PATH/TO/LEAF=text", in document order: two documents with the
// same list have the same elements, order and values.
void flattenInto(const QDomElement &element, const QString &prefix, QStringList &out)
{
    const QString path = prefix.isEmpty() ? element.tagName() : prefix + '/' + element.tagName();
    if (element.firstChildElement().isNull()) {
        out << path + '=' + element.text();
        return;
    }
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        flattenInto(child, path, out);
}

QStringList flatten(const QString &path)
{
    QStringList out;
    const QDomElement root = loadDocument(path).documentElement();
    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        flattenInto(child, {}, out);
    return out;
}

QDomElement elementAt(const QDomDocument &doc, const QString &path)
{
    QDomElement element = doc.documentElement();
    for (const QString &tag : path.split('/'))
        element = element.firstChildElement(tag);
    return element;
}

QString textAt(const QString &file, const QString &path)
{
    return elementAt(loadDocument(file), path).text();
}

using Changes = QList<QPair<QString, QString>>;

// Changes the text of existing elements of a settings file, to derive fixtures from the
// default document.
void editFile(const QString &file, const Changes &changes)
{
    QDomDocument doc = loadDocument(file);
    for (const auto &[path, text] : changes) {
        QDomElement element = elementAt(doc, path);
        QVERIFY2(!element.isNull(), qPrintable(path));
        while (element.hasChildNodes())
            element.removeChild(element.firstChild());
        element.appendChild(doc.createTextNode(text));
    }
    writeFile(file, doc.toByteArray(4));
}

QStringList defaultLeaves(const QString &appDir, const QString &password)
{
    QStringList leaves{"USE_USB/Text=No"};
    for (int n = 1; n <= 16; ++n)
        leaves << "PORT_LIST/PORT/USED=Yes" << QString("PORT_LIST/PORT/COM=COM%1").arg(n)
               << "PORT_LIST/PORT/BAUD=921600";
    leaves << "PROBETYPE/ISWAIT=No"
           << "FILEPATH/DOWNLOAD_FILE=Undefined" << "FILEPATH/ISUPDATE=No"
           << "FILEPATH/UPDATE_FILE=Undefined" << "FILEPATH/CFP_AUDIO=No" << "FILEPATH/CFP_RF=No"
           << "FILEPATH/CFP_GPADC=No" << "FILEPATH/CFP_ALL=No" << "FILEPATH/UPD_CFP_AUDIO=No"
           << "FILEPATH/UPD_CFP_RF=No" << "FILEPATH/UPD_CFP_GPADC=No"
           << "FILEPATH/UPD_CFP_ALL=No" << "FILEPATH/ISCFGCANCFG=No"
           << "FILEPATH/ISAUDONLY=Yes" << "FILEPATH/ISLCDCANCFG=No" << "FILEPATH/SELLCD=No"
           << "FILEPATH/LCDID=0x0000916300000000"
           << "FLASH/TYPE=flsh_spi32m" << "FLASH/ERASE_USER=No" << "FLASH/ERASE_CALIB=No"
           << "FLASH/ERASE_FACT=No" << "FLASH/ERASE_ALL=No" << "FLASH/ISERASECANCFG=No"
           << "SETFLAG/SETBIT/ISSET=Yes" << "SETFLAG/SETBIT/FLAG=0x01"
           << "SETFLAG/PREBIT/ISGET=No" << "SETFLAG/PREBIT/FLAG=0x00"
           << "SETFLAG/SETFUN/ISFUN=No" << "SETFLAG/SETFUN/FLAG=0x00"
           << "SETFLAG/ISCANCFG=No" << "SETFLAG/ISSETUID=No" << "SETFLAG/ISRFCRC=No"
           << "SETFLAG/ISRFCHK=No"
           << "SNSELECT/MBSNSOURCE/USEMBSN=No" << "SNSELECT/MBSNSOURCE/SOURCE_TYPE=1"
           << "SNSELECT/MBSNSOURCE/FROM_EXCEL=" + appDir + "/cfg/mbsn.xls"
           << "SNSELECT/MBSNSOURCE/CUSTOM/INIT_NUM=T10MZZZ201010001"
           << "SNSELECT/MBSNSOURCE/CUSTOM/MASK_NUM=T10MZZZ20101****"
           << "SNSELECT/MBSNSOURCE/MAX_NUM=10000"
           << "SNSELECT/PSNSOURCE/USEPSN=No" << "SNSELECT/PSNSOURCE/SOURCE_TYPE=1"
           << "SNSELECT/PSNSOURCE/FROM_EXCEL=" + appDir + "/cfg/psn.xls"
           << "SNSELECT/PSNSOURCE/CUSTOM/INIT_NUM=00000000000000000000"
           << "SNSELECT/PSNSOURCE/CUSTOM/MASK_NUM=000000000000********"
           << "SNSELECT/PSNSOURCE/MAX_NUM=10000"
           << "PASSWORD/Text=" + password << "PSNLEN/LEN=20" << "BSNLEN/LEN=16";
    return leaves;
}

// The default document, written once: hashing the password is slow on purpose.
QByteArray defaultDocument()
{
    static const QByteArray document = [] {
        QTemporaryDir dir;
        RecordingReporter reporter;
        auto settings = std::make_unique<DownloadSettings>();
        ConfigFile(*settings, reporter, dir.path()).writeDefaultConfigFile(dir.path() + "/d.cfg");
        return readFile(dir.path() + "/d.cfg");
    }();
    return document;
}

// An application directory holding the default settings file.
struct Installation {
    QTemporaryDir dir;
    QString appDir = dir.path();
    QString cfgPath = appDir + "/cfg/download_usb.cfg";
    RecordingReporter reporter;
    std::unique_ptr<DownloadSettings> settings = std::make_unique<DownloadSettings>();
    ConfigFile config{*settings, reporter, appDir};

    explicit Installation(bool withDefaultFile = true)
    {
        if (withDefaultFile) {
            writeFile(cfgPath, defaultDocument());
            editFile(cfgPath, {{"SNSELECT/MBSNSOURCE/FROM_EXCEL", appDir + "/cfg/mbsn.xls"},
                               {"SNSELECT/PSNSOURCE/FROM_EXCEL", appDir + "/cfg/psn.xls"}});
        }
    }
};

struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
};

} // namespace

class TestConfig : public QObject {
    Q_OBJECT

private slots:
    void pbkdf2Vectors_data();
    void pbkdf2Vectors();
    void passwordHashes();
    void hashRecognition_data();
    void hashRecognition();

    void missingFileWritesDefaults();
    void defaultFileCannotBeCreated();
    void valueForms_data();
    void valueForms();
    void anyOrderAndMissingElements();
    void portList();
    void savedRowsSurviveRestart_data();
    void savedRowsSurviveRestart();
    void lengthWarnings_data();
    void lengthWarnings();
    void unreadableFiles_data();
    void unreadableFiles();

    void saveWritesEveryField();
    void saveKeepsUnknownAndAddsNothing();
    void ledgerSettingJoinsAnOlderFile();
    void saveFailureKeepsOldFile_data();
    void saveFailureKeepsOldFile();
    void plainPasswordIsRewrittenHashed();

    void flashList();
    void lcdList();
    void listFailures_data();
    void listFailures();
};

void TestConfig::pbkdf2Vectors_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("one iteration, two blocks")
        << QByteArray("passwd") << QByteArray("salt") << 1
        << QByteArray::fromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                               "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    QTest::newRow("80000 iterations")
        << QByteArray("Password") << QByteArray("NaCl") << 80000
        << QByteArray::fromHex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                               "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    QTest::newRow("partial block")
        << QByteArray("password") << QByteArray("salt") << 2
        << QByteArray::fromHex("ae4d0c95af6b46d32d0adff928f06dd0");
}

void TestConfig::pbkdf2Vectors()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expected);
    QCOMPARE(pbkdf2Sha256(password, salt, iterations, int(expected.size())).toHex(),
             expected.toHex());
}

void TestConfig::passwordHashes()
{
    const QString first = hashPassword("8152");
    const QString second = hashPassword("8152");
    QVERIFY(isPasswordHash(first));
    QVERIFY2(first != second, "each hash needs its own salt");
    QVERIFY(!first.contains("8152"));
    QVERIFY(passwordMatches(first, "8152"));
    QVERIFY(passwordMatches(second, "8152"));
    QVERIFY(!passwordMatches(first, "8153"));
    QVERIFY(!passwordMatches(first, ""));
    QVERIFY(!passwordMatches(first, first));

    // Values written by older versions are the password itself.
    QVERIFY(passwordMatches("8152", "8152"));
    QVERIFY(!passwordMatches("8152", "815"));
    QVERIFY(!passwordMatches("8152", "81520"));
}

void TestConfig::hashRecognition_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("isHash");
    const QString salt = QByteArray("0123456789abcdef").toBase64();
    const QString hash = QByteArray(32, 'h').toBase64();

    QTest::newRow("well-formed") << "pbkdf2-sha256$1000$" + salt + "$" + hash << true;
    QTest::newRow("plain") << "8152" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("other scheme") << "pbkdf2-sha1$1000$" + salt + "$" + hash << false;
    QTest::newRow("zero iterations") << "pbkdf2-sha256$0$" + salt + "$" + hash << false;
    QTest::newRow("absurd iterations") << "pbkdf2-sha256$2000000000$" + salt + "$" + hash << false;
    QTest::newRow("bad base64") << "pbkdf2-sha256$1000$!!!$" + hash << false;
    QTest::newRow("no hash") << "pbkdf2-sha256$1000$" + salt + "$" << false;
    QTest::newRow("extra part") << "pbkdf2-sha256$1000$" + salt + "$" + hash + "$x" << false;
}

void TestConfig::hashRecognition()
{
    QFETCH(QString, stored);
    QFETCH(bool, isHash);
    QCOMPARE(isPasswordHash(stored), isHash);
}

void TestConfig::missingFileWritesDefaults()
{
    QTemporaryDir dir;
    const QString appDir = dir.path() + "/fresh";
    QVERIFY(QDir().mkpath(appDir));
    RecordingReporter reporter;
    auto settings = std::make_unique<DownloadSettings>();
    ConfigFile config(*settings, reporter, appDir);

    QVERIFY(config.readConfigFile());
    QCOMPARE(config.configFilePath(), appDir + "/cfg/download_usb.cfg");
    QCOMPARE(reporter.messages.size(), 1);
    QCOMPARE(reporter.messages[0].kind, MessageKind::Critical);
    QCOMPARE(reporter.messages[0].title, QString("Warning"));
    QCOMPARE(reporter.messages[0].text,
             QString("download_usb.cfg did not exist,we will create a new file!"));

    const QByteArray bytes = readFile(config.configFilePath());
    QVERIFY(bytes.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DOWNLOAD_TOOL>\n"));
    QVERIFY(bytes.contains("\n    <USE_USB>\n        <Text>No</Text>\n    </USE_USB>\n"));
    QVERIFY(bytes.contains("\n            <USED>Yes</USED>\n"));
    const QString password = textAt(config.configFilePath(), "PASSWORD/Text");
    QVERIFY(isPasswordHash(password));
    QCOMPARE(flatten(config.configFilePath()), defaultLeaves(appDir, password));

    // The record holds what was read back.
    const DownloadSettings &s = *settings;
    QCOMPARE(s.USE_USB, false);
    for (int row = 0; row < kPortCount; ++row) {
        QVERIFY(s.PORT_LIST[row].used);
        QCOMPARE(s.PORT_LIST[row].com, QString("COM%1").arg(row + 1));
        QCOMPARE(s.PORT_LIST[row].baud, QString("921600"));
    }
    QCOMPARE(s.DOWNLOAD_FILE, QString("Undefined"));
    QCOMPARE(s.ISAUDONLY, true);
    QCOMPARE(s.FLASH_TYPE, QString("flsh_spi32m"));
    QCOMPARE(s.ISSET, true);
    QCOMPARE(s.SETBIT_FLAG, QString("0x01"));
    QCOMPARE(s.MBSNSOURCE_SOURCE_TYPE, 1);
    QCOMPARE(s.MBSNSOURCE_FROM_EXCEL, appDir + "/cfg/mbsn.xls");
    QCOMPARE(s.PSNSOURCE_MASK_NUM, QString("000000000000********"));
    QCOMPARE(s.PSNSOURCE_MAX_NUM, 10000);
    QVERIFY(passwordMatches(s.PASSWORD, "8152"));
    QCOMPARE(s.PSNLEN, 20);
    QCOMPARE(s.BSNLEN, 16);

    // A second start finds the file and says nothing.
    reporter.messages.clear();
    QVERIFY(config.readConfigFile());
    QVERIFY(reporter.messages.isEmpty());
}

void TestConfig::defaultFileCannotBeCreated()
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/cfg", "a file where the folder should be");
    RecordingReporter reporter;
    auto settings = std::make_unique<DownloadSettings>();
    ConfigFile config(*settings, reporter, dir.path());

    QVERIFY(!config.readConfigFile());
    QCOMPARE(reporter.messages.size(), 2);
    QCOMPARE(reporter.messages[1].kind, MessageKind::Warning);
    QCOMPARE(reporter.messages[1].title, QString("Error"));
    QCOMPARE(reporter.messages[1].text, QString("Create configure error!"));
}

void TestConfig::valueForms_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("flag Yes") << "PROBETYPE/ISWAIT" << "Yes" << "true";
    QTest::newRow("flag yes") << "PROBETYPE/ISWAIT" << "yes" << "false";
    QTest::newRow("flag YES") << "PROBETYPE/ISWAIT" << "YES" << "false";
    QTest::newRow("flag padded") << "PROBETYPE/ISWAIT" << " Yes" << "false";
    QTest::newRow("flag empty") << "PROBETYPE/ISWAIT" << "" << "false";
    QTest::newRow("int") << "SNSELECT/MBSNSOURCE/SOURCE_TYPE" << "3" << "3";
    QTest::newRow("int not a number") << "SNSELECT/MBSNSOURCE/SOURCE_TYPE" << "abc" << "0";
    QTest::newRow("int negative") << "SNSELECT/MBSNSOURCE/SOURCE_TYPE" << "-2" << "-2";
    QTest::newRow("text kept as is") << "FILEPATH/DOWNLOAD_FILE" << " job/a b.lod"
                                     << " job/a b.lod";
    QTest::newRow("text non-ASCII") << "FILEPATH/DOWNLOAD_FILE" << "作业/固件.lod"
                                    << "作业/固件.lod";
}

void TestConfig::valueForms()
{
    QFETCH(QString, path);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    Installation inst;
    editFile(inst.cfgPath, {{path, text}});
    QVERIFY(inst.config.readConfigFile());
    const DownloadSettings &s = *inst.settings;
    QString actual = s.DOWNLOAD_FILE;
    if (path.endsWith("ISWAIT"))
        actual = s.ISWAIT ? "true" : "false";
    else if (path.endsWith("SOURCE_TYPE"))
        actual = QString::number(s.MBSNSOURCE_SOURCE_TYPE);
    QCOMPARE(actual, expected);
}

void TestConfig::anyOrderAndMissingElements()
{
    Installation inst(false);
    writeFile(inst.cfgPath, R"(<?xml version="1.0" encoding="utf-8"?>
<DOWNLOAD_TOOL>
    <BSNLEN><LEN>12</LEN></BSNLEN>
    <EXTRA>ignored</EXTRA>
    <FLASH>
        <ERASE_ALL>Yes</ERASE_ALL>
        <TYPE>first</TYPE>
        <TYPE>flsh_spi64m</TYPE>
    </FLASH>
    <USE_USB><Value>Yes</Value></USE_USB>
    <SNSELECT>
        <PSNSOURCE>
            <CUSTOM><MASK_NUM>AB**</MASK_NUM></CUSTOM>
            <USEMBSN>Yes</USEMBSN>
            <SOURCE_TYPE>3</SOURCE_TYPE>
        </PSNSOURCE>
    </SNSELECT>
    <PSNLEN>7</PSNLEN>
</DOWNLOAD_TOOL>
)");
    DownloadSettings &s = *inst.settings;
    s.ISWAIT = true;
    s.DOWNLOAD_FILE = "before.lod";
    s.PASSWORD = "kept";

    QVERIFY(inst.config.readConfigFile());
    QVERIFY(inst.reporter.messages.isEmpty());
    QCOMPARE(s.BSNLEN, 12);
    QCOMPARE(s.ERASE_ALL, true);
    QCOMPARE(s.FLASH_TYPE, QString("flsh_spi64m"));
    QCOMPARE(s.USE_USB, true);
    QCOMPARE(s.PSNSOURCE_MASK_NUM, QString("AB**"));
    QCOMPARE(s.PSNSOURCE_SOURCE_TYPE, 3);
    QCOMPARE(s.USEMBSN, false); // a name of the other source does not count here
    QCOMPARE(s.PSNLEN, 7);      // a value written straight into the element
    // Missing elements leave their fields alone.
    QCOMPARE(s.ISWAIT, true);
    QCOMPARE(s.DOWNLOAD_FILE, QString("before.lod"));
    QCOMPARE(s.PASSWORD, QString("kept"));
    QCOMPARE(s.PORT_LIST[15].com, QString("COM16"));
}

void TestConfig::portList()
{
    Installation inst(false);
    QByteArray ports = R"(<?xml version="1.0" encoding="utf-8"?>
<DOWNLOAD_TOOL>
    <PORT_LIST>
        <PORT><COM>COM7</COM><USED>Yes</USED></PORT>
        <!-- a note between the ports -->
        <NOTE>not a port</NOTE>
        <PORT><BAUD>115200</BAUD><USED>No</USED></PORT>
        <PORT><COM>COM9</COM><BAUD>57600</BAUD></PORT>
)";
    for (int n = 4; n <= 20; ++n)
        ports += QString("        <PORT><USED>Yes</USED><COM>P%1</COM><BAUD>9600</BAUD></PORT>\n")
                     .arg(n)
                     .toUtf8();
    ports += "    </PORT_LIST>\n</DOWNLOAD_TOOL>\n";
    writeFile(inst.cfgPath, ports);

    DownloadSettings &s = *inst.settings;
    QVERIFY(inst.config.readConfigFile());
    QCOMPARE(s.PORT_LIST[0].used, true);
    QCOMPARE(s.PORT_LIST[0].com, QString("COM7"));
    QCOMPARE(s.PORT_LIST[0].baud, QString("921600"));
    QCOMPARE(s.PORT_LIST[1].used, false);
    QCOMPARE(s.PORT_LIST[1].com, QString());
    QCOMPARE(s.PORT_LIST[1].baud, QString("115200"));
    QCOMPARE(s.PORT_LIST[2].used, false);
    QCOMPARE(s.PORT_LIST[2].com, QString("COM9"));
    QCOMPARE(s.PORT_LIST[15].com, QString("P16"));

    // Saving pairs entries with PORT elements in order, completes a PORT that lacks a value
    // and leaves the ones past row 16 alone.
    s.PORT_LIST[1].baud = "230400";
    s.PORT_LIST[1].com = "COM2";
    s.PORT_LIST[15].used = false;
    QVERIFY(inst.config.saveConfigFile());
    const QDomDocument doc = loadDocument(inst.cfgPath);
    QCOMPARE(elementAt(doc, "PORT_LIST/NOTE").text(), QString("not a port"));
    QStringList coms, bauds, used;
    for (QDomElement port = elementAt(doc, "PORT_LIST/PORT"); !port.isNull();
         port = port.nextSiblingElement("PORT")) {
        coms << port.firstChildElement("COM").text();
        bauds << port.firstChildElement("BAUD").text();
        used << port.firstChildElement("USED").text();
    }
    QCOMPARE(coms.size(), 20);
    QCOMPARE(coms.mid(0, 3), QStringList({"COM7", "COM2", "COM9"}));
    QCOMPARE(bauds.mid(0, 3), QStringList({"921600", "230400", "57600"}));
    QCOMPARE(elementAt(doc, "PORT_LIST").elementsByTagName("COM").size(), 20);
    QCOMPARE(used.mid(14, 6), QStringList({"Yes", "No", "Yes", "Yes", "Yes", "Yes"}));
    QCOMPARE(coms[16], QString("P17"));

    // A file with fewer ports fills the missing rows with the entries of a new file.
    writeFile(inst.cfgPath, R"(<DOWNLOAD_TOOL><PORT_LIST>
        <PORT><USED>No</USED><COM>COM3</COM><BAUD>460800</BAUD></PORT>
        </PORT_LIST></DOWNLOAD_TOOL>)");
    QVERIFY(inst.config.readConfigFile());
    QCOMPARE(s.PORT_LIST[0].com, QString("COM3"));
    QCOMPARE(s.PORT_LIST[0].used, false);
    QCOMPARE(s.PORT_LIST[1].com, QString("COM2"));
    QCOMPARE(s.PORT_LIST[1].used, true);
    QCOMPARE(s.PORT_LIST[15].com, QString("COM16"));
    QCOMPARE(s.PORT_LIST[15].baud, QString("921600"));
}

// Rows the file lacks are shown from defaults and can be edited: a save writes all 16, so
// the edit survives a restart.
void TestConfig::savedRowsSurviveRestart_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("3 PORT elements") << QByteArray(R"(<DOWNLOAD_TOOL><USE_USB><Text>No</Text></USE_USB>
        <PORT_LIST>
        <PORT><USED>No</USED><COM>COM3</COM><BAUD>460800</BAUD></PORT>
        <PORT><USED>Yes</USED><COM>COM4</COM><BAUD>921600</BAUD></PORT>
        <PORT><USED>Yes</USED><COM>COM5</COM><BAUD>921600</BAUD></PORT>
        </PORT_LIST><PROBETYPE><ISWAIT>No</ISWAIT></PROBETYPE></DOWNLOAD_TOOL>)");
    QTest::newRow("no PORT_LIST") << QByteArray(R"(<DOWNLOAD_TOOL><USE_USB><Text>No</Text></USE_USB>
        <PROBETYPE><ISWAIT>No</ISWAIT></PROBETYPE></DOWNLOAD_TOOL>)");
}

void TestConfig::savedRowsSurviveRestart()
{
    QFETCH(QByteArray, content);
    Installation inst(false);
    writeFile(inst.cfgPath, content);
    QVERIFY(inst.config.readConfigFile());
    DownloadSettings &s = *inst.settings;
    s.PORT_LIST[11].used = false;
    s.PORT_LIST[11].com = "COM44";
    s.PORT_LIST[11].baud = "115200";
    QVERIFY(inst.config.saveConfigFile());

    const QDomDocument doc = loadDocument(inst.cfgPath);
    QCOMPARE(doc.elementsByTagName("PORT_LIST").size(), 1);
    QCOMPARE(doc.documentElement().firstChildElement().nextSiblingElement().tagName(),
             QString("PORT_LIST"));
    QCOMPARE(doc.elementsByTagName("PORT").size(), 16);

    auto restarted = std::make_unique<DownloadSettings>();
    ConfigFile again(*restarted, inst.reporter, inst.appDir);
    QVERIFY(again.readConfigFile());
    for (int row = 0; row < kPortCount; ++row) {
        QCOMPARE(restarted->PORT_LIST[row].used, s.PORT_LIST[row].used);
        QCOMPARE(restarted->PORT_LIST[row].com, s.PORT_LIST[row].com);
        QCOMPARE(restarted->PORT_LIST[row].baud, s.PORT_LIST[row].baud);
    }
    QCOMPARE(restarted->PORT_LIST[11].com, QString("COM44"));
    QCOMPARE(restarted->PORT_LIST[15].com, QString("COM16"));
}

void TestConfig::lengthWarnings_data()
{
    QTest::addColumn<Changes>("changes");
    QTest::addColumn<int>("warnings");

    const QString psn = "SNSELECT/PSNSOURCE/";
    const QString mbsn = "SNSELECT/MBSNSOURCE/";
    const QPair<QString, QString> usePsn{psn + "USEPSN", "Yes"};
    const QPair<QString, QString> psnCustom{psn + "SOURCE_TYPE", "3"};
    const QPair<QString, QString> psnInitShort{psn + "CUSTOM/INIT_NUM", QString(19, '0')};
    const QPair<QString, QString> useMbsn{mbsn + "USEMBSN", "Yes"};
    const QPair<QString, QString> mbsnCustom{mbsn + "SOURCE_TYPE", "3"};
    const QPair<QString, QString> mbsnMaskLong{mbsn + "CUSTOM/MASK_NUM", "T10MZZZ20101*****"};

    QTest::newRow("lengths agree") << QList{usePsn, psnCustom, useMbsn, mbsnCustom} << 0;
    QTest::newRow("PSN init short") << QList{usePsn, psnCustom, psnInitShort} << 1;
    QTest::newRow("PSN not used") << QList{psnCustom, psnInitShort} << 0;
    QTest::newRow("PSN from spreadsheet") << QList{usePsn, psnInitShort} << 0;
    QTest::newRow("PSNLEN differs")
        << QList{usePsn, psnCustom, QPair<QString, QString>{"PSNLEN/LEN", "19"}} << 1;
    QTest::newRow("MBSN mask long") << QList{useMbsn, mbsnCustom, mbsnMaskLong} << 1;
    QTest::newRow("both") << QList{usePsn, psnCustom, psnInitShort, useMbsn, mbsnCustom,
                                   mbsnMaskLong}
                          << 2;
}

void TestConfig::lengthWarnings()
{
    QFETCH(Changes, changes);
    QFETCH(int, warnings);
    Installation inst;
    editFile(inst.cfgPath, changes);
    QVERIFY(inst.config.readConfigFile());
    QCOMPARE(inst.reporter.messages.size(), warnings);
    for (const ReportedMessage &m : inst.reporter.messages) {
        QCOMPARE(m.kind, MessageKind::Critical);
        QCOMPARE(m.title, QString("Warning"));
        QCOMPARE(m.text, QString("The length of the PSN was not equal to the length of the "
                                 "custum string!"));
    }
}

void TestConfig::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    const QString error = QStringLiteral("Error configure file!");
    const QString refused = QStringLiteral("download_usb.cfg is not a regular file of at most 16 MiB!");
    QTest::newRow("wrong root") << QByteArray("<?xml version=\"1.0\"?><SETTINGS><USE_USB><Text>"
                                              "Yes</Text></USE_USB></SETTINGS>") << error;
    QTest::newRow("malformed") << QByteArray("<DOWNLOAD_TOOL><USE_USB><Text>Yes</Text>") << error;
    QTest::newRow("empty") << QByteArray() << error;
    QTest::newRow("not readable") << QByteArray("<directory>") << error;
    QTest::newRow("device file") << QByteArray("<dev/zero>") << refused;
    QTest::newRow("absurd size") << QByteArray("<huge>") << refused;
}

void TestConfig::unreadableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    Installation inst(false);
    if (content == "<directory>") {
        QVERIFY(QDir().mkpath(inst.cfgPath));
    } else if (content == "<dev/zero>") {
        QVERIFY(QDir().mkpath(inst.appDir + "/cfg"));
        QVERIFY(QFile::link("/dev/zero", inst.cfgPath));
    } else if (content == "<huge>") {
        QVERIFY(QDir().mkpath(inst.appDir + "/cfg"));
        QFile huge(inst.cfgPath);
        // Sparse: no disk taken.
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(ConfigFile::kMaxFileBytes + 1));
    } else {
        writeFile(inst.cfgPath, content);
    }
    inst.settings->PORT_LIST[0].com = "before";

    QVERIFY(!inst.config.readConfigFile());
    QCOMPARE(inst.reporter.messages.size(), 1);
    QCOMPARE(inst.reporter.messages[0].kind, MessageKind::Critical);
    QCOMPARE(inst.reporter.messages[0].title, QString("Error"));
    QCOMPARE(inst.reporter.messages[0].text, message);
    QCOMPARE(inst.settings->USE_USB, false);
    QCOMPARE(inst.settings->PORT_LIST[0].com, QString("before"));
    // The operator's file is never replaced by defaults, nor by a save of what was not read.
    inst.settings->PORT_LIST[0].used = true;
    QVERIFY(!inst.config.saveConfigFile());
    QCOMPARE(inst.reporter.messages.size(), 2);
    QCOMPARE(inst.reporter.messages[1].title, QString("Error"));
    QVERIFY(inst.reporter.messages[1].text.contains(inst.cfgPath));
    if (content == "<directory>")
        QVERIFY(QFileInfo(inst.cfgPath).isDir());
    else if (content == "<dev/zero>")
        QCOMPARE(QFileInfo(inst.cfgPath).symLinkTarget(), QString("/dev/zero"));
    else if (content == "<huge>")
        QCOMPARE(QFileInfo(inst.cfgPath).size(), ConfigFile::kMaxFileBytes + 1);
    else
        QCOMPARE(readFile(inst.cfgPath), content);
    QCOMPARE(QDir(inst.appDir + "/cfg")
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                 .size(),
             1);
}

void TestConfig::saveWritesEveryField()
{
    Installation inst;
    QVERIFY(inst.config.readConfigFile());
    DownloadSettings &s = *inst.settings;
    s.USE_USB = true;
    s.PORT_LIST[3].used = false;
    s.PORT_LIST[3].com = "COM40";
    s.PORT_LIST[3].baud = "115200";
    s.ISWAIT = true;
    s.DOWNLOAD_FILE = "jobs/phone.lod";
    s.ISAUDONLY = false;
    s.LCDID = "0x0000abcd00000000";
    s.FLASH_TYPE = "flsh_spi64m";
    s.SETFUN_FLAG = "2";
    s.ISRFCHK = true;
    s.MBSNSOURCE_SOURCE_TYPE = 3;
    s.PSNSOURCE_INIT_NUM = "PSN";
    s.PSNSOURCE_MAX_NUM = 42;
    s.PASSWORD = hashPassword("new");
    s.BSNLEN = 18;
    QVERIFY(inst.config.saveConfigFile());
    QVERIFY(inst.reporter.messages.isEmpty());

    QStringList expected = defaultLeaves(inst.appDir, s.PASSWORD);
    // Replaces the value of the n-th occurrence of a leaf in the expected list.
    const auto set = [&](const QString &leaf, const QString &value, int occurrence = 0) {
        for (QString &line : expected) {
            if (line.startsWith(leaf + '=') && occurrence-- == 0) {
                line = leaf + '=' + value;
                return;
            }
        }
        QFAIL(qPrintable(leaf));
    };
    set("USE_USB/Text", "Yes");
    set("PORT_LIST/PORT/USED", "No", 3);
    set("PORT_LIST/PORT/COM", "COM40", 3);
    set("PORT_LIST/PORT/BAUD", "115200", 3);
    set("PROBETYPE/ISWAIT", "Yes");
    set("FILEPATH/DOWNLOAD_FILE", "jobs/phone.lod");
    set("FILEPATH/ISAUDONLY", "No");
    set("FILEPATH/LCDID", "0x0000abcd00000000");
    set("FLASH/TYPE", "flsh_spi64m");
    set("SETFLAG/SETFUN/FLAG", "2");
    set("SETFLAG/ISRFCHK", "Yes");
    set("SNSELECT/MBSNSOURCE/SOURCE_TYPE", "3");
    set("SNSELECT/PSNSOURCE/CUSTOM/INIT_NUM", "PSN");
    set("SNSELECT/PSNSOURCE/MAX_NUM", "42");
    set("BSNLEN/LEN", "18");
    QCOMPARE(flatten(inst.cfgPath), expected);
    QVERIFY(readFile(inst.cfgPath).startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"));

    auto reread = std::make_unique<DownloadSettings>();
    ConfigFile again(*reread, inst.reporter, inst.appDir);
    QVERIFY(again.readConfigFile());
    QCOMPARE(reread->PORT_LIST[3].com, QString("COM40"));
    QCOMPARE(reread->DOWNLOAD_FILE, QString("jobs/phone.lod"));
    QVERIFY(passwordMatches(reread->PASSWORD, "new"));
}

void TestConfig::saveKeepsUnknownAndAddsNothing()
{
    Installation inst(false);
    writeFile(inst.cfgPath, R"(<?xml version="1.0" encoding="utf-8"?>
<DOWNLOAD_TOOL>
    <VENDOR_NOTE>line 3</VENDOR_NOTE>
    <FILEPATH>
        <LOCAL_ONLY>keep me</LOCAL_ONLY>
        <DOWNLOAD_FILE/>
        <ISUPDATE></ISUPDATE>
    </FILEPATH>
    <FLASH><TYPE>flsh_spi32m</TYPE></FLASH>
</DOWNLOAD_TOOL>
)");
    QVERIFY(inst.config.readConfigFile());
    DownloadSettings &s = *inst.settings;
    s.ISWAIT = true;
    s.DOWNLOAD_FILE = "a.lod";
    s.ISUPDATE = true;
    QVERIFY(inst.config.saveConfigFile());

    // The port list is the one exception: the window edits all 16 rows.
    QStringList expected;
    for (int n = 1; n <= 16; ++n)
        expected << "PORT_LIST/PORT/USED=Yes" << QString("PORT_LIST/PORT/COM=COM%1").arg(n)
                 << "PORT_LIST/PORT/BAUD=921600";
    expected << "VENDOR_NOTE=line 3" << "FILEPATH/LOCAL_ONLY=keep me"
             << "FILEPATH/DOWNLOAD_FILE=a.lod" << "FILEPATH/ISUPDATE=Yes"
             << "FLASH/TYPE=flsh_spi32m";
    QCOMPARE(flatten(inst.cfgPath), expected);
    QCOMPARE(s.ISWAIT, true);
}

// A file older than the ledger and setup lock settings reads them as empty (the history
// files alone, no lock) and gains each element once it is set; the values read back as saved.
void TestConfig::ledgerSettingJoinsAnOlderFile()
{
    Installation inst(false);
    writeFile(inst.cfgPath, R"(<?xml version="1.0" encoding="utf-8"?>
<DOWNLOAD_TOOL>
    <FLASH><TYPE>flsh_spi32m</TYPE></FLASH>
</DOWNLOAD_TOOL>
)");
    QVERIFY(inst.config.readConfigFile());
    DownloadSettings &s = *inst.settings;
    QVERIFY(s.SNLEDGER_URI.isEmpty() && s.SNLEDGER_STATION.isEmpty());
    QVERIFY(!s.SETUPLOCK);
    QVERIFY(inst.config.saveConfigFile());
    QVERIFY(!flatten(inst.cfgPath).join('\n').contains("SETUPLOCK"));
    s.SNLEDGER_URI = "postgresql://ledger-host/tarsel";
    s.SNLEDGER_STATION = "line 1 station 2";
    s.SETUPLOCK = true;
    QVERIFY(inst.config.saveConfigFile());
    const QStringList saved = flatten(inst.cfgPath);
    QVERIFY(saved.contains("SNLEDGER/URI=postgresql://ledger-host/tarsel"));
    QVERIFY(saved.contains("SNLEDGER/STATION=line 1 station 2"));
    QVERIFY(saved.contains("SETUPLOCK/Text=Yes"));

    s.SNLEDGER_URI.clear();
    s.SNLEDGER_STATION.clear();
    s.SETUPLOCK = false;
    QVERIFY(inst.config.readConfigFile());
    QCOMPARE(s.SNLEDGER_URI, QString("postgresql://ledger-host/tarsel"));
    QCOMPARE(s.SNLEDGER_STATION, QString("line 1 station 2"));
    QVERIFY(s.SETUPLOCK);
}

void TestConfig::saveFailureKeepsOldFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("write cut short") << "limit";
    QTest::newRow("file turned malformed") << "malformed";
    QTest::newRow("file given another root") << "root";
    QTest::newRow("file removed") << "removed";
}

void TestConfig::saveFailureKeepsOldFile()
{
    QFETCH(QString, failure);
    Installation inst;
    QVERIFY(inst.config.readConfigFile());
    if (failure == "malformed")
        writeFile(inst.cfgPath, "<DOWNLOAD_TOOL>");
    else if (failure == "root")
        writeFile(inst.cfgPath, "<SETTINGS><USE_USB><Text>No</Text></USE_USB></SETTINGS>");
    else if (failure == "removed")
        QVERIFY(QFile::remove(inst.cfgPath));
    const QByteArray before = readFile(inst.cfgPath);
    inst.settings->DOWNLOAD_FILE = "changed.lod";

    bool saved;
    {
        // Writes beyond the limit fail the way a full disk does.
        std::unique_ptr<FileSizeLimit> limit;
        if (failure == "limit")
            limit = std::make_unique<FileSizeLimit>(256);
        saved = inst.config.saveConfigFile();
    }
    QVERIFY(!saved);
    QCOMPARE(inst.reporter.messages.size(), 1);
    QCOMPARE(inst.reporter.messages[0].kind, MessageKind::Warning);
    QCOMPARE(inst.reporter.messages[0].title, QString("Error"));
    QCOMPARE(inst.reporter.messages[0].text, QString("Write Configure file failed!"));
    QCOMPARE(readFile(inst.cfgPath), before);
    QCOMPARE(QDir(inst.appDir + "/cfg").entryList(QDir::Files | QDir::Hidden).size(),
             failure == "removed" ? 0 : 1);
}

void TestConfig::plainPasswordIsRewrittenHashed()
{
    Installation inst;
    editFile(inst.cfgPath, {{"PASSWORD/Text", "4711"}});
    QVERIFY(inst.config.readConfigFile());
    QVERIFY(passwordMatches(inst.settings->PASSWORD, "4711"));
    QVERIFY(!passwordMatches(inst.settings->PASSWORD, "8152"));

    QVERIFY(inst.config.saveConfigFile());
    QVERIFY(!readFile(inst.cfgPath).contains("4711"));
    const QString stored = textAt(inst.cfgPath, "PASSWORD/Text");
    QVERIFY(isPasswordHash(stored));
    QCOMPARE(inst.settings->PASSWORD, stored);
    QVERIFY(passwordMatches(stored, "4711"));
}

void TestConfig::flashList()
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/cfg/flashlist.cfg", R"(<?xml version="1.0" encoding="utf-8"?>
<FLASH_LIST>
    <!-- sample installation -->
    <TYPE>
        <USBRAMRUN>usb32.lod</USBRAMRUN>
        <NAME>flsh_spi32m</NAME>
        <FACTADDR>0x003fe000</FACTADDR>
        <FACTSIZE>0x2000</FACTSIZE>
        <CALIBADDR>0x003fc000</CALIBADDR>
        <CALIBSIZE>0x2000</CALIBSIZE>
        <ERASEFACT>fact.lod</ERASEFACT>
        <ERASECALIB>calib.lod</ERASECALIB>
        <ERASEUSR>usr.lod</ERASEUSR>
        <ERASEALL>all.lod</ERASEALL>
        <HSTRAMRUN>old.lod</HSTRAMRUN>
        <HSTRAMRUN>host32.lod</HSTRAMRUN>
        <UNKNOWN>x</UNKNOWN>
    </TYPE>
    <OTHER><NAME>not a type</NAME></OTHER>
    <TYPE><FACTADDR>xyz</FACTADDR></TYPE>
    <TYPE><NAME>flsh_spi32m</NAME><HSTRAMRUN>second.lod</HSTRAMRUN></TYPE>
</FLASH_LIST>
)");
    RecordingReporter reporter;
    FlashList list;
    QVERIFY(readFlashList(list, reporter, dir.path()));
    QVERIFY(reporter.messages.isEmpty());
    QCOMPARE(list.size(), 3);
    const FlashDescriptor &first = list[0];
    QCOMPARE(QStringList({first.NAME, first.ERASECALIB, first.ERASEFACT, first.ERASEUSR,
                          first.ERASEALL, first.FACTADDR, first.FACTSIZE, first.CALIBADDR,
                          first.CALIBSIZE, first.HSTRAMRUN, first.USBRAMRUN}),
             QStringList({"flsh_spi32m", "calib.lod", "fact.lod", "usr.lod", "all.lod",
                          "0x003fe000", "0x2000", "0x003fc000", "0x2000", "host32.lod",
                          "usb32.lod"}));
    QCOMPARE(list[1].NAME, QString());
    QCOMPARE(list[1].FACTADDR, QString("xyz"));

    QCOMPARE(findFlashDescriptor(list, "flsh_spi32m"), &list[0]);
    QCOMPARE(findFlashDescriptor(list, ""), &list[1]);
    QCOMPARE(findFlashDescriptor(list, "FLSH_SPI32M"), nullptr);
    QCOMPARE(findFlashDescriptor(list, "flsh_spi64m"), nullptr);
}

void TestConfig::lcdList()
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/cfg/lcdlist.cfg", R"(<LCD_LIST>
    <TYPE><ID>Panel A</ID><VALUE>0x0000916300000000</VALUE></TYPE>
    <TYPE><VALUE>0x0000777700000000</VALUE><ID>Panel B</ID></TYPE>
</LCD_LIST>)");
    RecordingReporter reporter;
    LcdList list;
    QVERIFY(readLcdList(list, reporter, dir.path()));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].ID, QString("Panel A"));
    QCOMPARE(list[0].VALUE, QString("0x0000916300000000"));
    QCOMPARE(list[1].ID, QString("Panel B"));
    QCOMPARE(list[1].VALUE, QString("0x0000777700000000"));
}

void TestConfig::listFailures_data()
{
    QTest::addColumn<bool>("flash");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    const int critical = int(MessageKind::Critical);
    QTest::newRow("flash list missing") << true << QByteArray() << critical << "Warning"
                                        << "flashlist.cfg did not exist!";
    QTest::newRow("LCD list missing") << false << QByteArray() << critical << "Warning"
                                      << "lcdlist.cfg did not exist!";
    QTest::newRow("flash list, wrong root")
        << true << QByteArray("<LCD_LIST><TYPE><NAME>a</NAME></TYPE></LCD_LIST>") << critical
        << "Error" << "Error configure file!";
    QTest::newRow("LCD list, wrong root")
        << false << QByteArray("<FLASH_LIST><TYPE><ID>a</ID></TYPE></FLASH_LIST>") << critical
        << "Error" << "Error configure file!";
    QTest::newRow("flash list malformed") << true << QByteArray("<FLASH_LIST><TYPE>") << critical
                                          << "Error" << "Error configure file!";
}

void TestConfig::listFailures()
{
    QFETCH(bool, flash);
    QFETCH(QByteArray, content);
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString appDir = dir.path() + "/install";
    if (!content.isEmpty())
        writeFile(appDir + (flash ? "/cfg/flashlist.cfg" : "/cfg/lcdlist.cfg"), content);

    RecordingReporter reporter;
    FlashList flashes;
    LcdList lcds;
    QVERIFY(!(flash ? readFlashList(flashes, reporter, appDir)
                    : readLcdList(lcds, reporter, appDir)));
    QVERIFY(flashes.isEmpty() && lcds.isEmpty());
    QCOMPARE(reporter.messages.size(), 1);
    QCOMPARE(int(reporter.messages[0].kind), kind);
    QCOMPARE(reporter.messages[0].title, title);
    QCOMPARE(reporter.messages[0].text, text);
    QVERIFY(QFileInfo(appDir + "/cfg").isDir());
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
