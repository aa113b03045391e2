// Target-layer rules that need no link: chip families, identity tables, the boot record
// decision, the factory record layout, programming progress and the area plausibility.
#include "image/Crc24.h"
#include "image/LodImage.h"
#include "target/ChipFamily.h"
#include "target/FactoryRecord.h"
#include "target/FlashProgrammer.h"
#include "target/TargetAccess.h"
#include "target/TargetData.h"
#include "target/TargetProcedures.h"
#include "target/UidEncrypt.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <QHash>
#include <QSet>
#include <QTest>

namespace {

// Target memory as a word map; unmapped addresses fail to read. Writes are kept.
class MemoryAccess : public TargetAccess {
public:
    QHash<uint32_t, uint32_t> memory;
    QList<QPair<uint32_t, uint32_t>> wordWrites;
    QList<QPair<uint32_t, int>> blockWrites;  // address, byte count
    uint32_t failBlockWritesAt = 0;

    bool readWord(uint32_t address, int, uint32_t &value) override
    {
        if (!memory.contains(address))
            return false;
        value = memory.value(address);
        return true;
    }
    bool readWordKeepingEvents(uint32_t address, int t, uint32_t &value) override
    {
        return readWord(address, t, value);
    }
    int probeWord(uint32_t address, int t, uint32_t &value) override
    {
        return readWord(address, t, value) ? 1 : 0;
    }
    bool readWords(uint32_t address, int count, int t, QList<uint32_t> &values) override
    {
        values.clear();
        for (int i = 0; i < count; ++i) {
            uint32_t v = 0;
            if (!readWord(address + 4 * i, t, v))
                return false;
            values << v;
        }
        return true;
    }
    bool readByte(uint32_t, int, uint8_t &value) override { value = 0; return true; }
    bool writeWord(uint32_t address, uint32_t value) override
    {
        wordWrites.append({address, value});
        return true;
    }
    bool writeByte(uint32_t, uint8_t) override { return true; }
    bool writeBlock(uint32_t address, const uint8_t *bytes, int n) override
    {
        blockWrites.append({address, n});
        if (address == failBlockWritesAt)
            return false;
        for (int i = 0; i + 4 <= n; i += 4)
            memory.insert(address + uint32_t(i), qFromLittleEndian<uint32_t>(bytes + i));
        return true;
    }
    bool waitEvent(uint32_t, int) override { return true; }
    bool waitAnyEvent(int, uint32_t &) override { return false; }
    void purge() override {}
    void abort() override {}
};

QByteArray recordStart(const FactoryRecord &record)
{
    return record.bytes().left(4);
}

} // namespace

class TestTargetLogic : public QObject {
    Q_OBJECT

private slots:
    void chipFamily_data();
    void chipFamily();
    void flashName_data();
    void flashName();
    void presenceValue_data();
    void presenceValue();
    void bootRecord_data();
    void bootRecord();
    void rfCheck_data();
    void rfCheck();
    void programmerPieces_data();
    void programmerPieces();
    void bufferWriteFailures_data();
    void bufferWriteFailures();
    void verifyPieces_data();
    void verifyPieces();
    void worksiteFlags_data();
    void worksiteFlags();
    void flagTexts_data();
    void flagTexts();
    void recordFields();
    void shortSerialLeavesFieldAlone();
    void progress_data();
    void progress();
    void plausibility_data();
    void plausibility();
    void builtInUidIsBijectiveOnSample();
};

void TestTargetLogic::chipFamily_data()
{
    QTest::addColumn<uint32_t>("chipId");
    QTest::addColumn<bool>("highBase");
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("baseMatches");
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("programmer");

    QTest::newRow("id 0x0A090000 is model 0x8A09, unknown")
        << 0x0A090000u << true << QString() << true << 0 << QString();
    QTest::newRow("Q41 low base, job programmer")
        << 0x08410000u << false << "Q41" << true << 0x02 << QString();
    QTest::newRow("Q41 with image at 0x08000000")
        << 0x88410000u << true << "Q41" << false << 0x02 << QString();
    QTest::newRow("Q52 tag") << 0x0852ABCDu << false << "Q52" << true << 0x02
                             << QStringLiteral("ramrun/host_Q52_ramrun_Q52_.lod");
    QTest::newRow("Q74 runs the Q52 programmer") << 0x08740001u << false << "Q74" << true
                                                 << 0x02
                                                 << QStringLiteral("ramrun/host_Q52_ramrun_Q52_.lod");
    QTest::newRow("Q63 needs the high base") << 0x08630000u << false << "Q63" << false << 0x08
                                             << QStringLiteral("ramrun/host_Q63_ramrun_Q63_.lod");
    QTest::newRow("Q63 high base") << 0x08630000u << true << "Q63" << true << 0x08
                                   << QStringLiteral("ramrun/host_Q63_ramrun_Q63_.lod");
}

