#include "app/StartupCheck.h"

#include "config/ConfigFile.h"
#include "config/DeviceLists.h"

StartupCheck::StartupCheck(const QString &appDir, Reporter &reporter)
    : m_appDir(appDir)
    , m_reporter(reporter)
    , m_pools(m_settings, reporter, appDir)
{
}

int StartupCheck::run(QTextStream &out)
{
    readSettings();
    readDeviceLists();
    prepareSerialNumberPools();

    printSettings(out);
    printDeviceLists(out);
    printSerialNumberPools(out);
    return 0;
}

void StartupCheck::readSettings()
{
    ConfigFile config(m_settings, m_reporter, m_appDir);
    m_settingsPath = config.configFilePath();
    m_settingsRead = config.readConfigFile();
}

void StartupCheck::readDeviceLists()
{
    m_flashListRead = readFlashList(m_flashList, m_reporter, m_appDir);
    m_lcdListRead = readLcdList(m_lcdList, m_reporter, m_appDir);
}

void StartupCheck::prepareSerialNumberPools()
{
    readHistoriesAndPreparePools(m_pools);
}

namespace {

QString readState(bool read)
{
    return read ? StartupCheck::tr("read") : StartupCheck::tr("not read");
}

} // namespace

void StartupCheck::printSettings(QTextStream &out) const
{
    const DownloadSettings &s = m_settings;
    out << tr("Application directory: %1").arg(m_appDir) << '\n'
        << tr("Settings file: %1 (%2)").arg(m_settingsPath, readState(m_settingsRead)) << '\n'
        << tr("Mode: %1").arg(s.USE_USB ? tr("USB") : tr("serial ports")) << '\n'
        << tr("Serial ports:") << '\n';
    for (int row = 0; row < kPortCount; ++row) {
        const PortEntry &port = s.PORT_LIST[size_t(row)];
        out << QStringLiteral("  %1  %2  %3  %4")
                   .arg(row + 1, 2)
                   .arg(port.com, -6)
                   .arg(port.baud, -7)
                   .arg(port.used ? tr("used") : tr("not used"))
            << '\n';
    }
    out << tr("Flash type: %1").arg(s.FLASH_TYPE) << '\n'
        << tr("Download file: %1").arg(s.DOWNLOAD_FILE) << '\n'
        << tr("Update file: %1 (%2)").arg(s.UPDATE_FILE, s.ISUPDATE ? tr("used") : tr("not used"))
        << '\n';
}

void StartupCheck::printDeviceLists(QTextStream &out) const
{
    out << tr("Flash list: %1/cfg/flashlist.cfg (%2), entries: %3")
               .arg(m_appDir, readState(m_flashListRead))
               .arg(m_flashList.size())
        << '\n'
        << tr("LCD list: %1/cfg/lcdlist.cfg (%2), entries: %3")
               .arg(m_appDir, readState(m_lcdListRead))
               .arg(m_lcdList.size())
        << '\n';
}

void StartupCheck::printSerialNumberPools(QTextStream &out) const
{
    for (const SerialNumberPool *pool : {&m_pools.mbsn, &m_pools.psn}) {
        if (pool->inUse())
            out << pool->summary() << '\n';
    }
}
