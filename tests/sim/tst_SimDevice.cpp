// The simulated board in process: flash semantics, the programmer's events and mailboxes,
// verification, seeded content and faults. A fault here would mislead every host test.
#include "TestHost.h"

#include "sim/SimCalibration.h"
#include "sim/SimCrc24.h"
#include "sim/SimFaults.h"
#include "sim/SimFlash.h"
#include "sim/SimFrameCodec.h"

#include <QTest>

namespace {

SimDeviceConfig config(const char *family = "Q41", const QString &faults = {}, uint64_t seed = 7)
{
    SimDeviceConfig c;
    c.family = findSimChipFamily(QLatin1String(family));
    c.seed = seed;
    SimFaultPlan plan;
    QString error;
    if (!plan.parse(faults, &error))
        qFatal("%s", qPrintable(error));
    c.faults = plan.deviceFaults(1, 1);
    return c;
}

// Takes a board as far as a running programmer; returns the events seen at its start.
template <class Link> QList<uint32_t> bringUp(TestHost<Link> &host, uint8_t programmerTag)
{
    host.lockCpu();
    host.enterHostMode();
    if (host.events(1) != QList<uint32_t>{kSimEventHostMode})
        return {};
    host.writeWord(0x01A000A0, 0x113);
    host.loadProgrammer(programmerTag);
    host.startProgrammer();
    return host.events(4);
}

QByteArray pattern(int bytes, uint32_t seed)
{
    QByteArray b(bytes, 0);
    for (int i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = char(seed >> 16);
    }
    return b;
}

QByteArray verifyEntry(uint32_t offset, const QByteArray &data)
{
    return le32(offset) + le32(uint32_t(data.size()))
        + le32(simCrc24ChunkForm(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size())));
}

} // namespace

class TestSimDevice : public QObject {
    Q_OBJECT
private slots:
    void crc24_data();
    void crc24();
    void norFlash();
    void frameDecoding_data();
    void frameDecoding();
    void responseEscaping();
    void programmerStartEvents_data();
    void programmerStartEvents();
    void hostModeNeedsItsSequence();
    void programEraseVerify();
    void verifyAgainstWrongFlash_data();
    void verifyAgainstWrongFlash();
    void hungCommandNeverCompletes();
    void boardsAreSeeded();
    void destroyedCalibration_data();
    void destroyedCalibration();
    void faultPlan_data();
    void faultPlan();
};

void TestSimDevice::crc24_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<uint>("calib");
    QTest::addColumn<uint>("chunk");
    QTest::newRow("check value") << QByteArray("123456789") << 0x4E86CBu << 0xCB864Eu;
    QTest::newRow("abc") << QByteArray("abc") << 0x3D709Eu << 0x9E703Du;
}

void TestSimDevice::crc24()
{
    QFETCH(QByteArray, data);
    QFETCH(uint, calib);
    QFETCH(uint, chunk);
    const auto *p = reinterpret_cast<const uint8_t *>(data.constData());
    QCOMPARE(simCrc24CalibForm(p, size_t(data.size())), calib);
    QCOMPARE(simCrc24ChunkForm(p, size_t(data.size())), chunk);
}

void TestSimDevice::norFlash()
{
    SimFlash flash(4 * kMiB);
    QCOMPARE(flash.readWord(0x1234), 0xFFFFFFFFu);  // fresh flash reads erased

    const QByteArray a = QByteArray::fromHex("F0F00FFF");
    const QByteArray b = QByteArray::fromHex("3C3C3C3C");
    QVERIFY(flash.program(0x100, reinterpret_cast<const uint8_t *>(a.constData()), 4));
    QCOMPARE(flash.read(0x100, 4), a);
    // Programming cannot set bits: over unerased data the result is the AND.
    QVERIFY(flash.program(0x100, reinterpret_cast<const uint8_t *>(b.constData()), 4));
    QCOMPARE(flash.read(0x100, 4), QByteArray::fromHex("30300C3C"));
    QVERIFY(flash.erase(0, 0x1000));
    QCOMPARE(flash.read(0x100, 4), QByteArray::fromHex("FFFFFFFF"));

    QCOMPARE(flash.sectorSize(0x3000), 0x1000u);
    QCOMPARE(flash.sectorStart(0x12345), 0x10000u);
    QCOMPARE(flash.sectorSize(0x12345), 0x10000u);
    QVERIFY(!flash.program(4 * kMiB - 2, reinterpret_cast<const uint8_t *>(a.constData()), 4));
}

