// Fastpf_top against the simulated target over a pty: programming, the mailbox traffic
// the programmer sees, the factory record and calibration that end up in flash, and the
// failure results that the board's faults provoke.
#include "SimRig.h"

#include "image/Crc24.h"
#include "link/ProtocolClock.h"
#include "target/FlashProgrammer.h"
#include "target/UidEncrypt.h"
#include "tests/support/ShardedTestMain.h"

#include <QSignalSpy>
#include <QTest>
#include <QtEndian>
#include <optional>

Q_DECLARE_METATYPE(QList<RigBlock>)

namespace {

// Limits on the limits' own scale for a test function whose boards stay silent where they
// fail (a verify that never completes, a lost event): they end at the floor instead of the
// protocol's full limit. The floor keeps every healthy reply's limit real.
struct SilentBoardLimits {
    explicit SilentBoardLimits(int factor) { ProtocolClock::setLimitSpeedup(factor); }
    ~SilentBoardLimits() { ProtocolClock::setLimitSpeedup(1); }
    SilentBoardLimits(const SilentBoardLimits &) = delete;
    SilentBoardLimits &operator=(const SilentBoardLimits &) = delete;
};

// Fixed waits (CPU lock, host mode, finish) and time limits run this much faster.
constexpr int kSpeedup = 8;
constexpr uint32_t kMagic = 0xD9EF0045;

QList<int> progressValues(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &args : spy)
        values << args.at(0).toInt();
    return values;
}

QByteArray wordBytes(const QList<uint32_t> &words)
{
    QByteArray bytes(words.size() * 4, Qt::Uninitialized);
    for (int i = 0; i < words.size(); ++i)
        qToLittleEndian(words[i], bytes.data() + 4 * i);
    return bytes;
}

SimOptions withFaults(const QString &faults, const QString &family = QStringLiteral("Q41"))
{
    SimOptions options;
    options.faults = faults;
    options.family = family;
    return options;
}

// One line per command as the board took it: mailbox, command, flash offset, data
// buffer index (or '-' when the field is 0), size.
QStringList describe(const QList<SimMailboxCommand> &log, uint32_t bufferSize)
{
    QStringList lines;
    for (const SimMailboxCommand &c : log) {
        const QString buffer = c.buffer ? QString::number((c.buffer - kSimDataBuffers) / bufferSize)
                                        : QStringLiteral("-");
        lines << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(c.mailbox)
                     .arg(c.command)
                     .arg(c.offset, 0, 16)
                     .arg(buffer)
                     .arg(c.size);
    }
    return lines;
}

} // namespace

class TestFastpfTop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void programsImageBlockForBlock();
    void mailboxSequence_data();
    void mailboxSequence();
    void verifyInPieces_data();
    void verifyInPieces();
    void factoryRecordInFlash();
    void calibrationMerge_data();
    void calibrationMerge();
    void rfCalibrationCheck_data();
    void rfCalibrationCheck();
    void programFailures_data();
    void programFailures();
    void damagedExchanges_data();
    void damagedExchanges();
    void unreadableControlBlock();
    void programmerLoadFails();
    void chipFamilyOnBoard_data();
    void chipFamilyOnBoard();
    void lostPortDuringProbe();
};

void TestFastpfTop::initTestCase()
{
    ProtocolClock::setSpeedup(kSpeedup);
}

void TestFastpfTop::cleanupTestCase()
{
    ProtocolClock::setSpeedup(1);
}