void TestTargetLogic::chipFamily()
{
    QFETCH(uint32_t, chipId);
    QFETCH(bool, highBase);
    QFETCH(QString, family);
    QFETCH(bool, baseMatches);
    QFETCH(int, window);
    QFETCH(QString, programmer);

    const ChipFamily *row = findChipFamily(chipModelNumber(chipId));
    if (family.isEmpty()) {
        QCOMPARE(chipModelNumber(chipId), uint16_t(0x8A09));
        QVERIFY(!row);
        return;
    }
    QVERIFY(row);
    QCOMPARE(QString::fromLatin1(row->name), family);
    QCOMPARE(imageBaseMatches(*row, highBase), baseMatches);
    QCOMPARE(int(row->flashWindow), window);
    QCOMPARE(familyProgrammerPath(*row, QStringLiteral("ramrun/host_fennel_ramrun_fennel_.lod")),
             programmer);
}

void TestTargetLogic::flashName_data()
{
    QTest::addColumn<uint32_t>("value");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0x00000000u << "flsh_spi8m";
    QTest::newRow("only masked bits count") << 0xFFFE1000u << "flsh_spi8x2m";
    QTest::newRow("bit 15 is no part of the code") << 0x00008000u << "flsh_spi8m";
    QTest::newRow("32m") << 0x00004000u << "flsh_spi32m";
    QTest::newRow("128m uses bit 16") << 0x00010000u << "flsh_spi128m";
    QTest::newRow("256x2m") << 0x00013000u << "flsh_spi256x2m";
    QTest::newRow("unlisted code") << 0x00000800u << "Unknown";
    QTest::newRow("0x08000 gap") << 0x00014000u << "Unknown";
}

void TestTargetLogic::flashName()
{
    QFETCH(uint32_t, value);
    QFETCH(QString, name);
    QCOMPARE(TargetProcedures::flashNameForCode(value), name);
}

void TestTargetLogic::presenceValue_data()
{
    QTest::addColumn<uint32_t>("value");
    QTest::addColumn<bool>("present");
    QTest::newRow("probe value") << 0x09120711u << true;
    QTest::newRow("all ones") << 0xFFFFFFFFu << true;
    QTest::newRow("alternate") << 0x10090911u << true;
    QTest::newRow("near miss") << 0x09120712u << false;
    QTest::newRow("zero") << 0u << false;
}

void TestTargetLogic::presenceValue()
{
    QFETCH(uint32_t, value);
    QFETCH(bool, present);
    QCOMPARE(TargetProcedures::isPresenceValue(value, 0x09120711), present);
}

void TestTargetLogic::bootRecord_data()
{
    QTest::addColumn<uint32_t>("pointer");
    QTest::addColumn<uint32_t>("magic");
    QTest::addColumn<bool>("copied");
    QTest::newRow("cached region start") << 0x81C00000u << 0xB0075EC7u << true;
    QTest::newRow("cached region end") << 0x81C0FFF0u << 0xB0075EC7u << true;
    QTest::newRow("uncached region") << 0xA1C00100u << 0xB0075EC7u << true;
    QTest::newRow("just past the region") << 0x81C10000u << 0xB0075EC7u << false;
    QTest::newRow("below the region") << 0x81BFFFFCu << 0xB0075EC7u << false;
    QTest::newRow("wrong magic") << 0x81C00100u << 0xB0075EC6u << false;
}

void TestTargetLogic::bootRecord()
{
    QFETCH(uint32_t, pointer);
    QFETCH(uint32_t, magic);
    QFETCH(bool, copied);

    MemoryAccess target;
    target.memory.insert(0x81C00278, pointer);
    target.memory.insert(pointer + 4, magic);
    target.memory.insert(pointer + 8, 0x11112222);
    target.memory.insert(pointer + 12, 0x33334444);
    QVERIFY(TargetProcedures::applyBootRecord(target));
    if (copied) {
        const QList<QPair<uint32_t, uint32_t>> expected{{0x01A0440C, 0x11112222},
                                                        {0x01A04418, 0x33334444}};
        QCOMPARE(target.wordWrites, expected);
    } else {
        QVERIFY(target.wordWrites.isEmpty());
    }

    // A record that cannot be read fails the step instead of being skipped.
    if (copied) {
        target.memory.remove(pointer + 12);
        QVERIFY(!TargetProcedures::applyBootRecord(target));
    }
}

