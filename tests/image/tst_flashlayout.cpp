// Flash layout: header keys and checksum, the erase images generated from a sector map,
// and flash list entries.
#include "image/FlashLayout.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

FlashDescriptor descriptor(const QString &name)
{
    FlashDescriptor d;
    d.NAME = name;
    d.ERASECALIB = QStringLiteral("calib.lod");
    d.ERASEFACT = QStringLiteral("fact.lod");
    d.ERASEUSR = QStringLiteral("usr.lod");
    d.ERASEALL = QStringLiteral("all.lod");
    d.FACTADDR = QStringLiteral("0x08005000");
    d.FACTSIZE = QStringLiteral("0x1000");
    d.CALIBADDR = QStringLiteral("0x08003000");
    d.CALIBSIZE = QStringLiteral("0x2000");
    d.HSTRAMRUN = QStringLiteral("host_fennel.lod");
    d.USBRAMRUN = QStringLiteral("usb_fennel.lod");
    return d;
}

const FlashList kFlashList{descriptor(QStringLiteral("flsh_spi32m"))};

QByteArray header(const QByteArray &map = "(16x4k,63x64k)", const QByteArray &calib = "0x2000",
                  const QByteArray &fact = "0x4000")
{
    return "#$mode=flsh_spi32m\n#$sectormap=" + map + "\n#$base=0x08000000\n#$CALIB_BASE=" + calib
        + "\n#$FACT_SETTINGS_BASE=" + fact + "\n#$USER_DATA_BASE=0x3F0000\n#$USER_DATA_SIZE=0x10000\n";
}

QByteArray addressLines(uint32_t from, uint32_t to, uint32_t step)
{
    QByteArray text;
    for (uint64_t a = from; a < to; a += step)
        text += '@' + QByteArray::number(qulonglong(a), 16).rightJustified(8, '0') + '\n';
    return text;
}

} // namespace

class TestFlashLayout : public QObject {
    Q_OBJECT