void TestFastpfTop::programsImageBlockForBlock()
{
    SimRig rig;
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    QList<uint32_t> boot = patternWords(2000, 1);
    boot[0] = kMagic;
    const QList<RigBlock> blocks{{0x02000000, boot},
                                 {0x02010000, patternWords(20000, 2)},
                                 {0x02030000, patternWords(5, 3)}};
    QVERIFY(rig.loadJob(blocks));
    QVERIFY2(rig.bringUp(), qPrintable(rig.violations().join(QStringLiteral("; "))));
    rig.target().image().computeChunkCrcs();

    QSignalSpy spy(&rig.target(), &Fastpf_top::setProgressValue);
    QCOMPARE(rig.target().program(), 0);
    QCOMPARE(rig.target().programmerState(), int(TargetDevice::kProgrammerOk));
    // Weights 15, 15 and 10 of 40; the last block would reach 100 but stays at 95 until
    // the run is verified and finished.
    QCOMPARE(progressValues(spy), (QList<int>{37, 75, 95, 100}));

    for (const RigBlock &block : blocks) {
        QCOMPARE(rig.flash(block.address & 0x00FFFFFF, uint32_t(block.words.size() * 4)),
                 wordBytes(block.words));
    }
    QCOMPARE(rig.violations(), QStringList());
}

void TestFastpfTop::mailboxSequence_data()
{
    QTest::addColumn<QList<RigBlock>>("blocks");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QList<int>>("progress");

    QTest::newRow("one block of 3 words")
        << QList<RigBlock>{{0x02020000, patternWords(3, 4)}}
        << QStringList{"0 2 20000 0 65536", "1 1 20000 0 12", "0 5 0 1 1", "1 4 0 - 0"}
        << QList<int>{95, 100};
    QTest::newRow("no blocks") << QList<RigBlock>{} << QStringList{"0 4 0 - 0"} << QList<int>{100};

    // Nineteen full buffers and one of 544 words, through buffers 0, 1, 2, 0, ...
    QStringList big{"0 2 10000 0 65536"};
    for (int i = 0; i < 20; ++i) {
        big << QStringLiteral("%1 1 %2 %3 %4")
                   .arg((i + 1) % 2)
                   .arg(0x10000 + 4096 * i, 0, 16)
                   .arg(i % 3)
                   .arg(i < 19 ? 4096 : 544 * 4);
    }
    big << "1 5 0 2 3" << "0 4 0 - 0";
    QTest::newRow("20000 words") << QList<RigBlock>{{0x02010000, patternWords(20000, 5)}} << big
                                 << QList<int>{95, 100};
}

void TestFastpfTop::mailboxSequence()
{
    QFETCH(QList<RigBlock>, blocks);
    QFETCH(QStringList, commands);
    QFETCH(QList<int>, progress);

    SimRig rig;
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    QVERIFY(rig.loadJob(blocks));
    QVERIFY2(rig.bringUp(), qPrintable(rig.violations().join(QStringLiteral("; "))));
    rig.target().image().computeChunkCrcs();
    QSignalSpy spy(&rig.target(), &Fastpf_top::setProgressValue);
    QCOMPARE(rig.target().program(), 0);

    QCOMPARE(describe(rig.mailboxLog(), SimOptions().bufferSize), commands);
    QCOMPARE(progressValues(spy), progress);
    // A mailbox rewritten while its command still ran would show here.
    QCOMPARE(rig.violations(), QStringList());

    if (!blocks.isEmpty() && blocks.first().words.size() == 20000) {
        const QList<FlashProgrammer::VerifyEntry> list =
            FlashProgrammer::buildVerifyList(rig.target().image());
        QCOMPARE(list.size(), 3);
        QCOMPARE((QList<uint32_t>{list[0].flashOffset, list[0].length, list[1].flashOffset,
                                  list[1].length, list[2].flashOffset, list[2].length}),
                 (QList<uint32_t>{0x10000, 32768, 0x18000, 32768, 0x20000, 14464}));
    }
}