void TestSimDevice::frameDecoding_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("requests");
    QTest::addColumn<uint>("address");
    QTest::addColumn<QByteArray>("data");
    // The write of 0x11 to address 0 as the tool sends it, escape included.
    QTest::newRow("escaped data") << QByteArray::fromHex("AD000AFF82000000005CEE0000006C") << 1 << 0u
                                  << QByteArray::fromHex("11000000");
    QTest::newRow("garbage before start")
        << QByteArray::fromHex("00AD12") + testFrame(0x02, 0x01A24004, QByteArray(1, 3)) << 1 << 0x01A24004u
        << QByteArray(1, 3);
    QTest::newRow("empty block write") << testFrame(0x83, 0x81C04000, {}) << 1 << 0x81C04000u << QByteArray();
    QTest::newRow("bad checksum") << QByteArray::fromHex("AD000AFF82000000005CEE0000006D") << 0 << 0u << QByteArray();
    QTest::newRow("bad escape") << QByteArray::fromHex("AD000AFF82000000005C000000006C") << 0 << 0u << QByteArray();
    QTest::newRow("raw flow control ignored")
        << QByteArray::fromHex("13") + testFrame(0x84, 5, QByteArray(1, char(0xFD))) + QByteArray::fromHex("11") << 1
        << 5u << QByteArray(1, char(0xFD));
}

void TestSimDevice::frameDecoding()
{
    QFETCH(QByteArray, wire);
    QFETCH(int, requests);
    SimFrameDecoder decoder;
    QList<SimRequest> out;
    decoder.feed(reinterpret_cast<const uint8_t *>(wire.constData()), int(wire.size()), 0, out);
    QCOMPARE(out.size(), requests);
    if (requests) {
        QTEST(uint(out[0].address), "address");
        QTEST(out[0].data, "data");
    }
}

void TestSimDevice::responseEscaping()
{
    // The probe value carries 0x11: escaped on the wire, and the checksum is of the plain bytes.
    QCOMPARE(simEncodeResponse({kSimProbeValue, 4, kSimReplyTag, {}}).toHex(), QByteArray("ad0006ff035cee071209f1"));
    QCOMPARE(simEncodeResponse({0x0D0C0B0A, 4, 3, {}}), QByteArray::fromHex("AD0006FF030A0B0C0DFC"));
}

void TestSimDevice::programmerStartEvents_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("programmerTag");
    QTest::addColumn<bool>("starts");
    QTest::newRow("Q41 runs the untagged image") << "Q41" << 0 << true;
    QTest::newRow("Q74 runs the Q52 image") << "Q74" << 0x52 << true;
    QTest::newRow("Q63 runs the Q63 image") << "Q63" << 0x63 << true;
    QTest::newRow("Q63 refuses the Q52 image") << "Q63" << 0x52 << false;
    QTest::newRow("Q52 refuses the untagged image") << "Q52" << 0 << false;
}

void TestSimDevice::programmerStartEvents()
{
    QFETCH(QString, family);
    QFETCH(int, programmerTag);
    QFETCH(bool, starts);
    SimDevice device(config(qPrintable(family)));
    DirectLink link(device);
    TestHost host(link);
    const QList<uint32_t> events = bringUp(host, uint8_t(programmerTag));
    if (starts) {
        QCOMPARE(events, (QList<uint32_t>{kSimEventJump, kSimEventProgrammerUp, 0xF0, device.uid()}));
        QVERIFY(host.controlBlock()[5] == 4096);
    } else {
        QCOMPARE(events, QList<uint32_t>{kSimEventJump});  // the boot code's ack, then nothing
        QVERIFY(!device.programmerRunning());
    }
}

void TestSimDevice::hostModeNeedsItsSequence()
{
    SimDevice device(config());
    DirectLink link(device);
    TestHost host(link);
    host.lockCpu();
    host.writeByte(0, 0x05);
    host.writeByte(3, 0x80);
    host.writeByte(1, 0x02);
    host.writeByte(5, 0xFD);  // no unlock writes, no system control bits
    QVERIFY(host.events(1).isEmpty());
    QVERIFY(!device.violations().isEmpty());

    // A programmer started without host mode is not even acknowledged.
    host.loadProgrammer(0);
    host.startProgrammer();
    QVERIFY(host.events(1).isEmpty());
}