void TestTargetLogic::rfCheck_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("result");
    QTest::newRow("intact") << QString() << 0;
    QTest::newRow("older tags pass") << "older tags" << 0;
    QTest::newRow("area unreadable") << "unreadable word" << -1;
    QTest::newRow("first tag") << "word 0" << -2;
    QTest::newRow("second tag") << "word 2" << -3;
    QTest::newRow("checksum unreadable") << "no checksum" << -4;
    QTest::newRow("checksum differs") << "word 100" << -5;
}

void TestTargetLogic::rfCheck()
{
    QFETCH(QString, damage);
    QFETCH(int, result);
    constexpr uint32_t base = 0x02002000;
    QList<uint32_t> rf(1250);
    for (int i = 0; i < rf.size(); ++i)
        rf[i] = 0xCC000000u + uint32_t(i) * 7919u;
    rf[0] = damage == "older tags" ? 0xCA1B0203 : 0xCA1B0204;
    rf[2] = damage == "older tags" ? 0xCA11E702 : 0xCA11E703;
    QByteArray bytes(rf.size() * 4, Qt::Uninitialized);
    for (int i = 0; i < rf.size(); ++i)
        qToLittleEndian(rf[i], bytes.data() + 4 * i);
    const uint32_t crc = crc24CalibForm(reinterpret_cast<const uint8_t *>(bytes.constData()), 4960);

    MemoryAccess target;
    for (int i = 0; i < rf.size(); ++i)
        target.memory.insert(base + 4 * i, rf[i]);
    target.memory.insert(base + 7416, crc);
    if (damage == "unreadable word")
        target.memory.remove(base + 4 * 1000);
    else if (damage == "word 0")
        target.memory[base] = 0xCA1B0205;
    else if (damage == "word 2")
        target.memory[base + 8] = 0;
    else if (damage == "no checksum")
        target.memory.remove(base + 7416);
    else if (damage == "word 100")
        target.memory[base + 400] ^= 1;
    QCOMPARE(TargetData::checkRfCalibration(target, base, 5000), result);
}

void TestTargetLogic::programmerPieces_data()
{
    QTest::addColumn<int>("words");
    QTest::addColumn<QList<int>>("pieceBytes");
    QTest::newRow("2500 words") << 2500 << QList<int>{4096, 4096, 1808};
    QTest::newRow("2048 words end with an empty piece") << 2048 << QList<int>{4096, 4096, 0};
}

void TestTargetLogic::programmerPieces()
{
    QFETCH(int, words);
    QFETCH(QList<int>, pieceBytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ramrun.lod"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("@81c01000\n");
    for (int i = 0; i < words; ++i)
        file.write(QByteArray::number(0xCC000000u + uint32_t(i), 16) + '\n');
    file.close();
    LodImage image;
    QVERIFY(image.loadRamrun(path));

    MemoryAccess target;
    QVERIFY(TargetProcedures::sendProgrammerImage(target, image));
    QList<QPair<uint32_t, int>> expected;
    for (int i = 0; i < pieceBytes.size(); ++i)
        expected.append({0x81C01000u + 4096u * uint32_t(i), pieceBytes[i]});
    QCOMPARE(target.blockWrites, expected);
}

namespace {

// Programs a block of `words` words through a control block that publishes buffers of
// `bufferBytes`, with block writes to `failingBuffer` failing; returns the result.
int programThroughControlBlock(int words, uint32_t bufferBytes, uint32_t failingBuffer)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.lod"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("@02010000\n");
    for (int i = 0; i < words; ++i)
        file.write(QByteArray::number(0xCC000000u + uint32_t(i), 16) + '\n');
    file.close();
    LodImage image;
    if (image.load(path) != LodImage::LoadOk)
        return 1;
    image.computeChunkCrcs();

    MemoryAccess target;
    constexpr uint32_t info = 0x81C00300;
    constexpr uint32_t control = 0x81C00400;
    target.memory.insert(0x81C0027C, info);
    target.memory.insert(info + 0xA4, control);
    target.memory.insert(control, 0);
    for (uint32_t k = 0; k < 3; ++k)
        target.memory.insert(control + 44 + 4 * k, 0x80100000u + 0x1000u * k);
    target.memory.insert(control + 56, bufferBytes);
    target.failBlockWritesAt = failingBuffer;
    float progress = 0;
    return FlashProgrammer::programFlash(target, image, progress, {});
}

} // namespace