void TestFastpfTop::verifyInPieces_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("commands");

    QTest::newRow("three pieces") << QString() << 0
                                  << QStringList{"1 5 0 1 21", "0 5 0 2 21", "1 5 0 0 5", "0 4 0 - 0"};
    // The last piece (five entries) fails; the programmer started again verifies an entry
    // at a time and stops at the last; each repair writes that chunk again (one buffer,
    // the first) and verifies the whole list again, entry by entry, until the repairs are
    // spent.
    constexpr int kChunks = 47;
    QStringList repaired{"1 5 0 1 21", "0 5 0 2 21", "1 5 0 0 5"};
    for (int start = 0; start < FlashProgrammer::kChunkRepairLimit; ++start) {
        const int firstBuffer = start == 0 ? 0 : 1;
        for (int entry = 0; entry < kChunks; ++entry)
            repaired << QStringLiteral("%1 5 0 %2 1").arg(entry % 2).arg((firstBuffer + entry) % 3);
    }
    QTest::newRow("mismatch in the last piece") << "verify=always" << -4 << repaired;
}

// Buffers of 256 bytes hold 21 verify entries. The image has 47 chunks: 20 small blocks,
// one of three chunks across the first cut, 24 small blocks. The 310 program commands
// leave the verify list to buffer 1 and mailbox 1.
void TestFastpfTop::verifyInPieces()
{
    const SilentBoardLimits limits(kSpeedup);
    QFETCH(QString, faults);
    QFETCH(int, result);
    QFETCH(QStringList, commands);
    constexpr uint32_t kBufferBytes = 256;

    // With the stuck cell the data before the last block is zero, so the cell sticks in
    // the last block and only the last piece can find it.
    const bool zeroed = !faults.isEmpty();
    auto words = [&](int count, uint32_t seed) {
        return zeroed ? QList<uint32_t>(count, 0) : patternWords(count, seed);
    };
    QList<RigBlock> blocks;
    for (uint32_t i = 0; i < 20; ++i)
        blocks.append({0x02010000 + 0x1000 * i, words(4, 20 + i)});
    blocks.append({0x02030000, words(17000, 40)});
    for (uint32_t i = 0; i < 24; ++i)
        blocks.append({0x02050000 + 0x1000 * i, words(4, 50 + i)});
    blocks.last().words = patternWords(4, 99);

    SimOptions options = withFaults(faults);
    options.bufferSize = kBufferBytes;
    options.abandonMs = 0;
    SimRig rig(options);
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    QVERIFY(rig.loadJob(blocks));
    QVERIFY2(rig.bringUp(), qPrintable(rig.violations().join(QStringLiteral("; "))));
    rig.target().image().computeChunkCrcs();
    QCOMPARE(rig.target().program(), result);

    const QStringList log = describe(rig.mailboxLog(), kBufferBytes);
    QStringList verifyAndFinish;
    for (const QString &line : log) {
        if (line.section(QLatin1Char(' '), 1, 1).toUInt() >= FlashProgrammer::CommandFinish)
            verifyAndFinish << line;
    }
    QCOMPARE(verifyAndFinish, commands);
    QCOMPARE(rig.violations(), QStringList());
    if (result == 0) {
        for (const RigBlock &block : blocks) {
            QCOMPARE(rig.flash(block.address & 0x00FFFFFF, uint32_t(block.words.size() * 4)),
                     wordBytes(block.words));
        }
    }
}

