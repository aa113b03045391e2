// A LOD file through the header reader (with the installation's flash list), both image
// loaders and the flash programmer loader.
#include "config/DeviceLists.h"
#include "config/DownloadSettings.h"
#include "fuzz/FuzzScratch.h"
#include "image/FlashLayout.h"
#include "image/LodImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const FlashList flashList = [] {
        FlashList list;
        RecordingReporter reporter;
        readFlashList(list, reporter, QStringLiteral(TARSEL_SAMPLE_APP_DIR));
        return list;
    }();
    const QString path = FuzzScratch::write(QStringLiteral("job.lod"), data, size);
    RecordingReporter reporter;
    DownloadSettings settings;
    readLodHeader(settings, flashList, reporter, FuzzScratch::appDir(), path);

    LodImage image;
    if (image.load(path) == LodImage::LoadOk)
        image.computeChunkCrcs();
    LodImage split;
    split.loadSplit(4096, path, settings);
    LodImage programmer;
    programmer.loadRamrun(path);
    return 0;
}
