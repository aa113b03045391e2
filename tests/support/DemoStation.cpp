// Builds the demo station installation shared by the end-to-end tests and the benchmark.
#include "tests/support/DemoStation.h"

#include "config/ConfigFile.h"
#include "config/DownloadSettings.h"
#include "config/Reporter.h"
#include "data/DemoFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(source, target))
            return false;
    }
    return true;
}

} // namespace

bool prepareDemoStation(const QString &sampleDir, const QString &dir, const char *flashType,
                        uint32_t firmwareBytes, int ports, QString *error)
{
    const QString sample = QDir(sampleDir).absolutePath();
    if (!QFileInfo::exists(sample + QStringLiteral("/cfg/flashlist.cfg")) || !copyTree(sample, dir)) {
        *error = QStringLiteral("no sample installation at %1").arg(sample);
        return false;
    }
    DemoFirmware firmware;
    firmware.flash = findSimFlashType(QString::fromLatin1(flashType));
    firmware.family = findSimChipFamily(QStringLiteral("Q41"));
    firmware.sizeBytes = firmwareBytes;
    if (!writeDemoFirmware(firmware, dir + QStringLiteral("/job.lod"), error))
        return false;

    DownloadSettings settings;
    RecordingReporter quiet;
    ConfigFile file(settings, quiet, dir);
    file.readConfigFile();
    settings.DOWNLOAD_FILE = QStringLiteral("job.lod");
    settings.FLASH_TYPE = QString::fromLatin1(flashType);
    for (int row = 0; row < kPortCount; ++row) {
        settings.PORT_LIST[row].used = row < ports;
        settings.PORT_LIST[row].com = QStringLiteral("COM%1").arg(row + 1);
        settings.PORT_LIST[row].baud = QStringLiteral("921600");
    }
    settings.USEMBSN = true;
    settings.MBSNSOURCE_SOURCE_TYPE = 3;
    settings.MBSNSOURCE_INIT_NUM = QStringLiteral("MB00001000");
    settings.MBSNSOURCE_MASK_NUM = QStringLiteral("------****");
    settings.MBSNSOURCE_MAX_NUM = 1000;
    settings.BSNLEN = 10;
    settings.USEPSN = true;
    settings.PSNSOURCE_SOURCE_TYPE = 3;
    settings.PSNSOURCE_INIT_NUM = QStringLiteral("PS00005000");
    settings.PSNSOURCE_MASK_NUM = QStringLiteral("------****");
    settings.PSNSOURCE_MAX_NUM = 1000;
    settings.PSNLEN = 10;
    if (!file.saveConfigFile()) {
        *error = QStringLiteral("cannot write the settings");
        return false;
    }
    return true;
}
