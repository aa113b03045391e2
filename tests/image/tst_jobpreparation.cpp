// Job preparation: which files land in the shared image in which order, the job flags
// and messages, the refusals of "Start all", and the part selection of the calibration
// merge.
#include "image/CalibMerge.h"
#include "image/JobPreparation.h"
#include "image/LodTextReader.h"

#include <QTemporaryDir>
#include <QTest>

using Addresses = QList<uint32_t>;

namespace {

constexpr uint32_t kFirmware = 0x08100000;
constexpr uint32_t kCalib = 0x08002000;
constexpr uint32_t kFact = 0x08004000;

QByteArray dataLines(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QByteArray::number(i, 16).rightJustified(8, '0') + '\n';
    return text;
}

void setBase(DownloadSettings &s)
{
    s.checksumOk = true;
    s.hostRamrunPath = QStringLiteral("ramrun/host.lod");
    s.usbRamrunPath = QStringLiteral("ramrun/usb.lod");
    s.eraseAllPath = QStringLiteral("erase/Q41/all.lod");
    s.eraseFactPath = QStringLiteral("erase/Q41/fact.lod");
    s.eraseUserPath = QStringLiteral("erase/Q41/usr.lod");
    s.eraseCalibPath = QStringLiteral("erase/Q41/calib.lod");
    s.flashBase = 0x08000000;
    s.calibBase = kCalib;
    s.calibSize = 0x1000;
    s.factBase = kFact;
    s.factSize = 0x1000;
    s.DOWNLOAD_FILE = QStringLiteral("fw.lod");
}

// Applies a row's setup, given as words such as "ERASE_FACT FW=cal.cfp".
void applySetup(DownloadSettings &s, const QString &setup)
{
    for (const QString &word : setup.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString value = word.section(QLatin1Char('='), 1);
        if (word == QLatin1String("ERASE_ALL")) s.ERASE_ALL = true;
        else if (word == QLatin1String("ERASE_FACT")) s.ERASE_FACT = true;
        else if (word == QLatin1String("ERASE_USER")) s.ERASE_USER = true;
        else if (word == QLatin1String("USE_USB")) s.USE_USB = true;
        else if (word == QLatin1String("CFP_RF")) s.CFP_RF = true;
        else if (word == QLatin1String("CFP_ALL")) s.CFP_ALL = true;
        else if (word == QLatin1String("UPD_CFP_AUDIO")) s.UPD_CFP_AUDIO = true;
        else if (word == QLatin1String("UPD_CFP_ALL")) s.UPD_CFP_ALL = true;
        else if (word == QLatin1String("BADSUM")) s.checksumOk = false;
        else if (word == QLatin1String("HIGH")) {
            s.flashBaseFlag = true;
            s.eraseFactPath = QStringLiteral("erase/Q52/fact.lod");
        } else if (word == QLatin1String("NOERASE")) s.eraseAllPath = QStringLiteral("erase/Q41/none.lod");
        else if (word == QLatin1String("NORAMRUN")) s.hostRamrunPath = QStringLiteral("ramrun/none.lod");
        else if (word == QLatin1String("FARERASE")) s.eraseAllPath = QStringLiteral("erase/Q41/far.lod");
        else if (word == QLatin1String("FLASH4M")) s.flashSize = 0x400000;
        else if (word.startsWith(QLatin1String("FW="))) s.DOWNLOAD_FILE = value;
        else if (word.startsWith(QLatin1String("ERASE="))) s.eraseAllPath = value;
        else if (word.startsWith(QLatin1String("UPD="))) {
            s.ISUPDATE = true;
            s.UPDATE_FILE = value;
        } else
            qFatal("unknown setup word");
    }
}

QString flagsOf(const JobState &job)
{
    QStringList set;
    if (job.ramrunLoadFailed) set << QStringLiteral("ramrunLoadFailed");
    if (job.firmwareLoadFailed) set << QStringLiteral("firmwareLoadFailed");
    if (job.calibFileFailed) set << QStringLiteral("calibFileFailed");
    if (job.eraseLoadFailed) set << QStringLiteral("eraseLoadFailed");
    if (job.firmwareIsCalibFile) set << QStringLiteral("firmwareIsCalibFile");
    if (job.eraseImageLoaded) set << QStringLiteral("eraseImageLoaded");
    return set.join(QLatin1Char(' '));
}

} // namespace

