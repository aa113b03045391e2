// The flash layout from a firmware header or a flash list entry, and its erase images.
#include "image/FlashLayout.h"

#include "config/DeviceLists.h"
#include "image/LodTextReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <array>
#include <cstring>
#include <memory>

namespace {

// Addresses whose bits 24..27 read 8 lie in the high flash window.
constexpr uint32_t kFlashWindowMask = 0x0F000000;
constexpr uint32_t kSectorOffsetMask = 0x00FFFFFF;
constexpr uint64_t kEraseStep = 4096;
constexpr uint64_t kAddressSpace = uint64_t(1) << 32;
// A 4 GiB flash in 4 KiB sectors; a sector map naming more is not a flash.
constexpr uint64_t kMaxSectorCount = kAddressSpace / kEraseStep;

constexpr char kEraseDir[] = "tmperase";
constexpr char kEraseAllName[] = "erase_all.lod";
constexpr char kEraseCalibName[] = "erase_calib.lod";
constexpr char kEraseFactName[] = "erase_fact.lod";
constexpr char kEraseUserName[] = "erase_usr.lod";

// Translation context of this file's texts.
struct FlashLayout {
    Q_DECLARE_TR_FUNCTIONS(FlashLayout)
};

bool isHigh(uint32_t address)
{
    return (address & kFlashWindowMask) == kFlashBaseHigh;
}

void setFlashBase(DownloadSettings &settings, bool high)
{
    settings.flashBaseFlag = high;
    settings.flashBase = high ? kFlashBaseHigh : kFlashBaseLow;
}

// Hexadecimal text with an optional "0x" prefix and nothing else; false otherwise.
bool parseHex(QByteArrayView text, uint32_t &value)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = text.sliced(2);
    if (text.isEmpty() || text.size() > 8)
        return false;
    uint32_t result = 0;
    for (char c : text) {
        const int digit = LodTextReader::hexValue(c);
        if (digit < 0)
            return false;
        result = result << 4 | uint32_t(digit);
    }
    value = result;
    return true;
}

// Numbers of the flash list: unreadable text counts as 0.
uint32_t hexOrZero(const QString &text)
{
    uint32_t value = 0;
    return parseHex(text.trimmed().toLatin1(), value) ? value : 0;
}

// Decimal text of a sector map; unreadable text counts as 0.
uint64_t decimalOrZero(QByteArrayView text)
{
    bool ok = false;
    const uint32_t value = QByteArray(text.data(), text.size()).toUInt(&ok, 10);
    return ok ? value : 0;
}

struct SectorGroup {
    uint64_t count;
    uint64_t bytes;
};

// "(16x4k,63x64k)": groups of a sector count, x, a size in KiB and k. A group without
// x or k is refused, and so is a map that names more than a 4 GiB address space holds.
bool parseSectorMap(QByteArray map, uint32_t flashBase, QList<SectorGroup> &groups)
{
    map.replace('(', "").replace(')', "");
    uint64_t sectors = 0;
    uint64_t end = flashBase;
    for (const QByteArray &group : map.split(',')) {
        if (group.isEmpty())
            continue;
        const qsizetype x = group.indexOf('x');
        if (x < 0 || !group.endsWith('k'))
            return false;
        const uint64_t count = decimalOrZero(QByteArrayView(group).sliced(0, x));
        const uint64_t kib = decimalOrZero(QByteArrayView(group).sliced(x + 1, group.size() - x - 2));
        if (count > kMaxSectorCount)
            return false;
        sectors += count;
        end += count * kib * 1024;
        if (sectors > kMaxSectorCount || end > kAddressSpace)
            return false;
        groups.append({count, kib * 1024});
    }
    return true;
}

void appendAddressLine(QByteArray &out, uint64_t address)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    char line[10];
    line[0] = '@';
    for (int i = 0; i < 8; ++i)
        line[1 + i] = kDigits[(address >> (28 - 4 * i)) & 0xF];
    line[9] = '\n';
    out.append(line, sizeof line);
}

struct EraseLayout {
    uint64_t flashBase;
    uint64_t userBase;
    uint64_t userSize;
    uint64_t calibBase;
    uint64_t factBase;
    uint64_t calibSize;
    uint64_t factSize;
};

