// Simulated boards on pseudo-terminals, driven by a tiny byte-level host: the probe,
// the command line's links, boards coming and going, seeded line faults, and the sample
// installation agreeing with the boards.
#include "TestHost.h"

#include "data/DemoFiles.h"
#include "sim/Simulator.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>

namespace {

int openTty(const QString &path) { return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY); }

bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

QString binDir() { return qEnvironmentVariable("TARSEL_BIN_DIR"); }

} // namespace

class TestSimPorts : public QObject {
    Q_OBJECT
private slots:
    void probeOverPty();
    void commandLineLinks();
    void productionLine();
    void portVanishes();
    void deadBoardIsTakenOff();
    void seededLineFaults();
    void sampleInstallation();
    void demoFirmware();
};

void TestSimPorts::probeOverPty()
{
    Simulator sim;
    QString error;
    SimOptions o;
    o.family = QStringLiteral("Q63");
    QVERIFY2(sim.start(2, o, &error), qPrintable(error));
    for (int port = 1; port <= 2; ++port) {
        const int fd = openTty(sim.devicePath(port));
        QVERIFY(fd >= 0);
        TtyLink link(fd);
        TestHost host(link);
        QCOMPARE(host.readWord(kSimProbeAddress).value_or(0), kSimProbeValue);
        QCOMPARE(host.readWord(kSimChipIdAddress).value_or(0) >> 16, 0x8863u);
        ::close(fd);
    }
}

void TestSimPorts::commandLineLinks()
{
    QTemporaryDir dir;
    QProcess sim;
    sim.start(binDir() + QStringLiteral("/tarsel-sim"),
              {QStringLiteral("--app-dir"), dir.path(), QStringLiteral("--count"), QStringLiteral("2")});
    QVERIFY(sim.waitForStarted());
    const QString com1 = dir.path() + QStringLiteral("/cfg/ports/COM1");
    const QString com2 = dir.path() + QStringLiteral("/cfg/ports/COM2");
    QVERIFY(waitFor([&] { return QFileInfo::exists(com1) && QFileInfo::exists(com2); }));

    for (const QString &com : {com1, com2}) {
        const int fd = openTty(com);
        QVERIFY(fd >= 0);
        TtyLink link(fd);
        TestHost host(link);
        QCOMPARE(host.readWord(kSimProbeAddress).value_or(0), kSimProbeValue);
        ::close(fd);
    }

    sim.terminate();  // SIGTERM
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(com1).isSymLink());
    QVERIFY(!QFileInfo(com2).isSymLink());
}

void TestSimPorts::productionLine()
{
    Simulator sim;
    QString error;
    SimOptions o;
    o.devicesPerPort = 2;
    o.lingerMs = 300;
    o.gapMs = 200;
    QVERIFY2(sim.start(1, o, &error), qPrintable(error));
    const int fd = openTty(sim.devicePath(1));
    QVERIFY(fd >= 0);
    TtyLink link(fd);
    TestHost host(link);

    // A fresh board announces itself for the waiting mode.
    QCOMPARE(host.events(1), QList<uint32_t>{kSimEventAttached});

    host.lockCpu();
    host.enterHostMode();
    QCOMPARE(host.events(1), QList<uint32_t>{kSimEventHostMode});
    host.loadProgrammer(0);
    host.startProgrammer();
    const QList<uint32_t> up = host.events(4);
    QCOMPARE(up.size(), 4);
    const uint32_t firstUid = up[3];
    const QList<uint32_t> cb = host.controlBlock();
    host.writeBlock(cb[0], le32(kSimCmdFinish) + le32(0) + le32(0) + le32(0) + le32(0));
    QCOMPARE(host.events(1), QList<uint32_t>{0xF0});

    // It stays a moment, then is taken off (silence), then the next board is attached.
    QCOMPARE(host.readWord(kSimProbeAddress).value_or(0), kSimProbeValue);
    QVERIFY(waitFor([&] { return sim.history(1).size() == 1; }));
    QVERIFY(!host.readWord(kSimProbeAddress, 100));
    QVERIFY(waitFor([&] { return sim.deviceAttached(1); }));
    QCOMPARE(host.readWord(kSimProbeAddress).value_or(0), kSimProbeValue);
    uint32_t secondUid = 0;
    QVERIFY(sim.withDevice(1, [&](SimDevice &d) { secondUid = d.uid(); }));
    QVERIFY(secondUid != firstUid);
    QCOMPARE(sim.history(1).first().uid, firstUid);
    QVERIFY(sim.history(1).first().finished);
    ::close(fd);
}