class TestJobPreparation : public QObject {
    Q_OBJECT

    QTemporaryDir m_appDir;

    void writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_appDir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write fixture");
    }

private slots:
    void initTestCase()
    {
        writeFile(QStringLiteral("ramrun/host.lod"), "@80000000\n1\n");
        writeFile(QStringLiteral("ramrun/usb.lod"), "@80100000\n2\n");
        writeFile(QStringLiteral("erase/Q41/all.lod"), "@08a00000\n");
        // The factory erase image names the factory sector, as it should.
        writeFile(QStringLiteral("erase/Q41/fact.lod"), "@08004000\n");
        writeFile(QStringLiteral("erase/Q41/usr.lod"), "@08a20000\n");
        writeFile(QStringLiteral("erase/Q63/fact.lod"), "@08b10000\n");
        writeFile(QStringLiteral("fw.lod"), "@08100000\n" + dataLines(20));
        writeFile(QStringLiteral("empty.lod"), "");
        writeFile(QStringLiteral("fw_calib.lod"), "@08100000\n1\n@08003c00\n1\n");
        writeFile(QStringLiteral("fw_fact.lod"), "@08003ffc\n1\n2\n");
        writeFile(QStringLiteral("fw_fact_erase.lod"), "@08100000\n1\n@08004000\n");
        writeFile(QStringLiteral("cal.CFP"), "@08002000\n" + dataLines(1500));
        writeFile(QStringLiteral("wrong.cfp"), "@08003000\n1\n");
        writeFile(QStringLiteral("upd.lod"), "@08200000\n5\n");
        writeFile(QStringLiteral("erase/Q41/far.lod"), "@08000000\n@0a000000\n");
        writeFile(QStringLiteral("cal_second.cfp"), "@08002000\n1\n@08003000\n2\n");
        writeFile(QStringLiteral("cal_headless.cfp"), "1\n@08002000\n2\n");
        writeFile(QStringLiteral("cal_twice.cfp"), "@08002000\n1\n@08002000\n2\n");
        writeFile(QStringLiteral("upd_calib.lod"), "@08002100\n1\n");
        writeFile(QStringLiteral("upd_fact_erase.lod"), "@08004000\n");
        writeFile(QStringLiteral("fw_overlap.lod"), "@08110000\n" + dataLines(0x4000) + "@08118000\n1\n");
        writeFile(QStringLiteral("fw_adjacent.lod"), "@08100000\n1\n@08100004\n2\n");
        writeFile(QStringLiteral("upd_overlap.lod"), "@08100010\n5\n");
        writeFile(QStringLiteral("fw_16m_end.lod"), "@08fffffc\n1\n");
        writeFile(QStringLiteral("fw_16m.lod"), "@08100000\n1\n@09000000\n1\n");
        writeFile(QStringLiteral("fw_4m_end.lod"), "@083ffffc\n1\n");
        writeFile(QStringLiteral("fw_past_4m.lod"), "@083ffffc\n1\n2\n");
        writeFile(QStringLiteral("fw_below.lod"), "@02100000\n1\n");
        // Sparse: larger than any image, without taking the disk.
        QFile huge(m_appDir.filePath(QStringLiteral("huge.lod")));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(LodTextReader::kMaxFileBytes + 1));
        QVERIFY(QDir::setCurrent(m_appDir.path()));
    }

    void loadJobFiles_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<uint32_t>("ramrun");
        QTest::addColumn<Addresses>("blocks");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("refusal");

        const uint32_t host = 0x80000000;
        const QString notExist = QStringLiteral("[%1] was not exist,please select the correct file!");
        const QString checksum = QStringLiteral("Checksum of the lod file failed!");

        QTest::newRow("firmware only") << "" << host << Addresses{kFirmware} << "" << "" << "";
        QTest::newRow("full erase wins") << "ERASE_ALL ERASE_FACT ERASE_USER" << host
                                         << Addresses{0x08a00000, kFirmware} << "eraseImageLoaded" << "" << "";
        QTest::newRow("factory and user erase") << "ERASE_FACT ERASE_USER" << host
                                                << Addresses{kFact, 0x08a20000, kFirmware}
                                                << "eraseImageLoaded" << "" << "";
        QTest::newRow("user erase alone") << "ERASE_USER" << host << Addresses{0x08a20000, kFirmware}
                                          << "" << "" << "";
        QTest::newRow("high flash base takes the Q63 image")
            << "HIGH ERASE_FACT" << host << Addresses{0x08b10000, kFirmware} << "eraseImageLoaded" << "" << "";
        QTest::newRow("USB programmer") << "USE_USB" << 0x80100000u << Addresses{kFirmware} << "" << "" << "";
        QTest::newRow("checksum failure") << "BADSUM ERASE_ALL" << 0u << Addresses{} << "" << checksum
                                          << checksum;
        QTest::newRow("missing programmer")
            << "NORAMRUN" << 0u << Addresses{} << "ramrunLoadFailed"
            << "[ramrun/none.lod] was not exist,please select the correct flash programmer file!"
            << "Load ramrun file failed!";
        QTest::newRow("missing erase image") << "ERASE_ALL NOERASE" << host << Addresses{}
                                             << "eraseLoadFailed" << notExist.arg("erase/Q41/none.lod")
                                             << "Load erase file failed!";
        QTest::newRow("missing firmware") << "FW=none.lod" << host << Addresses{} << "firmwareLoadFailed"
                                          << notExist.arg("none.lod") << "Load Lod file failed!";
        QTest::newRow("firmware not a regular file")
            << "FW=/dev/zero" << host << Addresses{} << "firmwareLoadFailed"
            << "[/dev/zero] is not a regular file, please select the correct file!" << "Load Lod file failed!";
        QTest::newRow("firmware larger than any image")
            << "FW=huge.lod" << host << Addresses{} << "firmwareLoadFailed"
            << "[huge.lod] is larger than any firmware image can be (160 MiB), please select the correct file!"
            << "Load Lod file failed!";
        QTest::newRow("erase image not a regular file")
            << "ERASE_ALL ERASE=/dev/urandom" << host << Addresses{} << "eraseLoadFailed"
            << "[/dev/urandom] is not a regular file, please select the correct file!" << "Load erase file failed!";
        QTest::newRow("empty firmware") << "FW=empty.lod" << host << Addresses{} << "" << ""
                                        << "You had not loaded a lod file successfully!";
        QTest::newRow("calibration file without content")
            << "FW=cal.CFP" << host << Addresses{} << "calibFileFailed firmwareIsCalibFile"
            << "You must select at least one content to update!" << "Load CFP file failed!";
        QTest::newRow("calibration file as firmware")
            << "FW=cal.CFP CFP_RF ERASE_ALL UPD=upd.lod" << host << Addresses{kCalib, kCalib + 0x1000}
            << "firmwareIsCalibFile" << "" << "";
        QTest::newRow("missing calibration file")
            << "FW=none.cfp CFP_ALL" << host << Addresses{} << "calibFileFailed firmwareIsCalibFile"
            << notExist.arg("none.cfp") << "Load CFP file failed!";
        QTest::newRow("calibration update")
            << "UPD=cal.CFP UPD_CFP_AUDIO" << host << Addresses{kFirmware, kCalib, kCalib + 0x1000}
            << "" << "" << "";
        QTest::newRow("calibration update without content")
            << "UPD=cal.CFP" << host << Addresses{kFirmware} << "" << "" << "";
        QTest::newRow("calibration update at another base")
            << "UPD=wrong.cfp UPD_CFP_ALL" << host << Addresses{kFirmware} << "calibFileFailed"
            << "The address in cfp file must be equal to the calib address of current flash!"
            << "Load CFP file failed!";
        QTest::newRow("firmware update") << "UPD=upd.lod" << host << Addresses{kFirmware, 0x08200000}
                                         << "" << "" << "";
        QTest::newRow("missing update file") << "UPD=none.lod" << host << Addresses{kFirmware}
                                             << "firmwareLoadFailed" << notExist.arg("none.lod")
                                             << "Load Lod file failed!";
        QTest::newRow("firmware over the calibration data")
            << "FW=fw_calib.lod ERASE_FACT" << host << Addresses{kFact, kFirmware, 0x08003c00}
            << "firmwareLoadFailed eraseImageLoaded"
            << "The lod file has overwrite the calibration sector!" << "Load Lod file failed!";
        QTest::newRow("firmware over the factory sector")
            << "FW=fw_fact.lod" << host << Addresses{0x08003ffc} << "firmwareLoadFailed"
            << "The lod file has overwrite the factorysetting sector!" << "Load Lod file failed!";
        QTest::newRow("firmware erasing the factory sector")
            << "FW=fw_fact_erase.lod" << host << Addresses{kFirmware, kFact} << "firmwareLoadFailed"
            << "The lod file has overwrite the factorysetting sector!" << "Load Lod file failed!";

        // Every address line of a calibration file names the calibration base, whichever
        // path loads it.
        const QString wrongCalib =
            QStringLiteral("The address in cfp file must be equal to the calib address of current flash!");
        QTest::newRow("calibration file as firmware above the base")
            << "FW=wrong.cfp CFP_ALL" << host << Addresses{} << "calibFileFailed firmwareIsCalibFile"
            << wrongCalib << "Load CFP file failed!";
        QTest::newRow("calibration file as firmware, second address wrong")
            << "FW=cal_second.cfp CFP_RF" << host << Addresses{kCalib}
            << "calibFileFailed firmwareIsCalibFile" << wrongCalib << "Load CFP file failed!";
        QTest::newRow("calibration file as firmware, data before the address")
            << "FW=cal_headless.cfp CFP_RF" << host << Addresses{0, kCalib}
            << "calibFileFailed firmwareIsCalibFile" << "The block at 0x00000000 lies outside the flash!"
            << "Load CFP file failed!";
        QTest::newRow("calibration file naming the base twice")
            << "FW=cal_twice.cfp CFP_ALL" << host << Addresses{kCalib, kCalib}
            << "calibFileFailed firmwareIsCalibFile" << "The blocks at 0x08002000 and 0x08002000 overlap!"
            << "Load CFP file failed!";

        // Update files are guarded as the firmware is.
        QTest::newRow("update file over the calibration data")
            << "UPD=upd_calib.lod" << host << Addresses{kFirmware, 0x08002100} << "firmwareLoadFailed"
            << "The lod file has overwrite the calibration sector!" << "Load Lod file failed!";
        QTest::newRow("update file over the factory sector")
            << "UPD=fw_fact.lod" << host << Addresses{kFirmware, 0x08003ffc} << "firmwareLoadFailed"
            << "The lod file has overwrite the factorysetting sector!" << "Load Lod file failed!";
        QTest::newRow("update file erasing the factory sector")
            << "ERASE_FACT UPD=upd_fact_erase.lod" << host << Addresses{kFact, kFirmware, kFact}
            << "firmwareLoadFailed eraseImageLoaded"
            << "The lod file has overwrite the factorysetting sector!" << "Load Lod file failed!";

        QTest::newRow("firmware blocks that overlap")
            << "FW=fw_overlap.lod" << host << Addresses{0x08110000, 0x08118000} << "firmwareLoadFailed"
            << "The blocks at 0x08110000 and 0x08118000 overlap!" << "Load Lod file failed!";
        QTest::newRow("update file over the firmware")
            << "UPD=upd_overlap.lod" << host << Addresses{kFirmware, 0x08100010} << "firmwareLoadFailed"
            << "The blocks at 0x08100000 and 0x08100010 overlap!" << "Load Lod file failed!";
        QTest::newRow("adjacent blocks") << "FW=fw_adjacent.lod" << host
                                         << Addresses{kFirmware, 0x08100004} << "" << "" << "";

        // Programmer commands carry 24-bit flash offsets.
        const QString past16 =
            QStringLiteral("The block at %1 reaches past the 16 MiB the flash programmer can address!");
        QTest::newRow("block ending at 16 MiB") << "FW=fw_16m_end.lod" << host << Addresses{0x08fffffc}
                                                << "" << "" << "";
        QTest::newRow("block 16 MiB above the flash base")
            << "FW=fw_16m.lod" << host << Addresses{kFirmware, 0x09000000} << "firmwareLoadFailed"
            << past16.arg("0x09000000") << "Load Lod file failed!";
        QTest::newRow("erase image line 32 MiB above the flash base")
            << "ERASE_ALL FARERASE" << host << Addresses{0x08000000, 0x0a000000} << "eraseLoadFailed eraseImageLoaded"
            << past16.arg("0x0a000000") << "Load erase file failed!";
        QTest::newRow("block ending at the end of the flash")
            << "FLASH4M FW=fw_4m_end.lod" << host << Addresses{0x083ffffc} << "" << "" << "";
        QTest::newRow("block past the end of the flash")
            << "FLASH4M FW=fw_past_4m.lod" << host << Addresses{0x083ffffc} << "firmwareLoadFailed"
            << "The block at 0x083ffffc reaches past the end of the flash!" << "Load Lod file failed!";
        QTest::newRow("block below the flash base")
            << "FW=fw_below.lod" << host << Addresses{0x02100000} << "firmwareLoadFailed"
            << "The block at 0x02100000 lies outside the flash!" << "Load Lod file failed!";
    }
    void loadJobFiles()
    {
        QFETCH(QString, setup);
        QFETCH(uint32_t, ramrun);
        QFETCH(Addresses, blocks);
        QFETCH(QString, flags);
        QFETCH(QString, message);
        QFETCH(QString, refusal);

        DownloadSettings settings;
        setBase(settings);
        applySetup(settings, setup);
        RecordingReporter reporter;
        JobState job;
        job.firmwareLoadFailed = job.eraseImageLoaded = true;  // left over from a previous job
        job.image.appendBlock({1}, 0x123, 4);
        int hidden = 0;
        QVERIFY(::loadJobFiles(settings, reporter, job, [&hidden] { ++hidden; }));

        Addresses loaded;
        for (const LodBlock &block : job.image.blocks())
            loaded.append(block.address);
        QCOMPARE(loaded, blocks);
        QCOMPARE(job.image.ramrunAt(0) ? job.image.ramrunAt(0)->address : 0u, ramrun);
        QCOMPARE(flagsOf(job), flags);
        QCOMPARE(hidden, message.isEmpty() ? 0 : 1);
        QCOMPARE(reporter.messages.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty()) {
            QCOMPARE(reporter.messages[0].kind, MessageKind::Critical);
            QCOMPARE(reporter.messages[0].title, QStringLiteral("Error"));
            QCOMPARE(reporter.messages[0].text, message);
        }
        QCOMPARE(startAllRefusal(settings, job), refusal);
        QCOMPARE(singlePortRefusal(settings, job), settings.checksumOk ? QString() : refusal);
    }

    void calibrationFileMovesTheLayout()
    {
        writeFile(QStringLiteral("low.cfp"), "@02002000\n" + dataLines(4));
        DownloadSettings settings;
        setBase(settings);
        settings.flashBaseFlag = true;
        applySetup(settings, QStringLiteral("FW=low.cfp CFP_ALL"));
        RecordingReporter reporter;
        JobState job;
        ::loadJobFiles(settings, reporter, job);
        QVERIFY(reporter.messages.isEmpty());
        QCOMPARE(settings.flashBase, 0x02000000u);
        QVERIFY(!settings.flashBaseFlag);
        QCOMPARE(settings.calibBase, 0x02002000u);
        QCOMPARE(settings.factBase, 0x02004000u);
    }

    void startAllChecksInOrder_data()
    {
        QTest::addColumn<QString>("failures");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("all failed") << "ramrun firmware checksum calib erase"
                                    << "Load ramrun file failed!";
        QTest::newRow("firmware first") << "firmware checksum calib erase" << "Load Lod file failed!";
        QTest::newRow("checksum before calibration") << "checksum calib erase"
                                                     << "Checksum of the lod file failed!";
        QTest::newRow("calibration before erase") << "calib erase" << "Load CFP file failed!";
        QTest::newRow("erase before empty image") << "erase empty" << "Load erase file failed!";
        QTest::newRow("nothing failed") << "" << "";
    }
    void startAllChecksInOrder()
    {
        QFETCH(QString, failures);
        QFETCH(QString, refusal);
        DownloadSettings settings;
        setBase(settings);
        settings.checksumOk = !failures.contains(QLatin1String("checksum"));
        JobState job;
        job.ramrunLoadFailed = failures.contains(QLatin1String("ramrun"));
        job.firmwareLoadFailed = failures.contains(QLatin1String("firmware"));
        job.calibFileFailed = failures.contains(QLatin1String("calib"));
        job.eraseLoadFailed = failures.contains(QLatin1String("erase"));
        if (!failures.contains(QLatin1String("empty")))
            job.image.appendBlock({1}, kFirmware, 4);
        QCOMPARE(startAllRefusal(settings, job), refusal);
        // The single port looks at the checksum alone.
        QCOMPARE(singlePortRefusal(settings, job).isEmpty(), settings.checksumOk);
    }

    void calibPartSelection_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("calibFileFirmware");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("recompute");
        const int none = int(CalibVariant::None);
        const int only = int(CalibVariant::CalibrationOnly);
        const int update = int(CalibVariant::FirmwareWithUpdate);
        QTest::newRow("audio only keeps RF and GPADC") << "CFP_AUDIO" << true << only << "rf gpadc" << false;
        QTest::newRow("RF only recomputes") << "CFP_RF" << true << only << "audio gpadc" << true;
        QTest::newRow("all keeps nothing") << "CFP_ALL CFP_AUDIO" << true << only << "" << true;
        QTest::newRow("update all with others") << "UPD=x.cfp UPD_CFP_ALL UPD_CFP_GPADC" << false
                                                << update << "" << true;
        QTest::newRow("update GPADC") << "UPD=x.CFP UPD_CFP_GPADC" << false << update << "rf audio" << false;
        QTest::newRow("other variant's RF setting recomputes")
            << "UPD=x.cfp UPD_CFP_AUDIO CFP_RF" << false << update << "rf gpadc" << true;
        QTest::newRow("update without content") << "UPD=x.cfp CFP_ALL" << false << none << "" << false;
        QTest::newRow("update with a firmware file") << "UPD=x.lod UPD_CFP_ALL" << false << none << "" << false;
        QTest::newRow("no update") << "UPD_CFP_ALL" << false << none << "" << false;
    }
    void calibPartSelection()
    {
        QFETCH(QString, setup);
        QFETCH(bool, calibFileFirmware);
        QFETCH(int, variant);
        QFETCH(QString, kept);
        QFETCH(bool, recompute);
        DownloadSettings s;
        for (const QString &word : setup.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (word.startsWith(QLatin1String("UPD="))) {
                s.ISUPDATE = true;
                s.UPDATE_FILE = word.mid(4);
            }
            s.CFP_AUDIO |= word == QLatin1String("CFP_AUDIO");
            s.CFP_RF |= word == QLatin1String("CFP_RF");
            s.CFP_ALL |= word == QLatin1String("CFP_ALL");
            s.UPD_CFP_ALL |= word == QLatin1String("UPD_CFP_ALL");
            s.UPD_CFP_GPADC |= word == QLatin1String("UPD_CFP_GPADC");
            s.UPD_CFP_AUDIO |= word == QLatin1String("UPD_CFP_AUDIO");
        }
        const CalibPartSelection selection = ::calibPartSelection(s, calibFileFirmware);
        QStringList keptParts;
        if (selection.keepRf) keptParts << QStringLiteral("rf");
        if (selection.keepAudio) keptParts << QStringLiteral("audio");
        if (selection.keepGpadc) keptParts << QStringLiteral("gpadc");
        QCOMPARE(int(selection.variant), variant);
        QCOMPARE(keptParts.join(QLatin1Char(' ')), kept);
        QCOMPARE(selection.recomputeRfCrc, recompute);
    }
};

QTEST_GUILESS_MAIN(TestJobPreparation)
#include "tst_jobpreparation.moc"