void TestTargetLogic::bufferWriteFailures_data()
{
    QTest::addColumn<int>("words");
    QTest::addColumn<uint32_t>("bufferBytes");
    QTest::addColumn<uint32_t>("failingBuffer");
    QTest::addColumn<int>("result");
    QTest::newRow("second data buffer")
        << 2000 << 4096u << 0x80101000u << int(FlashProgrammer::BufferWriteFailed);
    // Two words a buffer program the block but cannot hold one verify entry of three.
    QTest::newRow("buffer below one verify entry")
        << 3 << 8u << 0u << int(FlashProgrammer::BufferWriteFailed);
    // A buffer that holds no word would never move the block on.
    QTest::newRow("buffer of no words")
        << 3 << 3u << 0u << int(FlashProgrammer::ControlBlockUnreadable);
    QTest::newRow("buffer size zero")
        << 3 << 0u << 0u << int(FlashProgrammer::ControlBlockUnreadable);
}

void TestTargetLogic::bufferWriteFailures()
{
    QFETCH(int, words);
    QFETCH(uint32_t, bufferBytes);
    QFETCH(uint32_t, failingBuffer);
    QFETCH(int, result);
    QCOMPARE(programThroughControlBlock(words, bufferBytes, failingBuffer), result);
}

void TestTargetLogic::verifyPieces_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("bufferWords");
    QTest::addColumn<QList<int>>("pieceEntries");
    QTest::newRow("the most a 4 KiB buffer holds") << 341 << 1024 << QList<int>{341};
    QTest::newRow("one entry more") << 342 << 1024 << QList<int>{341, 1};
    QTest::newRow("words left over in each buffer") << 47 << 64 << QList<int>{21, 21, 5};
    QTest::newRow("empty list") << 0 << 1024 << QList<int>{};
    QTest::newRow("buffer below one entry") << 5 << 2 << QList<int>{};
}

void TestTargetLogic::verifyPieces()
{
    QFETCH(int, entries);
    QFETCH(int, bufferWords);
    QFETCH(QList<int>, pieceEntries);
    QList<FlashProgrammer::VerifyEntry> list;
    QList<uint32_t> words;
    for (int i = 0; i < entries; ++i) {
        const FlashProgrammer::VerifyEntry entry{0x8000u * uint32_t(i), 0x8000u, 0xC00000u + uint32_t(i)};
        list << entry;
        words << entry.flashOffset << entry.length << entry.crc;
    }

    const QList<QList<uint32_t>> pieces = FlashProgrammer::verifyPieces(list, bufferWords);
    QList<int> sizes;
    QList<uint32_t> joined;
    for (const QList<uint32_t> &piece : pieces) {
        QCOMPARE(piece.size() % FlashProgrammer::kVerifyEntryWords, 0);
        sizes << int(piece.size()) / FlashProgrammer::kVerifyEntryWords;
        joined << piece;
    }
    QCOMPARE(sizes, pieceEntries);
    if (!pieces.isEmpty())
        QCOMPARE(joined, words);
}

void TestTargetLogic::worksiteFlags_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<uint32_t>("flag");
    QTest::addColumn<bool>("passes");
    QTest::newRow("zeros, bit clear") << QByteArray(4, '\0') << 0x01u << true;
    QTest::newRow("ones fail the check byte") << QByteArray(4, char(0xFF)) << 0x01u << false;
    QTest::newRow("unknown flag") << QByteArray(4, '\0') << 0x40u << false;
    QTest::newRow("flag set") << QByteArray::fromHex("20000020") << 0x20u << false;
    QTest::newRow("other flag set") << QByteArray::fromHex("20000020") << 0x10u << true;
}

void TestTargetLogic::worksiteFlags()
{
    QFETCH(QByteArray, start);
    QFETCH(uint32_t, flag);
    QFETCH(bool, passes);
    FactoryRecord record(1024);
    record.bytes().replace(0, 4, start);
    QCOMPARE(record.checkWorksiteFlag(flag), passes);
}

void TestTargetLogic::flagTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint32_t>("value");
    QTest::newRow("0x01") << "0x01" << 0x01u;
    QTest::newRow("0x101 keeps its low 8 bits") << "0x101" << 0x01u;
    QTest::newRow("0x40") << "0x40" << 0x40u;
    QTest::newRow("not hexadecimal") << "zz" << 0u;
    QTest::newRow("mode index without prefix") << "3" << 3u;
}