// Names the sectors of each area, in flash order. The full image names every sector
// below the user-data area and every 4 KiB piece from there on; a 4 KiB factory sector
// limits the calibration and factory areas to one sector each.
std::array<QByteArray, 4> eraseImageTexts(const QList<SectorGroup> &groups, EraseLayout &layout)
{
    QByteArray all, calib, fact, user;
    uint64_t a = layout.flashBase;
    for (const SectorGroup &group : groups) {
        for (uint64_t n = 0; n < group.count; ++n) {
            const uint64_t end = a + group.bytes;
            if (layout.userBase < end) {
                for (uint64_t step = a; step < end; step += kEraseStep) {
                    appendAddressLine(all, step);
                    if (step >= layout.userBase && step < layout.userBase + layout.userSize)
                        appendAddressLine(user, step);
                }
            } else {
                appendAddressLine(all, a);
            }
            if (layout.calibBase <= a && a < layout.factBase)
                appendAddressLine(calib, a);
            if (layout.factBase <= a && a < layout.factBase + layout.factSize) {
                appendAddressLine(fact, a);
                if (group.bytes <= kEraseStep)
                    layout.factSize = layout.calibSize = kEraseStep;
            }
            a = end;
        }
    }
    return {all, calib, fact, user};
}

bool writeFiles(const std::array<QString, 4> &paths, const std::array<QByteArray, 4> &texts)
{
    std::array<std::unique_ptr<QFile>, 4> files;
    for (size_t i = 0; i < files.size(); ++i) {
        files[i] = std::make_unique<QFile>(paths[i]);
        if (!files[i]->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
    }
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i]->write(texts[i]) != texts[i].size() || !files[i]->flush())
            return false;
    return true;
}

struct HeaderValues {
    QByteArray mode, sectorMap, base, calibBase, factBase, userBase, userSize;
};

// Header keys, looked for in this order; the first one found in a line is its key.
struct HeaderKey {
    const char *name;
    QByteArray HeaderValues::*value;
};
constexpr std::array<HeaderKey, 7> kHeaderKeys{{
    {"$mode", &HeaderValues::mode},
    {"$sectormap", &HeaderValues::sectorMap},
    {"$base", &HeaderValues::base},
    {"$CALIB_BASE", &HeaderValues::calibBase},
    {"$FACT_SETTINGS_BASE", &HeaderValues::factBase},
    {"$USER_DATA_BASE", &HeaderValues::userBase},
    {"$USER_DATA_SIZE", &HeaderValues::userSize},
}};
constexpr char kChecksumWord[] = "checksum";
constexpr char kChecksumPrefix[] = "#checksum=";
constexpr char kHighBaseText[] = "0x08000000";
constexpr char kLowBaseText[] = "0x02000000";

void readHeaderLine(QByteArrayView raw, HeaderValues &values, DownloadSettings &settings,
                    uint32_t sum)
{
    QByteArray line = raw.toByteArray();
    line.replace(' ', "").replace('\n', "");
    for (const HeaderKey &key : kHeaderKeys) {
        const qsizetype at = line.indexOf(key.name);
        if (at < 0)
            continue;
        values.*key.value = line.mid(at + qsizetype(std::strlen(key.name)) + 1);
        if (key.value == &HeaderValues::base)
            setFlashBase(settings, values.base == kHighBaseText);
        return;
    }
    if (!line.contains(kChecksumWord))
        return;
    uint32_t stated = 0;
    const qsizetype prefix = qsizetype(std::strlen(kChecksumPrefix));
    if (!raw.startsWith(kChecksumPrefix)
        || !LodTextReader::scanHex(raw.data() + prefix, raw.data() + raw.size(), stated)
        || stated != sum)
        settings.checksumOk = false;
}

} // namespace

void moveFlashLayoutTo(DownloadSettings &settings, uint32_t address)
{
    setFlashBase(settings, isHigh(address));
    settings.calibBase = (settings.calibBase & kSectorOffsetMask) | settings.flashBase;
    settings.factBase = (settings.factBase & kSectorOffsetMask) | settings.flashBase;
}

bool setFlashType(DownloadSettings &settings, const FlashList &flashList, Reporter &reporter,
                  const QString &name)
{
    const FlashDescriptor *found = findFlashDescriptor(flashList, name);
    if (!found) {
        reporter.report(MessageKind::Critical, FlashLayout::tr("Error"),
                        FlashLayout::tr("The flash you had selected was not existed in our flash list"));
        return false;
    }
    settings.factBase = (hexOrZero(found->FACTADDR) & kSectorOffsetMask) | settings.flashBase;
    settings.factSize = hexOrZero(found->FACTSIZE);
    settings.flashSize = 0;
    settings.calibBase = (hexOrZero(found->CALIBADDR) & kSectorOffsetMask) | settings.flashBase;
    settings.calibSize = hexOrZero(found->CALIBSIZE);
    const QString eraseDir = QStringLiteral("erase/Q41/");
    settings.eraseCalibPath = eraseDir + found->ERASECALIB;
    settings.eraseFactPath = eraseDir + found->ERASEFACT;
    settings.eraseUserPath = eraseDir + found->ERASEUSR;
    settings.eraseAllPath = eraseDir + found->ERASEALL;
    settings.hostRamrunPath = QStringLiteral("ramrun/") + found->HSTRAMRUN;
    settings.usbRamrunPath = QStringLiteral("ramrun/") + found->USBRAMRUN;
    return true;
}

