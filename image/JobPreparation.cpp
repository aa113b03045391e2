// Loading the job files into the shared image and the start checks on the result.
#include "image/JobPreparation.h"

#include "image/CalibMerge.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("JobPreparation", text);
}

QString notExistText(const QString &path)
{
    return tr("[%1] was not exist,please select the correct file!").arg(path);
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

// A block with words writes its byte range; a block without words erases the sector at
// its address.
bool touches(const LodBlock &block, uint32_t base, uint32_t size)
{
    if (size == 0)
        return false;
    const uint64_t start = block.address;
    const uint64_t areaEnd = uint64_t(base) + size;
    if (block.words.isEmpty())
        return start >= base && start < areaEnd;
    const uint64_t end = start + uint64_t(block.words.size()) * 4;
    return start < areaEnd && end > base;
}

} // namespace

bool loadJobFiles(DownloadSettings &settings, Reporter &reporter, JobState &job,
                  const std::function<void()> &beforeMessage)
{
    const auto fail = [&](const QString &text, bool *flag) {
        if (beforeMessage)
            beforeMessage();
        reporter.report(MessageKind::Critical, tr("Error"), text);
        if (flag)
            *flag = true;
        return true;
    };

    job.ramrunLoadFailed = job.firmwareLoadFailed = job.calibFileFailed = false;
    job.eraseLoadFailed = job.firmwareIsCalibFile = job.eraseImageLoaded = false;
    job.image.clear();

    // "Start all" refuses a checksum failure by itself; no flag.
    if (!settings.checksumOk)
        return fail(tr("Checksum of the lod file failed!"), nullptr);

    const QString ramrunPath = settings.USE_USB ? settings.usbRamrunPath : settings.hostRamrunPath;
    if (!job.image.loadRamrun(ramrunPath))
        return fail(tr("[%1] was not exist,please select the correct flash programmer file!")
                        .arg(ramrunPath),
                    &job.ramrunLoadFailed);

    const QString &firmware = settings.DOWNLOAD_FILE;
    if (isCalibrationFilePath(firmware)) {
        job.firmwareIsCalibFile = true;
        if (!settings.CFP_AUDIO && !settings.CFP_RF && !settings.CFP_GPADC && !settings.CFP_ALL)
            return fail(tr("You must select at least one content to update!"), &job.calibFileFailed);
        if (job.image.loadSplit(settings.calibBase, settings.calibSize, firmware, settings) < 0)
            return fail(notExistText(firmware), &job.calibFileFailed);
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

    const qsizetype firstFirmwareBlock = job.image.blocks().size();
    if ((anyEraseLoaded ? job.image.append(firmware) : job.image.load(firmware)) < 0)
        return fail(notExistText(firmware), &job.firmwareLoadFailed);
    // The erase images name these sectors on purpose; the firmware never may, or every
    // device would lose its own calibration and factory data. The calibration data reach
    // past a 4 KiB calibration sector, so all of them are guarded.
    const uint32_t calibGuard =
        settings.calibSize ? std::max(settings.calibSize, kCalibAreaBytes) : 0;
    const QList<LodBlock> &blocks = job.image.blocks();
    for (qsizetype i = firstFirmwareBlock; i < blocks.size(); ++i)
        if (touches(blocks.at(i), settings.calibBase, calibGuard))
            return fail(tr("The lod file has overwrite the calibration sector!"),
                        &job.firmwareLoadFailed);
    for (qsizetype i = firstFirmwareBlock; i < blocks.size(); ++i)
        if (touches(blocks.at(i), settings.factBase, settings.factSize))
            return fail(tr("The lod file has overwrite the factorysetting sector!"),
                        &job.firmwareLoadFailed);

    if (!settings.ISUPDATE)
        return true;
    const QString &update = settings.UPDATE_FILE;
    if (isCalibrationFilePath(update)) {
        if (!settings.UPD_CFP_AUDIO && !settings.UPD_CFP_RF && !settings.UPD_CFP_GPADC
            && !settings.UPD_CFP_ALL)
            return true;
        const int result = job.image.loadSection(settings.calibBase, settings.calibSize, update);
        if (result == LodImage::LoadWrongAddress)
            return fail(tr("The address in cfp file must be equal to the calib address of current flash!"),
                        &job.calibFileFailed);
        if (result < 0)
            return fail(notExistText(update), &job.calibFileFailed);
        return true;
    }
    if (job.image.append(update) < 0)
        return fail(notExistText(update), &job.firmwareLoadFailed);
    return true;
}

QString startAllRefusal(const DownloadSettings &settings, const JobState &job)
{
    if (job.ramrunLoadFailed)
        return tr("Load ramrun file failed!");
    if (job.firmwareLoadFailed)
        return tr("Load Lod file failed!");
    if (!settings.checksumOk)
        return tr("Checksum of the lod file failed!");
    if (job.calibFileFailed)
        return tr("Load CFP file failed!");
    if (job.eraseLoadFailed)
        return tr("Load erase file failed!");
    if (job.image.blockCount() == 0)
        return tr("You had not loaded a lod file successfully!");
    return {};
}

QString singlePortRefusal(const DownloadSettings &settings, const JobState &)
{
    if (!settings.checksumOk)
        return tr("Checksum of the lod file failed!");
    return {};
}
