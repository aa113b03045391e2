// Loading the job files into the shared image and the start checks on the result.
#include "image/JobPreparation.h"

#include "image/CalibMerge.h"
#include "image/FlashLayout.h"
#include "image/LodTextReader.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// Translation context of this file's texts.
struct JobPreparation {
    Q_DECLARE_TR_FUNCTIONS(JobPreparation)
};

// The text of a LOD input that failed to load.
QString notExistText(const QString &path)
{
    const QString refusal = lodFileRefusal(path);
    if (!refusal.isEmpty())
        return refusal;
    return JobPreparation::tr("[%1] was not exist,please select the correct file!").arg(path);
}

// The flash list names erase images of the low flash window; the high window's images
// carry another family tag in their directory.
QString adaptErasePath(QString path, bool flashBaseFlag)
{
    if (flashBaseFlag)
        path.replace(QLatin1String("Q41"), QLatin1String("Q63"))
            .replace(QLatin1String("Q52"), QLatin1String("Q63"));
    return path;
}

constexpr uint32_t kCalibAreaBytes = CalibArea::kGpadcOffset + CalibArea::kGpadcSize;

QString hexAddress(uint32_t address)
{
    return QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0'));
}

// The bytes a block stands for: its words, or for a block without words the sector at
// its address, which it erases.
uint64_t blockEnd(const LodBlock &block)
{
    return uint64_t(block.address) + std::max<uint64_t>(uint64_t(block.words.size()) * 4, 1);
}

bool touches(const LodBlock &block, uint32_t base, uint32_t size)
{
    return size != 0 && block.address < uint64_t(base) + size && blockEnd(block) > base;
}

// The erase images name these sectors on purpose; firmware and update files never may,
// or every device would lose its own calibration and factory data. The calibration data
// reach past a 4 KiB calibration sector, so all of them are guarded.
QString guardFault(const DownloadSettings &settings, const QList<LodBlock> &blocks,
                   qsizetype first)
{
    const uint32_t calibGuard =
        settings.calibSize ? std::max(settings.calibSize, kCalibAreaBytes) : 0;
    for (qsizetype i = first; i < blocks.size(); ++i)
        if (touches(blocks.at(i), settings.calibBase, calibGuard))
            return JobPreparation::tr("The lod file has overwrite the calibration sector!");
    for (qsizetype i = first; i < blocks.size(); ++i)
        if (touches(blocks.at(i), settings.factBase, settings.factSize))
            return JobPreparation::tr("The lod file has overwrite the factorysetting sector!");
    return {};
}

// The programmer places a block by its offset from the flash base, cut to 24 bits: a
// block outside the flash or beyond those bits would wrap onto the start of the flash,
// and so would its verify entries, so that the device would pass.
QString placementFault(const DownloadSettings &settings, const QList<LodBlock> &blocks,
                       qsizetype first)
{
    for (qsizetype i = first; i < blocks.size(); ++i) {
        const LodBlock &block = blocks.at(i);
        if (block.address < settings.flashBase)
            return JobPreparation::tr("The block at %1 lies outside the flash!").arg(hexAddress(block.address));
        const uint64_t reach = blockEnd(block) - settings.flashBase;
        if (settings.flashSize && reach > settings.flashSize)
            return JobPreparation::tr("The block at %1 reaches past the end of the flash!")
                .arg(hexAddress(block.address));
        if (reach > kFlashOffsetSpan)
            return JobPreparation::tr("The block at %1 reaches past the 16 MiB the flash programmer can address!")
                .arg(hexAddress(block.address));
    }
    return {};
}