bool readLodHeader(DownloadSettings &settings, const FlashList &flashList, Reporter &reporter,
                   const QString &appDir, const QString &path, LodHeaderDetails *details)
{
    settings.flashBaseFlag = false;
    settings.checksumOk = true;
    settings.flashSize = 0;

    LodTextReader reader(LodTextReader::kHeaderLineLength);
    if (!reader.open(path))
        return false;
    if (path.endsWith(QLatin1String(".cfp")))
        return false;

    HeaderValues values;
    uint32_t sum = 0;
    const char *text = nullptr;
    int length = 0;
    uint32_t value = 0;
    std::array<uint32_t, 1024> run;
    for (;;) {
        if (const size_t taken = reader.readWordLines(run.data(), run.size())) {
            for (size_t i = 0; i < taken; ++i)
                sum += run[i];
            continue;
        }
        if (!reader.nextLine(text, length))
            break;
        if (length == 0)
            continue;
        const char *end = text + length;
        if (text[0] == '@') {
            if (LodTextReader::scanHex(text + 1, end, value)) {
                setFlashBase(settings, isHigh(value));
                values.base = settings.flashBaseFlag ? kHighBaseText : kLowBaseText;
            }
        } else if (text[0] == '#') {
            // A line is a C string: it ends at a NUL byte.
            const auto *nul = static_cast<const char *>(std::memchr(text, '\0', size_t(length)));
            readHeaderLine(QByteArrayView(text, nul ? nul : end), values, settings, sum);
        } else if (LodTextReader::scanHex(text, end, value)) {
            sum += value;
        }
    }

    for (const HeaderKey &key : kHeaderKeys)
        if ((values.*key.value).isEmpty())
            return false;
    uint32_t base = 0, factOffset = 0, calibOffset = 0, userOffset = 0, userSize = 0;
    if (!parseHex(values.base, base) || !parseHex(values.factBase, factOffset)
        || !parseHex(values.calibBase, calibOffset) || !parseHex(values.userBase, userOffset)
        || !parseHex(values.userSize, userSize))
        return false;

    const uint32_t flashBase = settings.flashBase;
    const uint32_t userBase = userOffset + flashBase;
    const uint32_t factBase = factOffset + flashBase;
    const uint32_t calibBase = calibOffset + flashBase;
    // The calibration sector lies below the factory sector; the other way round there is
    // no calibration size to speak of.
    if (factBase < calibBase)
        return false;

    QList<SectorGroup> groups;
    if (!parseSectorMap(values.sectorMap, flashBase, groups))
        return false;

    EraseLayout layout{flashBase, userBase, userSize, calibBase, factBase,
                       uint64_t(factBase - calibBase), uint64_t(factBase - calibBase)};
    const std::array<QByteArray, 4> texts = eraseImageTexts(groups, layout);
    const QString eraseDir = appDir + QLatin1Char('/') + QLatin1String(kEraseDir);
    if (!QDir().mkpath(eraseDir))
        return false;
    const std::array<QString, 4> paths{
        eraseDir + QLatin1Char('/') + QLatin1String(kEraseAllName),
        eraseDir + QLatin1Char('/') + QLatin1String(kEraseCalibName),
        eraseDir + QLatin1Char('/') + QLatin1String(kEraseFactName),
        eraseDir + QLatin1Char('/') + QLatin1String(kEraseUserName),
    };
    if (!writeFiles(paths, texts))
        return false;

    const QString mode = QString::fromLatin1(values.mode);
    if (!setFlashType(settings, flashList, reporter, mode))
        return false;

    settings.FLASH_TYPE = mode;
    settings.factSize = uint32_t(layout.factSize);
    settings.factBase = factBase;
    settings.calibBase = calibBase;
    settings.calibSize = uint32_t(layout.calibSize);
    settings.flashSize = 0;
    for (const SectorGroup &group : groups)
        settings.flashSize += group.count * group.bytes;
    settings.eraseAllPath = paths[0];
    settings.eraseCalibPath = paths[1];
    settings.eraseFactPath = paths[2];
    settings.eraseUserPath = paths[3];
    if (details) {
        details->userDataBase = userBase;
        details->userDataSize = userSize;
    }
    return true;
}