// A board that dies before the tool locks its CPU is never taken by the tool; the line
// moves on to the next board all the same.
void TestSimPorts::deadBoardIsTakenOff()
{
    Simulator sim;
    QString error;
    SimOptions o;
    o.devicesPerPort = 2;
    o.abandonMs = 300;
    o.gapMs = 200;
    o.faults = QStringLiteral("silent=lock@1:1");
    QVERIFY2(sim.start(1, o, &error), qPrintable(error));
    const int fd = openTty(sim.devicePath(1));
    QVERIFY(fd >= 0);
    TtyLink link(fd);
    TestHost host(link);
    QCOMPARE(host.readWord(kSimProbeAddress).value_or(0), kSimProbeValue);
    host.lockCpu();
    // The tool keeps probing the dead board, as it does while waiting for a device.
    QVERIFY(waitFor([&] {
        host.readWord(kSimProbeAddress, 50);
        return sim.history(1).size() == 1;
    }));
    QVERIFY(!sim.history(1).first().finished);
    QVERIFY(waitFor([&] { return sim.deviceAttached(1); }));
    QCOMPARE(host.readWord(kSimProbeAddress).value_or(0), kSimProbeValue);
    ::close(fd);
}

void TestSimPorts::portVanishes()
{
    Simulator sim;
    QString error;
    SimOptions o;
    o.faults = QStringLiteral("vanish=lock@2");
    QVERIFY2(sim.start(2, o, &error), qPrintable(error));
    for (int port = 1; port <= 2; ++port) {
        const int fd = openTty(sim.devicePath(port));
        TtyLink link(fd);
        TestHost host(link);
        host.lockCpu();
        QVERIFY(waitFor([&] { return port == 1 || sim.portVanished(2); }, 2000));
        // The terminal is gone: a write from the host fails, as with an unplugged adapter.
        QCOMPARE(host.readWord(kSimProbeAddress, 200).has_value(), port == 1);
        ::close(fd);
    }
    QVERIFY(!sim.portVanished(1));
    QVERIFY(!QFileInfo::exists(sim.devicePath(2)));
}

void TestSimPorts::seededLineFaults()
{
    auto run = [](uint64_t seed) {
        Simulator sim;
        QString error;
        SimOptions o;
        o.seed = seed;
        o.faults = QStringLiteral("corrupt=0.03;drop=0.02");
        if (!sim.start(1, o, &error))
            return QByteArray();
        const int fd = openTty(sim.devicePath(1));
        TtyLink link(fd);
        QByteArray seen = link.drain(100);  // the board's hello
        for (int i = 0; i < 40; ++i)
            link.send(0x02, kSimProbeAddress - 4 * uint32_t(i % 2), QByteArray(1, 3));
        seen += link.drain(300);
        ::close(fd);
        return seen;
    };
    const QByteArray a = run(5);
    QVERIFY(!a.isEmpty());
    QCOMPARE(run(5), a);
    QVERIFY(run(6) != a);
}

