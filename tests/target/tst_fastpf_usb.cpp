// Fastpf_usb against simulated USB boards: the boot preparation with its restart and
// reattach, the programmer start, the stepwise programming run with and without the RF
// checksum check, and a calibration-only job that leaves the start of the flash alone.
#include "app/SimulatedUsbBus.h"
#include "link/ProtocolClock.h"
#include "link/UsbLink.h"
#include "sim/SimLodWriter.h"
#include "sim/SimProgrammerImage.h"
#include "target/FlashProgrammer.h"
#include "target/Fastpf_usb.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kSpeedup = 20;

struct Block {
    uint32_t address;
    QList<uint32_t> words;
};

QList<uint32_t> patternWords(int count, uint32_t seed)
{
    QRandomGenerator random(seed);
    QList<uint32_t> words(count);
    for (uint32_t &w : words)
        w = random.generate() | 0x00CC0000u;
    return words;
}

// One simulated USB board and the job of a test.
class UsbRig {
public:
    explicit UsbRig(const SimOptions &options = SimOptions())
        : m_installed(m_sim)
    {
        m_flashBase = uint32_t(findSimChipFamily(options.family)->flashWindow) << 24;
        m_started = m_sim.start(1, options, &m_error);
        m_target.setParameters(m_flashBase | kSimCalibOffset, 2 * kSimCalibSize,
                               m_flashBase | kSimFactOffset, kSimFactSize);
    }
    ~UsbRig() { m_target.closeLink(); }

    bool started() const { return m_started; }
    QString error() const { return m_error; }
    uint32_t flashBase() const { return m_flashBase; }
    SimUsbBus &sim() { return m_sim; }
    Fastpf_usb &target() { return m_target; }

    QString writeLod(const QString &name, const QList<Block> &blocks)
    {
        const QString path = m_dir.filePath(name);
        SimLodWriter writer;
        writer.open(path);
        for (const Block &block : blocks) {
            writer.address(block.address);
            for (uint32_t word : block.words)
                writer.word(word);
        }
        writer.checksumLine();
        return writer.close() ? path : QString();
    }

    bool loadJob(const QList<Block> &blocks)
    {
        QList<Block> programmer;
        for (const SimLodSection &section : simProgrammerImage(0, SimLinkKind::Usb))
            programmer.append({section.address, section.words});
        m_job.clear();
        return m_job.loadRamrun(writeLod(QStringLiteral("usbramrun.lod"), programmer))
            && m_job.load(writeLod(QStringLiteral("firmware.lod"), blocks)) == LodImage::LoadOk;
    }

    // What the download thread does up to the programmer start.
    bool bringUp()
    {
        if (!m_target.setDevice(QStringLiteral("1-1")))
            return false;
        bool opened = false;
        for (int i = 0; i < 100 && !(opened = m_target.openLink()); ++i)
            QTest::qWait(10);
        if (!opened || !m_target.probeTarget())
            return false;
        m_target.copyJobImage(m_job);
        uint32_t chipId = 0;
        QString programmerPath;
        return m_target.readChipId(chipId)
            && m_target.applyChipFamily(chipId, m_flashBase != 0x02000000, QString(), programmerPath)
                   == TargetDevice::FamilyCheck::Accepted
            && m_target.loadProgrammer();
    }

    QByteArray flash(uint32_t offset, uint32_t length)
    {
        QByteArray bytes;
        m_sim.withDevice(1, [&](SimDevice &d) { bytes = d.flash().read(offset, length); });
        return bytes;
    }
    QList<SimMailboxCommand> mailboxLog()
    {
        QList<SimMailboxCommand> log;
        m_sim.withDevice(1, [&](SimDevice &d) { log = d.mailboxLog(); });
        return log;
    }
    QStringList violations()
    {
        QStringList list;
        m_sim.withDevice(1, [&](SimDevice &d) { list = d.violations(); });
        return list;
    }

private:
    QTemporaryDir m_dir;
    SimUsbBus m_sim;
    ScopedSimulatedUsbBus m_installed;
    Fastpf_usb m_target;
    LodImage m_job;
    uint32_t m_flashBase = 0;
    bool m_started = false;
    QString m_error;
};

QByteArray bytesOf(const QList<uint32_t> &words)
{
    QByteArray bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.append(char(w >> (8 * i)));
    return bytes;
}

} // namespace

class TestFastpfUsb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ProtocolClock::setSpeedup(kSpeedup); }
    void cleanup() { UsbClaims::clear(); }
    void programsFirmware_data();
    void programsFirmware();
    void calibrationOnlyJobSkipsFlashStart();
};

void TestFastpfUsb::programsFirmware_data()
{
    QTest::addColumn<bool>("rfCrcCheck");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("result");
    QTest::newRow("without RF checksum check") << false << QString() << 0;
    QTest::newRow("with RF checksum check") << true << QString() << 0;
    QTest::newRow("board without good RF checksum, unchecked") << false << QStringLiteral("calib=crc") << 0;
    QTest::newRow("board without good RF checksum, checked")
        << true << QStringLiteral("calib=crc") << int(FlashProgrammer::RfCrcFailed);
}

void TestFastpfUsb::programsFirmware()
{
    QFETCH(bool, rfCrcCheck);
    QFETCH(QString, faults);
    SimOptions options;
    options.faults = faults;
    UsbRig rig(options);
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    // 3000 words: three data buffers' worth and a remainder, then a small block.
    const QList<uint32_t> firmware = patternWords(3000, 7);
    const QList<uint32_t> tail = patternWords(5, 8);
    QVERIFY(rig.loadJob({{rig.flashBase() | 0x10000, firmware}, {rig.flashBase() | 0x30000, tail}}));
    QVERIFY(rig.bringUp());
    // The target restarted its USB interface once and was found again on its socket.
    QCOMPARE(rig.sim().restarts(1), 1);
    QCOMPARE(rig.target().link().deviceName(), QStringLiteral("1-1"));
    uint32_t uid = 0;
    QVERIFY(rig.target().readUid(uid));

    rig.target().image().computeChunkCrcs();
    QTEST(rig.target().program(true, rfCrcCheck), "result");
    QCOMPARE(rig.flash(0x10000, 3000 * 4), bytesOf(firmware));
    QCOMPARE(rig.flash(0x30000, 5 * 4), bytesOf(tail));
    const QList<SimMailboxCommand> log = rig.mailboxLog();
    QCOMPARE(log.last().command == FlashProgrammer::CommandRfCrcCheck, rfCrcCheck);
    // Every command was awaited before the next: none ever waits behind another.
    for (const SimMailboxCommand &command : log)
        QVERIFY2(command.completed || command.command == FlashProgrammer::CommandRfCrcCheck,
                 qPrintable(command.note));
    QVERIFY2(rig.violations().isEmpty(), qPrintable(rig.violations().join('\n')));
}

void TestFastpfUsb::calibrationOnlyJobSkipsFlashStart()
{
    UsbRig rig;
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    QTRY_VERIFY(rig.sim().deviceAttached(1));
    const QByteArray before = rig.flash(0, 0x1000);
    QVERIFY(rig.loadJob({{rig.flashBase(), patternWords(64, 3)}}));
    QVERIFY(rig.bringUp());
    rig.target().image().computeChunkCrcs();
    QCOMPARE(rig.target().program(false, false), 0);
    const QList<SimMailboxCommand> log = rig.mailboxLog();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().command, uint32_t(FlashProgrammer::CommandFinish));
    QCOMPARE(rig.flash(0, 0x1000), before);
}

QTEST_GUILESS_MAIN(TestFastpfUsb)
#include "tst_fastpf_usb.moc"