void TestSimDevice::programEraseVerify()
{
    SimDevice device(config());
    DirectLink link(device);
    TestHost host(link);
    QCOMPARE(bringUp(host, 0).size(), 4);
    const QList<uint32_t> cb = host.controlBlock();

    // An 8 KiB block at offset 0x10000 over old content: erase, two program chunks.
    const QByteArray data = pattern(0x2000, 1);
    host.post(cb[0], kSimCmdErase, 0x10000, cb[2], 0x10000);
    host.writeBlock(cb[2], data.left(4096));
    host.post(cb[1], kSimCmdProgram, 0x10000, cb[2], 4096);
    QCOMPARE(host.events(2), (QList<uint32_t>{0xF0, 0xF1}));
    host.writeBlock(cb[3], data.mid(4096));
    host.post(cb[0], kSimCmdProgram, 0x11000, cb[3], 4096);
    QCOMPARE(host.events(1), QList<uint32_t>{0xF0});
    QCOMPARE(device.flash().read(0x10000, 0x2000), data);
    // The erase took the whole 64 KiB sector, not only what was programmed.
    QCOMPARE(device.flash().read(0x12000, 16), QByteArray(16, char(0xFF)));

    host.writeBlock(cb[4], verifyEntry(0x10000, data));
    host.post(cb[1], kSimCmdVerify, 0, cb[4], 1);
    QCOMPARE(host.events(1), QList<uint32_t>{0xF1});
    host.writeBlock(cb[0], le32(kSimCmdFinish) + le32(0) + le32(0) + le32(0) + le32(0));
    QCOMPARE(host.events(1), QList<uint32_t>{0xF0});
    QVERIFY(device.finished());
    QCOMPARE(device.mailboxLog().size(), 5);
    QVERIFY(device.violations().isEmpty());
    // The magic mirror reads flash offset 0.
    QCOMPARE(host.readWord(kSimMagicMirror), device.flash().readWord(0));
}

void TestSimDevice::verifyAgainstWrongFlash_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("programmed without erase") << "noerase";
    QTest::newRow("list names other data") << "otherdata";
    QTest::newRow("stuck flash cell") << "stuck";
}

void TestSimDevice::verifyAgainstWrongFlash()
{
    QFETCH(QString, kind);
    SimDevice device(config("Q41", kind == QLatin1String("stuck") ? QStringLiteral("verify") : QString()));
    DirectLink link(device);
    TestHost host(link);
    QCOMPARE(bringUp(host, 0).size(), 4);
    const QList<uint32_t> cb = host.controlBlock();
    const QByteArray data = pattern(4096, 2);
    int expected = 2;
    if (kind != QLatin1String("noerase"))  // the board carries old firmware there
        host.post(cb[0], kSimCmdErase, 0x20000, cb[2], 0x10000);
    else
        expected = 1;
    host.writeBlock(cb[2], data);
    host.post(kind == QLatin1String("noerase") ? cb[0] : cb[1], kSimCmdProgram, 0x20000, cb[2], 4096);
    QCOMPARE(host.events(expected).size(), expected);

    const QByteArray listed = kind == QLatin1String("otherdata") ? pattern(4096, 3) : data;
    host.writeBlock(cb[3], verifyEntry(0x20000, listed));
    host.post(cb[0], kSimCmdVerify, 0, cb[3], 1);
    QVERIFY(host.events(1).isEmpty());  // a failed verification sends nothing
    QVERIFY(device.verifyFailed());
    QVERIFY(device.mailboxLog().last().note.contains(QLatin1String("differs")));
}

void TestSimDevice::hungCommandNeverCompletes()
{
    SimDevice device(config("Q41", QStringLiteral("hang=program")));
    DirectLink link(device);
    TestHost host(link);
    QCOMPARE(bringUp(host, 0).size(), 4);
    const QList<uint32_t> cb = host.controlBlock();
    host.post(cb[0], kSimCmdErase, 0x10000, cb[2], 0x10000);
    QCOMPARE(host.events(1), QList<uint32_t>{0xF0});
    host.post(cb[1], kSimCmdProgram, 0x10000, cb[2], 16);
    host.post(cb[0], kSimCmdErase, 0x20000, cb[2], 0x10000);  // queued behind it: stuck too
    link.advance(10000);
    QVERIFY(host.events(1).isEmpty());
}

