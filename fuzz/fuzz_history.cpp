// The serial-number history reader with its reservation journal: the input up to its
// first NUL byte is cfg/mbsn_history.data, the rest cfg/mbsn_reserved.data.
#include "config/DownloadSettings.h"
#include "config/Reporter.h"
#include "config/SerialNumberPool.h"
#include "fuzz/FuzzScratch.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t split = size_t(std::find(data, data + size, uint8_t(0)) - data);
    FuzzScratch::write(QStringLiteral("cfg/mbsn_history.data"), data, split);
    const size_t rest = split < size ? split + 1 : size;
    FuzzScratch::write(QStringLiteral("cfg/mbsn_reserved.data"), data + rest, size - rest);
    DownloadSettings settings;
    RecordingReporter reporter;
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, FuzzScratch::appDir());
    pool.readHistory();
    for (const QString &sn : pool.history())
        pool.inHistory(sn);
    return 0;
}