void TestFastpfTop::factoryRecordInFlash()
{
    SimRig rig;
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    QVERIFY(rig.loadJob({{0x02040000, patternWords(100, 6)}}));
    QVERIFY2(rig.bringUp(), qPrintable(rig.violations().join(QStringLiteral("; "))));
    uint32_t slot = 0xFFFFFFFF;
    QVERIFY(rig.target().readUid(slot));
    uint32_t boardUid = 0;
    QByteArray original;
    rig.sim().withDevice(1, [&](SimDevice &d) {
        boardUid = d.uid();
        original = d.factoryRecord();
    });
    QCOMPARE(slot, EncryptUID(boardUid));

    FactoryRecord record = rig.target().newFactoryRecord();
    QVERIFY(rig.target().readFactoryRecord(record));
    record.setWorksiteFlag(0x01);
    record.setPowerOnMode(2);
    record.placeMbsn(QStringLiteral("MB0123456789ABCD"), 16);
    record.placePsn(QStringLiteral("PSN000000001"), 12);
    record.placeLcdId(QStringLiteral("ST7789V1"));
    record.placeUid(slot);
    rig.target().storeFactoryRecord(record, false);
    rig.target().image().computeChunkCrcs();
    QCOMPARE(rig.target().program(), 0);

    const QByteArray stored = rig.flash(kSimFactOffset, kSimFactSize);
    const uint32_t w0 = qFromLittleEndian<uint32_t>(original.constData());
    const uint32_t flags = (w0 & 0xFFFF) & ~0x01u;
    QCOMPARE(uint8_t(stored[0]), uint8_t(flags & 0xFF));
    QCOMPARE(uint8_t(stored[1]), uint8_t(flags >> 8));
    QCOMPARE(uint8_t(stored[2]), uint8_t(2));
    const uint32_t s0 = qFromLittleEndian<uint32_t>(stored.constData());
    QCOMPARE(uint8_t(stored[3]), uint8_t((s0 & 0x00FFFFFF) % 255));
    QCOMPARE(stored.mid(41, 17), QByteArray("MB0\x11" "123456789ABCD", 17));
    QCOMPARE(stored.mid(91, 13), QByteArray("PSN\x0D" "000000001", 13));
    QCOMPARE(qFromLittleEndian<uint32_t>(stored.constData() + 144), slot);
    QCOMPARE(stored.mid(152, 8), QByteArray("ST7789V1"));
    // Everything else is the board's own record, and the sector beyond 1 KiB is erased.
    QCOMPARE(stored.mid(4, 37), original.mid(4, 37));
    QCOMPARE(stored.mid(58, 33), original.mid(58, 33));
    QCOMPARE(stored.mid(104, 40), original.mid(104, 40));
    QCOMPARE(stored.mid(160, 1024 - 160), original.mid(160, 1024 - 160));
    QCOMPARE(stored.mid(1024), QByteArray(kSimFactSize - 1024, char(0xFF)));
}

void TestFastpfTop::calibrationMerge_data()
{
    QTest::addColumn<bool>("rf");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<bool>("gpadc");
    QTest::addColumn<bool>("all");
    QTest::newRow("all") << false << false << false << true;
    QTest::newRow("all with others") << true << true << false << true;
    QTest::newRow("rf only") << true << false << false << false;
    QTest::newRow("audio only") << false << true << false << false;
    QTest::newRow("gpadc only") << false << false << true << false;
    QTest::newRow("rf and gpadc") << true << false << true << false;
}

void TestFastpfTop::calibrationMerge()
{
    QFETCH(bool, rf);
    QFETCH(bool, audio);
    QFETCH(bool, gpadc);
    QFETCH(bool, all);

    SimRig rig;
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    // The file's area, split in 4 KiB blocks as the calibration loader holds it.
    const QList<uint32_t> fileArea = patternWords(kSimCalibAreaSize / 4, 7);
    QVERIFY(rig.loadJob({{rig.calibBase(), fileArea.mid(0, 1024)},
                         {rig.calibBase() + 4096, fileArea.mid(1024)}}));
    QVERIFY2(rig.bringUp(), qPrintable(rig.violations().join(QStringLiteral("; "))));
    QByteArray expected = wordBytes(fileArea);
    rig.sim().withDevice(1, [&](SimDevice &d) {
        const QByteArray board = d.factoryCalibration();
        if (all)
            return;
        if (!audio)
            expected.replace(kSimRfDataSize, kSimAudioDataSize, board.mid(kSimRfDataSize, kSimAudioDataSize));
        if (!rf)
            expected.replace(0, kSimRfDataSize, board.mid(0, kSimRfDataSize));
        if (!gpadc)
            expected.replace(kSimRfDataSize + kSimAudioDataSize, kSimGpadcDataSize,
                             board.mid(kSimRfDataSize + kSimAudioDataSize, kSimGpadcDataSize));
    });
    if (rf || all) {
        const uint32_t crc = crc24CalibForm(reinterpret_cast<const uint8_t *>(expected.constData()),
                                            kSimRfCrcCoverage);
        qToLittleEndian(crc, expected.data() + kSimRfCrcOffset);
    }

    Fastpf_top &target = rig.target();
    QList<uint32_t> part;
    if (!all) {
        if (!audio) {
            QVERIFY(target.readAudioCalibration(part));
            target.patchCalibration(part, kSimRfDataSize, kSimAudioDataSize);
        }
        if (!rf) {
            QVERIFY(target.readRfCalibration(part));
            target.patchCalibration(part, 0, kSimRfDataSize);
        }
        if (!gpadc) {
            QVERIFY(target.readOtherCalibration(part));
            target.patchCalibration(part, kSimRfDataSize + kSimAudioDataSize, kSimGpadcDataSize);
        }
    }
    if (rf || all)
        target.image().updateCalibCrc(target.calibBase());
    target.image().computeChunkCrcs();
    QCOMPARE(target.program(), 0);
    QCOMPARE(rig.flash(kSimCalibOffset, kSimCalibAreaSize), expected);
}