void TestSimPorts::sampleInstallation()
{
    const QString sample = binDir() + QStringLiteral("/../sample-installation");
    QFile file(qEnvironmentVariable("TARSEL_SOURCE_DIR") + QStringLiteral("/data/cfg/flashlist.cfg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument doc;
    QVERIFY(bool(doc.setContent(&file)));
    QCOMPARE(doc.documentElement().tagName(), QStringLiteral("FLASH_LIST"));
    QStringList names;
    for (QDomElement t = doc.documentElement().firstChildElement(QStringLiteral("TYPE")); !t.isNull();
         t = t.nextSiblingElement(QStringLiteral("TYPE"))) {
        auto field = [&](const char *n) { return t.firstChildElement(QLatin1String(n)).text(); };
        const QString name = field("NAME");
        names << name;
        QVERIFY2(findSimFlashType(name), qPrintable(name));
        QCOMPARE(field("CALIBADDR").toUInt(nullptr, 16) & 0xFFFFFF, kSimCalibOffset);
        QCOMPARE(field("FACTADDR").toUInt(nullptr, 16) & 0xFFFFFF, kSimFactOffset);
        QCOMPARE(field("CALIBSIZE").toUInt(nullptr, 16), kSimCalibSize);
        for (const char *family : {"Q41", "Q63"})
            for (const char *erase : {"ERASEFACT", "ERASECALIB", "ERASEUSR", "ERASEALL"})
                QVERIFY2(QFileInfo::exists(sample + QStringLiteral("/erase/") + QLatin1String(family) + QLatin1Char('/') + field(erase)),
                         qPrintable(field(erase)));
        for (const char *ramrun : {"HSTRAMRUN", "USBRAMRUN"})
            for (const char *tag : {"_fennel_", "_Q52_", "_Q63_"})
                QVERIFY(QFileInfo::exists(sample + QStringLiteral("/ramrun/")
                                          + field(ramrun).replace(QStringLiteral("_fennel_"), QLatin1String(tag))));
    }
    QCOMPARE(names.size(), int(std::size(kSimFlashTypes)));
}

void TestSimPorts::demoFirmware()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.lod"));
    QString error;
    DemoFirmware job;
    job.flash = findSimFlashType(QStringLiteral("flsh_spi16m"));
    job.family = findSimChipFamily(QStringLiteral("Q41"));
    job.sizeBytes = 0x30000;
    QVERIFY2(writeDemoFirmware(job, path, &error), qPrintable(error));
    job.sizeBytes = 2 * kMiB;  // more than fits beside calibration, factory and user data
    QVERIFY(!writeDemoFirmware(job, dir.filePath(QStringLiteral("big.lod")), &error));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList keys;
    uint32_t sum = 0, address = 0, checksum = 0;
    int words = 0;
    bool magicFirst = false;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.startsWith("#checksum=")) {
            checksum = line.mid(10).toUInt(nullptr, 16);
        } else if (line.startsWith("#$")) {
            keys << QString::fromLatin1(line.mid(1, line.indexOf('=') - 1));
        } else if (line.startsWith('@')) {
            address = line.mid(1).toUInt(nullptr, 16);
        } else {
            const uint32_t w = line.toUInt(nullptr, 16);
            if (address == 0x02000000)
                magicFirst = w == kSimBootMagic;
            const uint32_t offset = (address & 0xFFFFFF);
            // Never into the calibration or factory sectors, nor the user data.
            QVERIFY(offset < kSimCalibOffset || (offset >= 0x10000 && offset < simUserDataOffset(2 * kMiB)));
            sum += w;
            address += 4;
            ++words;
        }
    }
    QCOMPARE(keys, (QStringList{"$mode", "$sectormap", "$base", "$CALIB_BASE", "$FACT_SETTINGS_BASE",
                                "$USER_DATA_BASE", "$USER_DATA_SIZE"}));
    QCOMPARE(words, 0x30000 / 4);
    QCOMPARE(checksum, sum);
    QVERIFY(magicFirst);
}

QTEST_MAIN(TestSimPorts)
#include "tst_SimPorts.moc"
