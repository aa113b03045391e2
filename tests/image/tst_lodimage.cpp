// LOD image: CRC-24, line scanning, the loaders' block splitting, sharing between copies,
// and the calibration operations whatever the block split.
#include "config/DownloadSettings.h"
#include "image/Crc24.h"
#include "image/FlashLayout.h"
#include "image/LodImage.h"
#include "image/LodTextReader.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdio>

using Words = QList<uint32_t>;
struct ExpectedBlock {
    uint32_t address;
    Words words;
    bool operator==(const ExpectedBlock &o) const { return address == o.address && words == o.words; }
};
using ExpectedBlocks = QList<ExpectedBlock>;
Q_DECLARE_METATYPE(ExpectedBlocks)

namespace {

// Bit by bit from the definition: reflected input, polynomial 0xBBA1B5, all ones.
uint32_t crc24Reference(const QByteArray &data)
{
    uint32_t reg = 0xFFFFFF;
    for (char c : data) {
        uint8_t byte = uint8_t(c);
        for (int bit = 0; bit < 8; ++bit) {
            const bool in = (byte >> bit) & 1;
            const bool top = (reg >> 23) & 1;
            reg = (reg << 1) & 0xFFFFFF;
            if (in != top)
                reg ^= 0xBBA1B5;
        }
    }
    uint32_t reflected = 0;
    for (int bit = 0; bit < 24; ++bit)
        if (reg & (1u << bit))
            reflected |= 1u << (23 - bit);
    return reflected ^ 0xFFFFFF;
}

ExpectedBlocks blocksOf(const LodImage &image)
{
    ExpectedBlocks result;
    for (const LodBlock &block : image.blocks()) {
        result.append({block.address, block.words});
        if (block.wordCount != block.words.size())
            qWarning("word count %d differs from %lld words", block.wordCount,
                     qlonglong(block.words.size()));
    }
    return result;
}

QByteArray dataLines(uint32_t first, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QByteArray::number(first + uint32_t(i), 16).rightJustified(8, '0') + '\n';
    return text;
}

Words sequence(uint32_t first, int count)
{
    Words words;
    for (int i = 0; i < count; ++i)
        words.append(first + uint32_t(i));
    return words;
}

} // namespace

class TestLodImage : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_fileNumber = 0;

    QString writeFile(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QStringLiteral("f%1.lod").arg(++m_fileNumber));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write fixture");
        return path;
    }