void TestFastpfTop::rfCalibrationCheck_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("result");
    QTest::newRow("intact") << QString() << 0;
    QTest::newRow("tags destroyed") << "calib=tags" << -2;
    QTest::newRow("erased area") << "calib=erased" << -2;
    QTest::newRow("checksum wrong") << "calib=crc" << -5;
}

void TestFastpfTop::rfCalibrationCheck()
{
    QFETCH(QString, faults);
    QFETCH(int, result);
    SimRig rig(withFaults(faults));
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    QVERIFY(rig.loadJob({}));
    QVERIFY2(rig.bringUp(), qPrintable(rig.violations().join(QStringLiteral("; "))));
    QCOMPARE(rig.target().checkRfCalibration(), result);
}

void TestFastpfTop::programFailures_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QList<RigBlock>>("blocks");
    QTest::addColumn<int>("result");

    QList<uint32_t> wrongMagic = patternWords(9, 8);
    QList<uint32_t> header = patternWords(8, 9);
    // A failed data buffer write (-3) is shown on a word-map target, where it does not
    // race with the board leaving.
    QTest::newRow("verify mismatch every time")
        << "verify=always" << QList<RigBlock>{{0x02020000, patternWords(300, 12)}} << -4;
    QTest::newRow("boot block of 9 words without magic")
        << QString() << QList<RigBlock>{{0x02000000, wrongMagic}} << -7;
    QTest::newRow("boot block of 8 words is not checked")
        << QString() << QList<RigBlock>{{0x02000000, header}} << 0;
}

void TestFastpfTop::programFailures()
{
    const SilentBoardLimits limits(kSpeedup);
    QFETCH(QString, faults);
    QFETCH(QList<RigBlock>, blocks);
    QFETCH(int, result);

    SimRig rig(withFaults(faults));
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    QVERIFY(rig.loadJob(blocks));
    QVERIFY2(rig.bringUp(), qPrintable(rig.violations().join(QStringLiteral("; "))));
    rig.target().image().computeChunkCrcs();
    QCOMPARE(rig.target().program(), result);
    QCOMPARE(rig.target().programmerState(),
             int(result < 0 ? TargetDevice::kProgrammerFailed : TargetDevice::kProgrammerOk));
}