// Each block is erased as it is written, so a block that shares bytes with an earlier
// one wipes part of it and every device would fail at verify.
QString overlapFault(const QList<LodBlock> &blocks)
{
    QList<const LodBlock *> data;
    for (const LodBlock &block : blocks)
        if (!block.words.isEmpty())
            data.append(&block);
    std::stable_sort(data.begin(), data.end(), [](const LodBlock *a, const LodBlock *b) {
        return a->address < b->address;
    });
    const LodBlock *furthest = nullptr;
    for (const LodBlock *block : data) {
        if (furthest && block->address < blockEnd(*furthest))
            return JobPreparation::tr("The blocks at %1 and %2 overlap!")
                .arg(hexAddress(furthest->address), hexAddress(block->address));
        if (!furthest || blockEnd(*block) > blockEnd(*furthest))
            furthest = block;
    }
    return {};
}

// Why the blocks from `first` on cannot go into the devices as loaded, or an empty
// string. The earlier blocks passed these checks when they were loaded.
QString blockFault(const DownloadSettings &settings, const QList<LodBlock> &blocks,
                   qsizetype first, bool guarded)
{
    QString fault = guarded ? guardFault(settings, blocks, first) : QString();
    if (fault.isEmpty())
        fault = placementFault(settings, blocks, first);
    if (fault.isEmpty())
        fault = overlapFault(blocks);
    return fault;
}

} // namespace

QString lodFileRefusal(const QString &path)
{
    switch (LodTextReader::checkFile(path)) {
    case LodTextReader::FileCheck::NotRegular:
        return JobPreparation::tr("[%1] is not a regular file, please select the correct file!").arg(path);
    case LodTextReader::FileCheck::TooLarge:
        return JobPreparation::tr("[%1] is larger than any firmware image can be (%2 MiB), please select the correct file!")
            .arg(path)
            .arg(LodTextReader::kMaxFileBytes >> 20);
    case LodTextReader::FileCheck::Readable:
    case LodTextReader::FileCheck::Missing:
        break;
    }
    return {};
}

