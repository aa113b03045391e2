// The start-up reading without a window (--check) and its printed summary.
#include "app/StartupCheck.h"

#include "config/ConfigFile.h"
#include "config/DeviceLists.h"
#include "config/SerialLedger.h"
#include "link/PortName.h"
#include "link/UsbBus.h"

#include <QFileInfo>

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
    readFirmwareHeader();
    prepareSerialNumberPools();
    prepareJob();

    printSettings(out);
    printDeviceLists(out);
    printSerialNumberPools(out);
    printJob(out);
    const bool portsReachable = checkPorts(out);
    QString refusal = startAllRefusal(m_settings, m_job);
    if (refusal.isEmpty())
        refusal = m_pools.ledgerRefusal();
    if (!refusal.isEmpty()) {
        out << tr("Start all would refuse: %1").arg(refusal) << '\n';
        return 2;
    }
    return portsReachable ? 0 : 1;
}

bool StartupCheck::checkPorts(QTextStream &out)
{
    if (m_settings.USE_USB) {
        UsbBus &bus = UsbBus::instance();
        const qsizetype devices = bus.devices().size();
        const QString error = bus.readError();
        if (!error.isEmpty()) {
            m_reporter.report(MessageKind::Warning, tr("Warning"),
                              tr("The USB bus cannot be read: %1").arg(error));
            return false;
        }
        out << tr("USB bus: %1 devices").arg(devices) << '\n';
        return true;
    }
    // Looked at, not opened: opening a port can reset the board behind it, and a running
    // station holds its ports.
    bool reachable = true;
    for (const PortEntry &port : m_settings.PORT_LIST) {
        if (!port.used)
            continue;
        const QString device = resolveComPort(m_appDir, port.com);
        const QFileInfo info(device);
        QString problem;
        if (device.isEmpty() || !info.exists())
            problem = tr("Serial port %1 (%2) does not exist on this PC.").arg(port.com, device);
        else if (!info.isReadable() || !info.isWritable())
            problem = tr("Serial port %1 (%2) cannot be opened: no read and write access.")
                          .arg(port.com, device);
        if (problem.isEmpty())
            continue;
        m_reporter.report(MessageKind::Warning, tr("Warning"), problem);
        reachable = false;
    }
    return reachable;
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

void StartupCheck::readFirmwareHeader()
{
    m_headerRead = readLodHeader(m_settings, m_flashList, m_reporter, m_appDir,
                                 m_settings.DOWNLOAD_FILE, &m_header);
    if (m_headerRead)
        return;
    m_reporter.report(MessageKind::Warning, tr("Warning"),
                      tr("Failed to get flash info from lod file, we will use the parameters in configure!"));
    setFlashType(m_settings, m_flashList, m_reporter, m_settings.FLASH_TYPE);
}

void StartupCheck::prepareJob()
{
    loadJobFiles(m_settings, m_reporter, m_job);
}

void StartupCheck::prepareSerialNumberPools()
{
    // A check may run beside the station itself: it only looks.
    m_pools.setReadOnly(true);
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
    PostgresLedger *ledger = m_pools.ledger();
    if (!ledger) {
        out << tr("Serial-number ledger: the history files of this station") << '\n';
    } else {
        out << tr("Serial-number ledger: %1, station %2 (%3)")
                   .arg(PostgresLedger::shownAddress(m_settings.SNLEDGER_URI), ledger->station(),
                        m_pools.ledgerRefusal().isEmpty() ? tr("reachable") : tr("not reachable"))
            << '\n';
        if (m_pools.ledgerRefusal().isEmpty()) {
            if (const std::optional<PostgresLedger::ServerLimits> limits = ledger->serverLimits())
                out << tr("  server limits: statement %1, lock wait %2, idle transaction %3")
                           .arg(limits->statement, limits->lock, limits->idleTransaction)
                    << '\n';
            for (SerialKind kind : {SerialKind::Mbsn, SerialKind::Psn}) {
                const QHash<QString, int> held = ledger->counts(kind);
                out << tr("  %1: %2 used, %3 reserved")
                           .arg(kind == SerialKind::Mbsn ? QStringLiteral("MBSN") : QStringLiteral("PSN"))
                           .arg(held.value(QStringLiteral("used")))
                           .arg(held.value(QStringLiteral("reserved")))
                    << '\n';
            }
        }
    }
    for (const SerialNumberPool *pool : {&m_pools.mbsn, &m_pools.psn}) {
        if (pool->inUse())
            out << pool->summary() << '\n';
    }
}

void StartupCheck::printJob(QTextStream &out) const
{
    const DownloadSettings &s = m_settings;
    const auto hex = [](uint32_t value) { return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0')); };
    const auto flag = [](bool set) { return set ? tr("yes") : tr("no"); };
    out << tr("Flash layout (%1): flash base %2, calibration %3 size %4, factory %5 size %6")
               .arg(m_headerRead ? tr("from the lod header") : tr("from the flash list"), hex(s.flashBase),
                    hex(s.calibBase), hex(s.calibSize), hex(s.factBase), hex(s.factSize))
        << '\n'
        << (QFileInfo::exists(s.DOWNLOAD_FILE)
                ? tr("Checksum of the lod file: %1").arg(s.checksumOk ? tr("ok") : tr("failed"))
                : tr("Firmware file: %1 is missing").arg(s.DOWNLOAD_FILE))
        << '\n'
        << tr("Flash programmer: %1").arg(s.USE_USB ? s.usbRamrunPath : s.hostRamrunPath) << '\n'
        << tr("Job: ramrun load failed %1, firmware load failed %2, calibration file failed %3, "
              "erase load failed %4, firmware is calibration file %5, erase image loaded %6")
               .arg(flag(m_job.ramrunLoadFailed), flag(m_job.firmwareLoadFailed),
                    flag(m_job.calibFileFailed), flag(m_job.eraseLoadFailed),
                    flag(m_job.firmwareIsCalibFile), flag(m_job.eraseImageLoaded))
        << '\n'
        << tr("Job image: %1 blocks, %2 words, %3 flash programmer sections")
               .arg(m_job.image.blockCount())
               .arg(m_job.image.wordTotal())
               .arg(m_job.image.ramrunCount())
        << '\n';
}