// A damage on the line costs a retry, not the board: each row damages one exchange of a
// whole device run (take-over, programmer start, programming) and checks the outcome, the
// flash against the image and the retries the device's record will count, of which
// `askedAgain` were reads asked again before their limit.
void TestFastpfTop::damagedExchanges_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("askedAgain");

    QTest::newRow("clean line") << QString() << 0 << 0 << 0;
    QTest::newRow("flipped byte in a request") << "rxflip=40" << 0 << 1 << 0;
    QTest::newRow("flipped byte in a reply") << "txflip=14" << 0 << 1 << 1;
    QTest::newRow("dropped byte in a reply") << "txdrop=14" << 0 << 1 << 1;
    QTest::newRow("flipped byte in a data buffer") << "rxflip=60000" << 0 << 1 << 0;
    // The target takes the read that follows as the rest of the frame: it is asked again.
    QTest::newRow("dropped byte in a data buffer") << "rxdrop=60000" << 0 << 2 << 1;
    QTest::newRow("held back by the board") << "xoff=60000" << 0 << 0 << 0;
    QTest::newRow("damaged XOFF") << "xoff=60000:xoff" << 0 << 1 << 0;
    // The tool's output stays held until it goes on without the XON.
    QTest::newRow("damaged XON") << "xoff=60000:xon" << 0 << 0 << 0;
    QTest::newRow("lost completion event") << "lose=0xF1" << 0 << 1 << 0;
    QTest::newRow("lost host mode event") << "lose=0xFF000001" << 0 << 1 << 0;
    // The programmer, started again, has the failed piece (three chunks) written again.
    QTest::newRow("chunk fails verify once") << "verify" << 0 << 1 << 0;
    QTest::newRow("chunk fails verify every time")
        << "verify=always" << int(FlashProgrammer::VerifyFailed) << FlashProgrammer::kChunkRepairLimit
        << 0;
}

void TestFastpfTop::damagedExchanges()
{
    QFETCH(QString, faults);
    QFETCH(int, result);
    QFETCH(int, retries);
    QFETCH(int, askedAgain);
    // A board that meets no damage keeps the real-time limits of a healthy one, so that a
    // busy machine cannot fail it; the others wait out what the damage lost sooner.
    std::optional<SilentBoardLimits> limits;
    if (retries > 0)
        limits.emplace(kSpeedup);

    SimOptions options = withFaults(faults);
    // The board stays on through the longest wait, as on the line while the tool works.
    options.abandonMs = 0;
    SimRig rig(options);
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    const QList<uint32_t> firmware = patternWords(20000, 21);
    QVERIFY(rig.loadJob({{0x02020000, firmware}}));
    QVERIFY2(rig.bringUp(), qPrintable(rig.violations().join(QStringLiteral("; "))));
    rig.target().image().computeChunkCrcs();
    QCOMPARE(rig.target().program(), result);
    // A busy machine may ask again for a slow reply; those never cost the budget.
    QVERIFY(rig.target().earlyResends() >= askedAgain);
    QCOMPARE(rig.target().retries() - rig.target().earlyResends(), retries - askedAgain);
    const bool holdsImage = rig.flash(0x020000, uint32_t(firmware.size() * 4)) == wordBytes(firmware);
    QCOMPARE(holdsImage, result == 0);
}

void TestFastpfTop::unreadableControlBlock()
{
    SimRig rig;
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    QVERIFY(rig.loadJob({{0x02020000, patternWords(3, 14)}}));
    QVERIFY2(rig.bringUp(), qPrintable(rig.violations().join(QStringLiteral("; "))));
    rig.target().image().computeChunkCrcs();
    rig.target().abortLink();
    QCOMPARE(rig.target().program(), -1);
    QCOMPARE(rig.target().checkRfCalibration(), -1);
}

void TestFastpfTop::programmerLoadFails()
{
    // The programmer never answers: only its limits end the start.
    const SilentBoardLimits limits(kSpeedup);
    SimRig rig(withFaults(QStringLiteral("silent=programmer")));
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    QVERIFY(rig.loadJob({}));
    QVERIFY(!rig.bringUp());
    QCOMPARE(rig.target().programmerState(), int(TargetDevice::kProgrammerFailed));
}