private slots:
    void crc24_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint32_t>("calibForm");
        QTest::addColumn<uint32_t>("chunkForm");
        QTest::newRow("check digits") << QByteArray("123456789") << 0x4E86CBu << 0xCB864Eu;
        QTest::newRow("abc") << QByteArray("abc") << 0x3D709Eu << 0x9E703Du;
    }
    void crc24()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint32_t, calibForm);
        QFETCH(uint32_t, chunkForm);
        const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
        QCOMPARE(crc24CalibForm(bytes, size_t(data.size())), calibForm);
        QCOMPARE(crc24ChunkForm(bytes, size_t(data.size())), chunkForm);
    }

    void crc24MatchesDefinitionAtEveryLength()
    {
        QByteArray data;
        uint32_t seed = 12345;
        for (int i = 0; i < 70; ++i) {
            seed = seed * 1103515245 + 12345;
            data.append(char(seed >> 16));
        }
        for (int length = 0; length <= data.size(); ++length) {
            const QByteArray piece = data.left(length);
            QCOMPARE(crc24CalibForm(reinterpret_cast<const uint8_t *>(piece.constData()),
                                    size_t(length)),
                     crc24Reference(piece));
        }
    }

    // The scanner must read what the C conversion "%8x" reads.
    void scanHexAsCConversion_data()
    {
        QTest::addColumn<QByteArray>("text");
        for (const char *text : {"12345678", "ABCDEF019876", "abcdef01", "7", "0x12345678",
                                 "0X1f", "0x", "0xg", "0", "00000000f", "-1", "+ff", "-0x10",
                                 "  \t1f", "", "   ", "xyz", "g1", "+", "-", "1 2", "12\r"})
            QTest::newRow(text) << QByteArray(text);
    }
    void scanHexAsCConversion()
    {
        QFETCH(QByteArray, text);
        unsigned expected = 0;
        const bool expectedRead = std::sscanf(text.constData(), "%8x", &expected) == 1;
        uint32_t value = 0;
        const bool read = LodTextReader::scanHex(text.constData(), text.constData() + text.size(), value);
        QCOMPARE(read, expectedRead);
        if (read)
            QCOMPARE(value, uint32_t(expected));
    }

    void loadSplitsBlocks_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<ExpectedBlocks>("expected");
        QTest::newRow("empty file") << QByteArray() << ExpectedBlocks{};
        QTest::newRow("address line followed by address line")
            << QByteArray("@00000000\n@00001000\n12345678\n")
            << ExpectedBlocks{{0, {}}, {0x1000, {0x12345678}}};
        QTest::newRow("data before the first address")
            << QByteArray("00000001\n00000002\n@100\n3\n")
            << ExpectedBlocks{{0, {1, 2}}, {0x100, {3}}};
        QTest::newRow("more than eight digits") << QByteArray("@0\nABCDEF019876\n")
                                                << ExpectedBlocks{{0, {0xABCDEF01}}};
        QTest::newRow("blank before a word, comments, header")
            << QByteArray("#$mode=x\n@10\n 11111111\n\tq\n# note\n22222222\n")
            << ExpectedBlocks{{0x10, {0x22222222}}};
        QTest::newRow("CR LF, last line without line end")
            << QByteArray("@20\r\n0000000a\r\n0000000b")
            << ExpectedBlocks{{0x20, {0xa, 0xb}}};
        QTest::newRow("address without number is ignored")
            << QByteArray("@10\n1\n@zz\n2\n") << ExpectedBlocks{{0x10, {1, 2}}};
        QTest::newRow("only address lines") << QByteArray("@08000000\n@08001000\n")
                                            << ExpectedBlocks{{0x08000000, {}}, {0x08001000, {}}};
        QTest::newRow("zero with prefix") << QByteArray("@0\n0x12\n") << ExpectedBlocks{{0, {0x12}}};

        // A line longer than the buffer goes on as further lines of 254 characters.
        const QByteArray pattern("0123456789abcdef");
        QByteArray longLine;
        while (longLine.size() < 10000)
            longLine += pattern;
        longLine.truncate(10000);
        Words pieces;
        for (int at = 0; at < longLine.size(); at += 254)
            pieces.append(longLine.mid(at, 8).toUInt(nullptr, 16));
        QTest::newRow("line of 10000 digits")
            << QByteArray("@40\n" + longLine + "\n00000005\n")
            << ExpectedBlocks{{0x40, pieces + Words{5}}};
    }
    void loadSplitsBlocks()
    {
        QFETCH(QByteArray, content);
        QFETCH(ExpectedBlocks, expected);
        LodImage image;
        QCOMPARE(image.load(writeFile(content)), LodImage::LoadOk);
        QVERIFY(image.isLoaded());
        QCOMPARE(blocksOf(image), expected);
        QCOMPARE(image.blockCount(), int(expected.size()));
    }

    // Lines of every shape near the common eight digits: the loader and the checksum
    // pass must read each one as the C conversion does, line by line.
    void mixedLinesReadAsCConversion()
    {
        const QByteArray alphabet("0123456789abcdefABCDEFgxX@#+- \t\r\x10\x19\x7f\x80\xc6");
        QByteArray text;
        ExpectedBlocks expected;
        bool started = false;
        uint32_t sum = 0;
        uint32_t seed = 7;
        for (int line = 0; line < 20000; ++line) {
            seed = seed * 1103515245 + 12345;
            const int length = int(seed >> 16) % 13;
            QByteArray content;
            for (int i = 0; i < length; ++i) {
                seed = seed * 1103515245 + 12345;
                // Mostly hexadecimal digits, so that most lines are words.
                const int pick = int(seed >> 16) % 128;
                content += pick < 88 ? alphabet[pick % 22] : alphabet[pick % alphabet.size()];
            }
            text += content + ((seed >> 8) % 5 ? "\n" : "\r\n");
            while (content.endsWith('\r'))
                content.chop(1);
            unsigned value = 0;
            if (content.startsWith('@')) {
                if (std::sscanf(content.constData() + 1, "%8x", &value) == 1) {
                    expected.append(ExpectedBlock{value, {}});
                    started = true;
                }
            } else if (!content.startsWith('#')
                       && std::sscanf(content.constData(), "%8X", &value) == 1) {
                sum += value;
                if (LodTextReader::isHexDigit(content.isEmpty() ? ' ' : content[0])) {
                    if (!started)
                        expected.append(ExpectedBlock{0, {}});
                    started = true;
                    expected.last().words.append(value);
                }
            }
        }
        text += "\n#checksum=" + QByteArray::number(sum, 16).toUpper() + "\n";
        const QString path = writeFile(text);
        LodImage image;
        QCOMPARE(image.load(path), LodImage::LoadOk);
        QCOMPARE(blocksOf(image), expected);

        const FlashList noFlashTypes;
        DownloadSettings settings;
        RecordingReporter reporter;
        readLodHeader(settings, noFlashTypes, reporter, m_dir.path(), path);
        QVERIFY(settings.checksumOk);
    }

    void binaryGarbageLoadsWithoutHarm()
    {
        QByteArray garbage;
        uint32_t seed = 99;
        for (int i = 0; i < 200000; ++i) {
            seed = seed * 1664525 + 1013904223;
            garbage.append(char(seed >> 24));
        }
        garbage += "\n@55\n12345678\n";
        LodImage image;
        QCOMPARE(image.load(writeFile(garbage)), LodImage::LoadOk);
        QVERIFY(image.blockCount() > 0);
        const LodBlock &last = image.blocks().last();
        QCOMPARE(last.address, 0x55u);
        QCOMPARE(last.words, Words{0x12345678});
    }

    void loadersAddAndCheck()
    {
        const QString first = writeFile("@100\n1\n");
        const QString second = writeFile("@200\n2\n");
        LodImage image;
        QCOMPARE(image.append(first), LodImage::LoadCannotOpen);
        QCOMPARE(image.loadSection(0x100, 4096, first), LodImage::LoadNotLoaded);
        QCOMPARE(image.load(m_dir.filePath("missing.lod")), LodImage::LoadCannotOpen);
        QVERIFY(!image.isLoaded());

        QCOMPARE(image.load(first), LodImage::LoadOk);
        QCOMPARE(image.load(second), LodImage::LoadOk);
        QCOMPARE(image.append(first), LodImage::LoadOk);
        QCOMPARE(blocksOf(image), (ExpectedBlocks{{0x100, {1}}, {0x200, {2}}, {0x100, {1}}}));
        QCOMPARE(image.append(m_dir.filePath("missing.lod")), LodImage::LoadCannotOpen);

        // A calibration section must start at the calibration base; blocks before the
        // wrong address stay.
        QCOMPARE(image.loadSection(0x08001000, 4096, writeFile("@08001000\n7\n@08002000\n8\n")),
                 LodImage::LoadWrongAddress);
        QCOMPARE(image.blockCount(), 4);
        QCOMPARE(image.blocks().last().words, Words{7});

        image.clear();
        QVERIFY(!image.isLoaded());
        QCOMPARE(image.blockCount(), 0);
        QVERIFY(!image.nextBlock());
    }

    void splitLoadersCutBlocks_data()
    {
        QTest::addColumn<bool>("section");
        QTest::newRow("calibration file as firmware") << false;
        QTest::newRow("calibration update file") << true;
    }
    void splitLoadersCutBlocks()
    {
        QFETCH(bool, section);
        const uint32_t a = 0x08010000;
        const QString path = writeFile("@08010000\n" + dataLines(0, 1500));
        LodImage image;
        DownloadSettings layout;
        layout.calibBase = a;
        int result;
        if (section) {
            QCOMPARE(image.load(writeFile("@0\n1\n")), LodImage::LoadOk);
            result = image.loadSection(a, 4096, path);
        } else {
            result = image.loadSplit(4096, path, layout);
        }
        QCOMPARE(result, LodImage::LoadOk);
        ExpectedBlocks expected{{a, sequence(0, 1024)}, {a + 4096, sequence(1024, 476)}};
        if (section)
            expected.prepend({0, {1}});
        QCOMPARE(blocksOf(image), expected);
    }

    void loadSplitMovesTheLayout_data()
    {
        QTest::addColumn<uint32_t>("address");
        QTest::addColumn<uint32_t>("flashBase");
        QTest::addColumn<int>("result");
        const int ok = LodImage::LoadOk;
        const int wrong = LodImage::LoadWrongAddress;
        QTest::newRow("high window") << 0x08003000u << 0x08000000u << ok;
        QTest::newRow("low window") << 0x02003000u << 0x02000000u << ok;
        // The layout moves, but the address is not its calibration base.
        QTest::newRow("other window counts as low") << 0x0A003000u << 0x02000000u << wrong;
        QTest::newRow("above the calibration base") << 0x08004000u << 0x08000000u << wrong;
    }
    void loadSplitMovesTheLayout()
    {
        QFETCH(uint32_t, address);
        QFETCH(uint32_t, flashBase);
        QFETCH(int, result);
        DownloadSettings layout;
        layout.flashBase = flashBase == 0x08000000 ? 0x02000000 : 0x08000000;
        layout.calibBase = layout.flashBase | 0x3000;
        layout.factBase = layout.flashBase | 0x5000;
        LodImage image;
        const QString path = writeFile("@" + QByteArray::number(address, 16) + "\n1\n");
        QCOMPARE(image.loadSplit(4096, path, layout), result);
        QCOMPARE(layout.flashBase, flashBase);
        QCOMPARE(layout.flashBaseFlag, flashBase == 0x08000000);
        QCOMPARE(layout.calibBase, flashBase | 0x3000);
        QCOMPARE(layout.factBase, flashBase | 0x5000);
    }

    void loadRamrunKeepsAddressedSections()
    {
        LodImage image;
        QVERIFY(!image.loadRamrun(m_dir.filePath("missing.lod")));
        QVERIFY(image.loadRamrun(writeFile("9\n@80000000\n1\n2\n@80001000\n3\n")));
        QCOMPARE(image.ramrunCount(), 2);
        QCOMPARE(image.ramrunAt(0)->address, 0x80000000u);
        QCOMPARE(image.ramrunAt(0)->words, (Words{1, 2}));
        QCOMPARE(image.ramrunAt(1)->words, Words{3});
        QVERIFY(!image.ramrunAt(2));
        QCOMPARE(image.blockCount(), 0);

        QVERIFY(image.loadRamrun(writeFile("@80002000\n4\n")));
        QCOMPARE(image.ramrunCount(), 1);
        QCOMPARE(image.ramrunAt(0)->words, Words{4});
    }

    // A thread's copy shares the words until it changes them, and its changes stay its own.
    void copiesShareUntilChanged()
    {
        LodImage shared;
        QVERIFY(shared.loadRamrun(writeFile("@80000000\n1\n")));
        QCOMPARE(shared.load(writeFile("@1000\n" + dataLines(0, 300) + "@2000\n" + dataLines(0, 5))),
                 LodImage::LoadOk);
        LodImage copy;
        copy.copyFrom(shared);
        QCOMPARE(copy.blocks().at(0).words.constData(), shared.blocks().at(0).words.constData());
        QCOMPARE(copy.ramrunCount(), 1);

        copy.patchWords(0x1000, Words{0xAAAA, 0xBBBB}, 8, 8);
        copy.replaceBlockWords(Words{7, 8, 9}, 0x2000, 8);
        copy.appendBlock(Words{5}, 0x3000, 4);
        copy.computeChunkCrcs();
        QCOMPARE(shared.blocks().at(0).words.at(2), 2u);
        QCOMPARE(shared.blocks().at(1).words.size(), 5);
        QCOMPARE(shared.blockCount(), 2);
        QVERIFY(shared.blocks().at(0).chunkCrcs.isEmpty());
        QCOMPARE(copy.blocks().at(0).words.mid(1, 3), (Words{1, 0xAAAA, 0xBBBB}));
        QCOMPARE(copy.blocks().at(1).words, (Words{7, 8}));
        QCOMPARE(copy.blocks().at(1).wordCount, 2);
        QCOMPARE(copy.blockCount(), 3);

        copy.rewind();
        int walked = 0;
        while (copy.nextBlock())
            ++walked;
        QCOMPARE(walked, 3);
    }

    void findsBlocks()
    {
        LodImage image;
        QCOMPARE(image.load(writeFile("@100\n1\n@100\n1\n2\n@200\n")), LodImage::LoadOk);
        QCOMPARE(image.findBlock(0x100), 0);
        QCOMPARE(image.findDataBlock(0x100), 1);
        QCOMPARE(image.findBlock(0x200), 2);
        QCOMPARE(image.findDataBlock(0x200), -1);
        QCOMPARE(image.findBlock(0x300), -1);
    }

    // Patching device parts and the RF checksum give the same calibration area whatever
    // the block split of the file.
    void calibrationOperationsFollowAddresses_data()
    {
        QTest::addColumn<int>("blockBytes");
        QTest::addColumn<int>("fileWords");
        QTest::newRow("4 KiB blocks") << 4096 << 1856;
        QTest::newRow("one block") << 0x10000 << 1856;
        QTest::newRow("1 KiB blocks") << 1024 << 1856;
        QTest::newRow("odd blocks") << 1500 << 1856;
        QTest::newRow("file holding the RF data only") << 4096 << 1250;
    }
    void calibrationOperationsFollowAddresses()
    {
        QFETCH(int, blockBytes);
        QFETCH(int, fileWords);
        const uint32_t calib = 0x08002000;
        LodImage image;
        QCOMPARE(image.load(writeFile("@08000000\n" + dataLines(0x70000000, 16))), LodImage::LoadOk);
        QCOMPARE(image.loadSection(calib, uint32_t(blockBytes), writeFile("@08002000\n" + dataLines(0x10000000, fileWords))),
                 LodImage::LoadOk);

        Words area = sequence(0x10000000, fileWords);
        area.resize(1856);
        const Words audio = sequence(0xA0000000, 600);
        const Words gpadc = sequence(0xC0000000, 6);
        image.patchWords(calib, audio, 5000, 2400);
        image.patchWords(calib, gpadc, 7400, 24);
        std::copy(audio.begin(), audio.end(), area.begin() + 1250);
        std::copy(gpadc.begin(), gpadc.end(), area.begin() + 1850);
        image.updateCalibCrc(calib);
        QByteArray rf(4960, 0);
        qToLittleEndian<uint32_t>(area.constData(), 1240, rf.data());
        area[1854] = crc24Reference(rf);

        Words held;
        for (const LodBlock &block : image.blocks().mid(1)) {
            QCOMPARE(block.address, calib + uint32_t(held.size()) * 4);
            held += block.words;
        }
        QCOMPARE(held, area);
        QCOMPARE(image.blocks().first().words, sequence(0x70000000, 16));
    }

    void calibrationOperationsNeedTheirBlock()
    {
        LodImage image;
        QCOMPARE(image.load(writeFile("@08002000\n1\n@08003000\n" + dataLines(0, 100))), LodImage::LoadOk);
        const LodImage before = image;
        image.patchWords(0x08002000, Words{5, 6}, 0, 8);   // one word is no data block
        image.updateCalibCrc(0x08003000);                   // 4960 bytes are not there
        image.updateCalibCrc(0x08009000);
        image.replaceBlockWords(Words{1}, 0x08009000, 4);
        QCOMPARE(blocksOf(image), blocksOf(before));
    }

    void chunkChecksumsAndWeight()
    {
        LodImage image;
        const int bigWords = 70000 / 4;
        QCOMPARE(image.load(writeFile("@0\n" + dataLines(0, bigWords) + "@100000\n" + dataLines(0, 9)
                                      + "@200000\n" + dataLines(0, 10) + "@300000\n" + dataLines(0, 1025)
                                      + "@400000\n")),
                 LodImage::LoadOk);
        image.nextBlock();
        image.computeChunkCrcs();
        QCOMPARE(image.transferWeight(), 15u + 10u + 12u + 15u + 10u);
        const LodBlock &big = image.blocks().at(0);
        const auto *bytes = reinterpret_cast<const uint8_t *>(big.words.constData());
        QCOMPARE(big.chunkCrcs, (Words{crc24ChunkForm(bytes, 32768), crc24ChunkForm(bytes + 32768, 32768),
                                       crc24ChunkForm(bytes + 65536, 4464)}));
        QCOMPARE(image.blocks().at(1).chunkCrcs.size(), 1);
        QVERIFY(image.blocks().at(4).chunkCrcs.isEmpty());
        QCOMPARE(image.nextBlock(), &image.blocks().at(0));
    }
};

QTEST_GUILESS_MAIN(TestLodImage)
#include "tst_lodimage.moc"