bool loadJobFiles(DownloadSettings &settings, Reporter &reporter, JobState &job,
                  const std::function<void()> &beforeMessage)
{
    const auto fail = [&](const QString &text, bool *flag) {
        if (beforeMessage)
            beforeMessage();
        reporter.report(MessageKind::Critical, JobPreparation::tr("Error"), text);
        if (flag)
            *flag = true;
        return true;
    };

    job.ramrunLoadFailed = job.firmwareLoadFailed = job.calibFileFailed = false;
    job.eraseLoadFailed = job.firmwareIsCalibFile = job.eraseImageLoaded = false;
    job.image.clear();
    job.firmwareFile = {};
    job.updateFile = {};

    // "Start all" refuses a checksum failure by itself; no flag.
    if (!settings.checksumOk)
        return fail(JobPreparation::tr("Checksum of the lod file failed!"), nullptr);

    const QString ramrunPath = settings.USE_USB ? settings.usbRamrunPath : settings.hostRamrunPath;
    if (!job.image.loadRamrun(ramrunPath))
        return fail(JobPreparation::tr("[%1] was not exist,please select the correct flash programmer file!")
                        .arg(ramrunPath),
                    &job.ramrunLoadFailed);

    const QString wrongCalibAddress =
        JobPreparation::tr("The address in cfp file must be equal to the calib address of current flash!");
    const QString &firmware = settings.DOWNLOAD_FILE;
    if (isCalibrationFilePath(firmware)) {
        job.firmwareIsCalibFile = true;
        if (!settings.CFP_AUDIO && !settings.CFP_RF && !settings.CFP_GPADC && !settings.CFP_ALL)
            return fail(JobPreparation::tr("You must select at least one content to update!"), &job.calibFileFailed);
        const int result = job.image.loadSplit(settings.calibSize, firmware, settings);
        if (result == LodImage::LoadWrongAddress)
            return fail(wrongCalibAddress, &job.calibFileFailed);
        if (result < 0)
            return fail(notExistText(firmware), &job.calibFileFailed);
        if (const QString fault = blockFault(settings, job.image.blocks(), 0, false);
            !fault.isEmpty())
            return fail(fault, &job.calibFileFailed);
        job.firmwareFile = jobFileFacts(firmware);
        return true;
    }

    bool anyEraseLoaded = false;
    const auto loadErase = [&](const QString &configuredPath) {
        const QString path = adaptErasePath(configuredPath, settings.flashBaseFlag);
        const int result = anyEraseLoaded ? job.image.append(path) : job.image.load(path);
        if (result < 0) {
            fail(notExistText(path), &job.eraseLoadFailed);
            return false;
        }
        anyEraseLoaded = true;
        return true;
    };
    if (settings.ERASE_ALL) {
        if (!loadErase(settings.eraseAllPath))
            return true;
        job.eraseImageLoaded = true;
    } else {
        if (settings.ERASE_FACT) {
            if (!loadErase(settings.eraseFactPath))
                return true;
            job.eraseImageLoaded = true;
        }
        if (settings.ERASE_USER && !loadErase(settings.eraseUserPath))
            return true;
    }
    if (const QString fault = placementFault(settings, job.image.blocks(), 0); !fault.isEmpty())
        return fail(fault, &job.eraseLoadFailed);

    const qsizetype firstFirmwareBlock = job.image.blocks().size();
    if ((anyEraseLoaded ? job.image.append(firmware) : job.image.load(firmware)) < 0)
        return fail(notExistText(firmware), &job.firmwareLoadFailed);
    if (const QString fault = blockFault(settings, job.image.blocks(), firstFirmwareBlock, true);
        !fault.isEmpty())
        return fail(fault, &job.firmwareLoadFailed);
    job.firmwareFile = jobFileFacts(firmware);

    if (!settings.ISUPDATE)
        return true;
    const QString &update = settings.UPDATE_FILE;
    const qsizetype firstUpdateBlock = job.image.blocks().size();
    if (isCalibrationFilePath(update)) {
        if (!settings.UPD_CFP_AUDIO && !settings.UPD_CFP_RF && !settings.UPD_CFP_GPADC
            && !settings.UPD_CFP_ALL)
            return true;
        const int result = job.image.loadSection(settings.calibBase, settings.calibSize, update);
        if (result == LodImage::LoadWrongAddress)
            return fail(wrongCalibAddress, &job.calibFileFailed);
        if (result < 0)
            return fail(notExistText(update), &job.calibFileFailed);
        if (const QString fault = blockFault(settings, job.image.blocks(), firstUpdateBlock, false);
            !fault.isEmpty())
            return fail(fault, &job.calibFileFailed);
        job.updateFile = jobFileFacts(update);
        return true;
    }
    if (job.image.append(update) < 0)
        return fail(notExistText(update), &job.firmwareLoadFailed);
    if (const QString fault = blockFault(settings, job.image.blocks(), firstUpdateBlock, true);
        !fault.isEmpty())
        return fail(fault, &job.firmwareLoadFailed);
    job.updateFile = jobFileFacts(update);
    return true;
}

QString startAllRefusal(const DownloadSettings &settings, const JobState &job)
{
    if (job.ramrunLoadFailed)
        return JobPreparation::tr("Load ramrun file failed!");
    if (job.firmwareLoadFailed)
        return JobPreparation::tr("Load Lod file failed!");
    if (!settings.checksumOk)
        return JobPreparation::tr("Checksum of the lod file failed!");
    if (job.calibFileFailed)
        return JobPreparation::tr("Load CFP file failed!");
    if (job.eraseLoadFailed)
        return JobPreparation::tr("Load erase file failed!");
    if (job.image.blockCount() == 0)
        return JobPreparation::tr("You had not loaded a lod file successfully!");
    return {};
}

QString singlePortRefusal(const DownloadSettings &settings, const JobState &)
{
    if (!settings.checksumOk)
        return JobPreparation::tr("Checksum of the lod file failed!");
    return {};
}
