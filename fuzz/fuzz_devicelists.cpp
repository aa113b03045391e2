// The flash list and LCD list readers on the same arbitrary text.
#include "config/DeviceLists.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzScratch::write(QStringLiteral("cfg/flashlist.cfg"), data, size);
    FuzzScratch::write(QStringLiteral("cfg/lcdlist.cfg"), data, size);
    RecordingReporter reporter;
    FlashList flashes;
    if (readFlashList(flashes, reporter, FuzzScratch::appDir()) && !flashes.isEmpty())
        findFlashDescriptor(flashes, flashes.first().NAME);
    LcdList lcds;
    readLcdList(lcds, reporter, FuzzScratch::appDir());
    return 0;
}