void TestFastpfTop::chipFamilyOnBoard_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<bool>("highImage");
    QTest::addColumn<int>("familyProgrammer");  // tag of the file written, 0: none
    QTest::addColumn<int>("check");
    QTest::addColumn<uint32_t>("window");

    const int accepted = int(TargetDevice::FamilyCheck::Accepted);
    QTest::newRow("Q41 runs the job programmer") << "Q41" << QString() << false << 0 << accepted << 0x02u;
    QTest::newRow("Q41 refuses a high image")
        << "Q41" << QString() << true << 0 << int(TargetDevice::FamilyCheck::BaseMismatch) << 0x02u;
    QTest::newRow("Q63 refuses a low image")
        << "Q63" << QString() << false << 0x63 << int(TargetDevice::FamilyCheck::BaseMismatch) << 0x08u;
    QTest::newRow("Q63 moves to window 8") << "Q63" << QString() << true << 0x63 << accepted << 0x08u;
    QTest::newRow("Q52 without its programmer")
        << "Q52" << QString() << false << 0 << int(TargetDevice::FamilyCheck::ProgrammerMissing) << 0x02u;
    QTest::newRow("Q74 runs the Q52 programmer") << "Q74" << QString() << false << 0x52 << accepted << 0x02u;
    QTest::newRow("unknown model changes nothing")
        << "Q41" << "chipid=0x8A09" << true << 0 << accepted << 0x02u;
}

void TestFastpfTop::chipFamilyOnBoard()
{
    QFETCH(QString, family);
    QFETCH(QString, faults);
    QFETCH(bool, highImage);
    QFETCH(int, familyProgrammer);
    QFETCH(int, check);
    QFETCH(uint32_t, window);

    SimRig rig(withFaults(faults, family));
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    QVERIFY(rig.loadJob({}));
    if (familyProgrammer)
        rig.writeProgrammer(uint8_t(familyProgrammer));
    Fastpf_top &target = rig.target();
    // Start from the other window so that a move shows.
    target.setParameters(0x05000000 | kSimCalibOffset, 2 * kSimCalibSize, 0x05000000 | kSimFactOffset,
                         kSimFactSize);
    QVERIFY(rig.connect());
    QVERIFY(target.lockCpu());
    QVERIFY2(target.enterHostMode(), qPrintable(rig.violations().join(QStringLiteral("; "))));
    target.copyJobImage(rig.job());
    uint32_t chipId = 0;
    QVERIFY(target.readChipId(chipId));
    QString path;
    const QString configured = rig.dir() + QStringLiteral("/ramrun/host_fennel_ramrun.lod");
    QCOMPARE(int(target.applyChipFamily(chipId, highImage, configured, path)), check);
    if (check != int(TargetDevice::FamilyCheck::BaseMismatch)) {
        const uint32_t expectedWindow = faults.isEmpty() ? window : 0x05u;
        QCOMPARE(target.calibBase() >> 24, expectedWindow);
        QCOMPARE(target.factBase() >> 24, expectedWindow);
    }
    if (check == int(TargetDevice::FamilyCheck::ProgrammerMissing))
        QVERIFY(path.endsWith(QStringLiteral("host_Q52_ramrun.lod")));
    if (check == int(TargetDevice::FamilyCheck::Accepted))
        QVERIFY(target.loadProgrammer());
}

void TestFastpfTop::lostPortDuringProbe()
{
    SimRig rig(withFaults(QStringLiteral("vanish=lock")));
    QVERIFY2(rig.started(), qPrintable(rig.error()));
    QVERIFY(rig.connect());
    QVERIFY(!rig.target().portLost());
    // The board takes its port away as the lock reaches it; whether the lock's last writes
    // still went out depends on timing, but the next probe cannot even be written.
    rig.target().lockCpu();
    bool present = true;
    for (int i = 0; i < 20 && !rig.target().portLost(); ++i)
        present = rig.target().probeTarget();
    QVERIFY(!present);
    QVERIFY(rig.target().portLost());
    rig.target().clearPortLost();
    QVERIFY(!rig.target().portLost());
}

TARSEL_SHARDED_TEST_MAIN(TestFastpfTop)
#include "tst_fastpf_top.moc"
