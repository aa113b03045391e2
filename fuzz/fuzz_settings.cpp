// The settings file reader on an arbitrary cfg/download_usb.cfg.
#include "config/ConfigFile.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzScratch::write(QStringLiteral("cfg/download_usb.cfg"), data, size);
    DownloadSettings settings;
    RecordingReporter reporter;
    ConfigFile(settings, reporter, FuzzScratch::appDir()).readConfigFile();
    return 0;
}