void TestSimDevice::boardsAreSeeded()
{
    SimDevice a(config("Q41", {}, 11)), b(config("Q41", {}, 11)), c(config("Q41", {}, 12));
    QCOMPARE(a.uid(), b.uid());
    QVERIFY(a.uid() != c.uid());
    QCOMPARE(a.flash().read(0, 0x10000), b.flash().read(0, 0x10000));
    QVERIFY(a.factoryCalibration() != c.factoryCalibration());
    QVERIFY(a.factoryRecord() != c.factoryRecord());

    // What the tool reads back is a valid calibration: tags, and the checksum over the RF data.
    DirectLink link(a);
    TestHost host(link);
    const uint32_t calib = 0x02000000 + kSimCalibOffset;
    QVERIFY(QList<uint32_t>({kSimRfTag0, kSimRfTag0Alt}).contains(host.readWord(calib).value()));
    QVERIFY(QList<uint32_t>({kSimRfTag2, kSimRfTag2Alt}).contains(host.readWord(calib + 8).value()));
    QCOMPARE(host.readWord(calib + kSimRfCrcOffset).value(), simRfChecksum(a.factoryCalibration()));
    QCOMPARE(host.readWord(0x01A24000).value() >> 16, 0x8841u);
    QCOMPARE(host.readWord(0xA1A04410).value() & 0x17FFF, 0x04000u);  // flsh_spi32m
    // Factory record check byte: the low 24 bits of its first word modulo 255.
    const uint32_t w = host.readWord(0x02000000 + kSimFactOffset).value();
    QCOMPARE(w >> 24, (w & 0xFFFFFF) % 255);
}

void TestSimDevice::destroyedCalibration_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("tags") << "calib=tags";
    QTest::newRow("checksum") << "calib=crc";
    QTest::newRow("erased") << "calib=erased";
}

void TestSimDevice::destroyedCalibration()
{
    QFETCH(QString, fault);
    SimDevice device(config("Q63", fault));
    const QByteArray area = device.flash().read(kSimCalibOffset, kSimCalibAreaSize);
    const uint32_t tag0 = uint8_t(area[0]) | uint8_t(area[1]) << 8 | uint8_t(area[2]) << 16 | uint32_t(uint8_t(area[3])) << 24;
    const uint32_t stored = uint8_t(area[kSimRfCrcOffset]) | uint8_t(area[kSimRfCrcOffset + 1]) << 8
        | uint8_t(area[kSimRfCrcOffset + 2]) << 16 | uint32_t(uint8_t(area[kSimRfCrcOffset + 3])) << 24;
    const bool tagsOk = tag0 == kSimRfTag0 || tag0 == kSimRfTag0Alt;
    const bool crcOk = stored == simRfChecksum(area);
    QVERIFY(!(tagsOk && crcOk));
    // The Q63 reads its flash through the 0x08 window.
    DirectLink link(device);
    TestHost host(link);
    QCOMPARE(host.readWord(0x08000000 + kSimCalibOffset).value(), tag0);
}

void TestSimDevice::faultPlan_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("port2board3Silent");
    QTest::newRow("empty") << "" << true << false;
    QTest::newRow("everywhere") << "silent=program" << true << true;
    QTest::newRow("one board") << "silent=lock@2:3" << true << true;
    QTest::newRow("other board") << "silent=lock@2:1" << true << false;
    QTest::newRow("every board of a port") << "corrupt=0.01;silent=finish@2" << true << true;
    QTest::newRow("unknown step") << "silent=never" << false << false;
    QTest::newRow("rate out of range") << "drop=2" << false << false;
    QTest::newRow("unknown kind") << "melt" << false << false;
    QTest::newRow("bad scope") << "verify@x" << false << false;
}

void TestSimDevice::faultPlan()
{
    QFETCH(QString, faults);
    SimFaultPlan plan;
    QString error;
    QTEST(plan.parse(faults, &error), "valid");
    QTEST(plan.deviceFaults(2, 3).silentAt.has_value(), "port2board3Silent");
}

QTEST_GUILESS_MAIN(TestSimDevice)
#include "tst_SimDevice.moc"