void TestTargetLogic::flagTexts()
{
    QFETCH(QString, text);
    QFETCH(uint32_t, value);
    QCOMPARE(uint32_t(FactoryRecord::flagFromText(text)), value);
}

void TestTargetLogic::recordFields()
{
    FactoryRecord record(1024);
    record.setWorksiteFlag(0x01);
    QCOMPARE(recordStart(record), QByteArray::fromHex("FEFFFFFE"));
    record.setPowerOnMode(2);
    QCOMPARE(recordStart(record), QByteArray::fromHex("FEFF0201"));
    record.setPowerOnMode(4);
    QCOMPARE(recordStart(record), QByteArray::fromHex("FEFF00FE"));
    record.setWorksiteFlag(0x40);
    QCOMPARE(recordStart(record), QByteArray::fromHex("FEFF00FE"));

    record.placeMbsn(QStringLiteral("ABCDEFGHIJKLMNOP"), 16);
    QCOMPARE(record.bytes().mid(40, 19),
             QByteArray("\xFF" "ABC" "\x11" "DEFGHIJKLMNOP" "\xFF", 19));
    record.placePsn(QStringLiteral("P123456789XYZ"), 10);
    QCOMPARE(record.bytes().mid(91, 12), QByteArray("P12\x0B" "3456789\xFF", 12));
    record.placeUid(0x11223344);
    QCOMPARE(record.bytes().mid(144, 4), QByteArray::fromHex("44332211"));
    record.placeLcdId(QStringLiteral("LCD7789V-extra"));
    QCOMPARE(record.bytes().mid(151, 10), QByteArray("\xFF" "LCD7789V" "\xFF", 10));

    const QList<uint32_t> words = record.words();
    QCOMPARE(words.size(), 256);
    QCOMPARE(words.at(36), 0x11223344u);
}

void TestTargetLogic::shortSerialLeavesFieldAlone()
{
    FactoryRecord record(1024);
    record.bytes().replace(41, 4, QByteArray("OLD\x11", 4));
    const QByteArray before = record.bytes();
    record.placeMbsn(QString(), 16);
    record.placeMbsn(QStringLiteral("SHORT"), 16);
    record.placePsn(QString(), 12);
    record.placeLcdId(QString());
    QCOMPARE(record.bytes(), before);

    record.placeLcdId(QStringLiteral("AB"));
    QCOMPARE(record.bytes().mid(152, 3), QByteArray("AB\xFF", 3));
}

void TestTargetLogic::progress_data()
{
    QTest::addColumn<uint32_t>("done");
    QTest::addColumn<uint32_t>("total");
    QTest::addColumn<int>("percent");
    QTest::newRow("first of 15 + 10") << 15u << 25u << 60;
    QTest::newRow("small share rounds up to 1") << 10u << 1000u << 1;
    QTest::newRow("all but the finish stays at 95") << 25u << 25u << 95;
    QTest::newRow("truncated, not rounded") << 2u << 3u << 66;
}

void TestTargetLogic::progress()
{
    QFETCH(uint32_t, done);
    QFETCH(uint32_t, total);
    QFETCH(int, percent);
    QCOMPARE(int(FlashProgrammer::progressPercent(done, total)), percent);
}

void TestTargetLogic::plausibility_data()
{
    QTest::addColumn<QList<uint32_t>>("words");
    QTest::addColumn<bool>("plausible");
    QTest::newRow("600 zeros") << QList<uint32_t>(600, 0u) << false;
    QTest::newRow("600 erased") << QList<uint32_t>(600, 0xFFFFFFFFu) << true;
    QTest::newRow("one word differs at the end")
        << (QList<uint32_t>(5, 0x04040404u) << 0x04040405u) << true;
    QTest::newRow("repeated pattern") << QList<uint32_t>(6, 0x04040404u) << false;
}

void TestTargetLogic::plausibility()
{
    QFETCH(QList<uint32_t>, words);
    QFETCH(bool, plausible);
    QCOMPARE(TargetData::isPlausible(words), plausible);
}

void TestTargetLogic::builtInUidIsBijectiveOnSample()
{
    // Neighbouring chip UIDs must never collide after encryption.
    QSet<uint32_t> seen;
    for (uint32_t uid = 0; uid < 65536; ++uid)
        seen.insert(builtInEncryptUid(uid * 65537u));
    QCOMPARE(seen.size(), 65536);
    QCOMPARE(EncryptUID(0x12345678), builtInEncryptUid(0x12345678));
}

QTEST_GUILESS_MAIN(TestTargetLogic)
#include "tst_targetlogic.moc"