    QTemporaryDir m_appDir;

    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_appDir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write fixture");
        return path;
    }

    QByteArray eraseImage(const char *name)
    {
        QFile file(m_appDir.filePath(QStringLiteral("tmperase/") + QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

private slots:
    void headerKeysAndChecksum_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("checksumOk");
        QTest::addColumn<uint32_t>("flashBase");
        QTest::addColumn<int>("errors");

        const QByteArray data("@08000000\n00000001\nfffffffe\n00000004\n");
        QTest::newRow("checksum last") << header() + data + "#checksum=00000003\n" << true << true
                                       << 0x08000000u << 0;
        QTest::newRow("no checksum line") << header() + data << true << true << 0x08000000u << 0;
        QTest::newRow("checksum before the data") << "#checksum=00000003\n" + header() + data
                                                  << true << false << 0x08000000u << 0;
        QTest::newRow("wrong checksum") << header() + data + "#checksum=00000004\n" << true << false
                                        << 0x08000000u << 0;
        QTest::newRow("checksum without number") << header() + data + "#checksum=zz\n" << true
                                                  << false << 0x08000000u << 0;
        QTest::newRow("checksum line with a blank") << header() + data + "# checksum=00000003\n"
                                                    << true << false << 0x08000000u << 0;
        QTest::newRow("word after a blank counts")
            << header() + data + " 00000010\n#checksum=00000013\n" << true << true << 0x08000000u << 0;
        QTest::newRow("blanks in header lines, CR LF")
            << QByteArray(header() + data).replace("=", " = ").replace("\n", "\r\n")
                   + "#checksum=00000003\r\n"
            << true << true << 0x08000000u << 0;
        QTest::newRow("base without its leading zero")
            << QByteArray(header()).replace("=0x08000000", "=0x8000000") << true << true
            << 0x02000000u << 0;
        QTest::newRow("no user data size, base from an address line")
            << QByteArray(header()).replace("#$USER_DATA_SIZE=0x10000\n", "") + "@02000000\n1\n"
            << false << true << 0x02000000u << 0;
        QTest::newRow("unreadable offset") << header("(64x64k)", "0x2g00") << false << true
                                           << 0x08000000u << 0;
        QTest::newRow("flash type not in the list")
            << QByteArray(header()).replace("flsh_spi32m", "flsh_nothing") << false << true
            << 0x08000000u << 1;
        QTest::newRow("absurd sector count") << header("(4000000000x64k)") << false << true
                                             << 0x08000000u << 0;
        QTest::newRow("sectors beyond 4 GiB") << header("(16x4k,2000x64k,1x4000000k)") << false
                                              << true << 0x08000000u << 0;
        QTest::newRow("sector group without k") << header("(16x4,63x64k)") << false << true
                                                << 0x08000000u << 0;
        QTest::newRow("factory below calibration") << header("(64x64k)", "0x20000", "0x10000")
                                                   << false << true << 0x08000000u << 0;
    }
    void headerKeysAndChecksum()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, complete);
        QFETCH(bool, checksumOk);
        QFETCH(uint32_t, flashBase);
        QFETCH(int, errors);
        QDir(m_appDir.filePath(QStringLiteral("tmperase"))).removeRecursively();
        DownloadSettings settings;
        RecordingReporter reporter;
        const QString path = writeFile(QStringLiteral("fw.lod"), content);
        QCOMPARE(readLodHeader(settings, kFlashList, reporter, m_appDir.path(), path), complete);
        QCOMPARE(settings.checksumOk, checksumOk);
        QCOMPARE(settings.flashBase, flashBase);
        QCOMPARE(settings.flashBaseFlag, flashBase == 0x08000000);
        QCOMPARE(reporter.messages.size(), errors);
        if (complete) {
            QCOMPARE(settings.FLASH_TYPE, QStringLiteral("flsh_spi32m"));
            QCOMPARE(settings.calibBase, flashBase + 0x2000);
            QCOMPARE(settings.factBase, flashBase + 0x4000);
            QCOMPARE(settings.hostRamrunPath, QStringLiteral("ramrun/host_fennel.lod"));
            QCOMPARE(settings.eraseFactPath, m_appDir.filePath(QStringLiteral("tmperase/erase_fact.lod")));
        } else if (!errors) {
            // A header refused before its erase images are written leaves no files, not
            // gigabytes of them.
            QVERIFY(!QFile::exists(m_appDir.filePath(QStringLiteral("tmperase/erase_all.lod"))));
        }
    }

    void calibrationFileIsNoHeader()
    {
        DownloadSettings settings;
        settings.flashBaseFlag = true;
        RecordingReporter reporter;
        const QString path = writeFile(QStringLiteral("cal.cfp"), header() + "@08000000\n1\n#checksum=5\n");
        QVERIFY(!readLodHeader(settings, kFlashList, reporter, m_appDir.path(), path));
        QVERIFY(settings.checksumOk);
        QVERIFY(!settings.flashBaseFlag);
        QVERIFY(!readLodHeader(settings, kFlashList, reporter, m_appDir.path(),
                               m_appDir.filePath(QStringLiteral("missing.lod"))));
    }

    void eraseImagesFromSectorMap_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("all");
        QTest::addColumn<QByteArray>("calib");
        QTest::addColumn<QByteArray>("fact");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<uint32_t>("areaSize");

        const QByteArray userPieces = addressLines(0x083F0000, 0x08400000, 0x1000);
        QTest::newRow("4 KiB factory sector")
            << header("(16x4k,63x64k)")
            << addressLines(0x08000000, 0x08010000, 0x1000) + addressLines(0x08010000, 0x083F0000, 0x10000)
                   + userPieces
            << QByteArray("@08002000\n@08003000\n") << QByteArray("@08004000\n") << userPieces
            << 0x1000u;
        QTest::newRow("64 KiB sectors")
            << header("(64x64k)", "0x10000", "0x20000")
            << addressLines(0x08000000, 0x083F0000, 0x10000) + userPieces
            << QByteArray("@08010000\n") << QByteArray("@08020000\n") << userPieces << 0x10000u;
    }
    void eraseImagesFromSectorMap()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, all);
        QFETCH(QByteArray, calib);
        QFETCH(QByteArray, fact);
        QFETCH(QByteArray, user);
        QFETCH(uint32_t, areaSize);
        DownloadSettings settings;
        RecordingReporter reporter;
        LodHeaderDetails details;
        const QString path = writeFile(QStringLiteral("fw.lod"), content);
        QVERIFY(readLodHeader(settings, kFlashList, reporter, m_appDir.path(), path, &details));
        QCOMPARE(eraseImage("erase_all.lod"), all);
        QCOMPARE(eraseImage("erase_calib.lod"), calib);
        QCOMPARE(eraseImage("erase_fact.lod"), fact);
        QCOMPARE(eraseImage("erase_usr.lod"), user);
        QCOMPARE(settings.calibSize, areaSize);
        QCOMPARE(settings.factSize, areaSize);
        QCOMPARE(settings.flashSize, uint64_t(0x400000));
        QCOMPARE(details.userDataBase, 0x083F0000u);
        QCOMPARE(details.userDataSize, 0x10000u);
    }

    void setFlashTypeFromList_data()
    {
        QTest::addColumn<uint32_t>("flashBase");
        QTest::addColumn<QString>("factAddr");
        QTest::addColumn<uint32_t>("calibBase");
        QTest::addColumn<uint32_t>("factBase");
        QTest::newRow("high base") << 0x08000000u << QStringLiteral("0x08005000") << 0x08003000u
                                   << 0x08005000u;
        QTest::newRow("low base takes the offsets") << 0x02000000u << QStringLiteral("0x08005000")
                                                    << 0x02003000u << 0x02005000u;
        QTest::newRow("unreadable address counts as 0") << 0x02000000u << QStringLiteral("xyz")
                                                        << 0x02003000u << 0x02000000u;
    }
    void setFlashTypeFromList()
    {
        QFETCH(uint32_t, flashBase);
        QFETCH(QString, factAddr);
        QFETCH(uint32_t, calibBase);
        QFETCH(uint32_t, factBase);
        FlashList list{descriptor(QStringLiteral("other")), descriptor(QStringLiteral("flsh_spi8m"))};
        list[1].FACTADDR = factAddr;
        DownloadSettings settings;
        settings.flashBase = flashBase;
        settings.flashSize = 0x400000;  // from an earlier header; the list does not know it
        RecordingReporter reporter;
        QVERIFY(setFlashType(settings, list, reporter, QStringLiteral("flsh_spi8m")));
        QVERIFY(reporter.messages.isEmpty());
        QCOMPARE(settings.calibBase, calibBase);
        QCOMPARE(settings.calibSize, 0x2000u);
        QCOMPARE(settings.factBase, factBase);
        QCOMPARE(settings.factSize, 0x1000u);
        QCOMPARE(settings.flashSize, uint64_t(0));
        QCOMPARE(settings.eraseAllPath, QStringLiteral("erase/Q41/all.lod"));
        QCOMPARE(settings.eraseUserPath, QStringLiteral("erase/Q41/usr.lod"));
        QCOMPARE(settings.usbRamrunPath, QStringLiteral("ramrun/usb_fennel.lod"));
    }

    void setFlashTypeUnknownName()
    {
        DownloadSettings settings;
        settings.eraseAllPath = QStringLiteral("keep");
        settings.calibBase = 0x1234;
        RecordingReporter reporter;
        QVERIFY(!setFlashType(settings, kFlashList, reporter, QStringLiteral("FLSH_SPI32M")));
        QCOMPARE(reporter.messages.size(), 1);
        QCOMPARE(reporter.messages[0].title, QStringLiteral("Error"));
        QCOMPARE(reporter.messages[0].text,
                 QStringLiteral("The flash you had selected was not existed in our flash list"));
        QCOMPARE(settings.eraseAllPath, QStringLiteral("keep"));
        QCOMPARE(settings.calibBase, 0x1234u);
    }
};

QTEST_GUILESS_MAIN(TestFlashLayout)
#include "tst_flashlayout.moc"
