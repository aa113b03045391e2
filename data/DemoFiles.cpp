// Writing the sample installation's images and the demo job files.
#include "data/DemoFiles.h"

#include "sim/SimCalibration.h"
#include "sim/SimLodWriter.h"
#include "sim/SimProgrammerImage.h"
#include "sim/SimRandom.h"

#include <QDir>
#include <QSet>

namespace {

constexpr uint32_t kBootBlockBytes = 0x2000;
constexpr uint32_t kMainBlockOffset = kSimSmallSectorCount * kSimSmallSectorSize;

bool finish(SimLodWriter &w, const QString &path, QString *error)
{
    if (w.close())
        return true;
    *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

bool writeProgrammer(const QString &path, uint8_t tag, SimLinkKind link, QString *error)
{
    SimLodWriter w;
    if (!w.open(path)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    for (const SimLodSection &s : simProgrammerImage(tag, link)) {
        w.address(s.address);
        for (uint32_t word : s.words)
            w.word(word);
    }
    return finish(w, path, error);
}

// The four erase images as a firmware header with this layout would have them generated:
// the full image names every sector start below the user data and every 4 KiB piece from
// the sector holding it; the others name the sectors of their areas.
bool writeEraseImages(const QString &dir, uint32_t base, uint32_t flashSize, bool withCalibAndFact,
                      QString *error)
{
    const QString mb = QString::number(flashSize / kMiB) + QStringLiteral("MB");
    const uint32_t user = base + simUserDataOffset(flashSize);
    const uint32_t userEnd = user + kSimUserDataSize;
    const uint32_t calib = base + kSimCalibOffset;
    const uint32_t fact = base + kSimFactOffset;
    SimLodWriter all, usr, cal, fac;
    const QString allPath = dir + QStringLiteral("/erase_all_") + mb + QStringLiteral(".lod");
    const QString usrPath = dir + QStringLiteral("/erase_usr_") + mb + QStringLiteral(".lod");
    const QString calPath = dir + QStringLiteral("/erase_calib.lod");
    const QString facPath = dir + QStringLiteral("/erase_fact.lod");
    if (!all.open(allPath) || !usr.open(usrPath)
        || (withCalibAndFact && (!cal.open(calPath) || !fac.open(facPath)))) {
        *error = QStringLiteral("cannot write erase images in %1").arg(dir);
        return false;
    }
    uint32_t factSize = fact - calib;
    uint32_t a = base;
    while (a < base + flashSize) {
        const uint32_t size = (a - base) < kMainBlockOffset ? kSimSmallSectorSize : kSimLargeSectorSize;
        const uint32_t end = a + size;
        if (user < end) {
            for (uint32_t step = a; step < end; step += kSimSmallSectorSize) {
                all.address(step);
                if (step >= user && step < userEnd)
                    usr.address(step);
            }
        } else {
            all.address(a);
        }
        if (withCalibAndFact) {
            if (a >= calib && a < fact)
                cal.address(a);
            if (a >= fact && a < fact + factSize) {
                fac.address(a);
                if (size <= kSimSmallSectorSize)
                    factSize = kSimSmallSectorSize;
            }
        }
        a = end;
    }
    bool ok = finish(all, allPath, error) && finish(usr, usrPath, error);
    if (withCalibAndFact)
        ok = ok && finish(cal, calPath, error) && finish(fac, facPath, error);
    return ok;
}

} // namespace

bool writeInstallationImages(const QString &dir, QString *error)
{
    const QString ramrun = dir + QStringLiteral("/ramrun");
    if (!QDir().mkpath(ramrun)) {
        *error = QStringLiteral("cannot create %1").arg(ramrun);
        return false;
    }
    for (SimLinkKind link : {SimLinkKind::Serial, SimLinkKind::Usb})
        for (uint8_t tag : {uint8_t(0), uint8_t(0x52), uint8_t(0x63)})
            if (!writeProgrammer(ramrun + QLatin1Char('/') + simProgrammerFileName(tag, link), tag, link, error))
                return false;

    for (const char *familyName : {"Q41", "Q63"}) {
        const SimChipFamily *family = findSimChipFamily(QLatin1String(familyName));
        const QString eraseDir = dir + QStringLiteral("/erase/") + QLatin1String(familyName);
        if (!QDir().mkpath(eraseDir)) {
            *error = QStringLiteral("cannot create %1").arg(eraseDir);
            return false;
        }
        QSet<uint32_t> sizes;
        for (const SimFlashType &t : kSimFlashTypes) {
            if (sizes.contains(t.sizeBytes))
                continue;
            if (!writeEraseImages(eraseDir, flashBaseOf(*family), t.sizeBytes, sizes.isEmpty(), error))
                return false;
            sizes.insert(t.sizeBytes);
        }
    }
    return true;
}

bool writeDemoFirmware(const DemoFirmware &job, const QString &path, QString *error)
{
    const uint32_t flashSize = job.flash->sizeBytes;
    const uint32_t userOffset = simUserDataOffset(flashSize);
    const uint32_t room = kBootBlockBytes + (userOffset - kMainBlockOffset);
    if (job.sizeBytes < 64 || job.sizeBytes % 4 || job.sizeBytes > room) {
        *error = QStringLiteral("a firmware for %1 holds 64 to %2 bytes, a multiple of 4")
                     .arg(QLatin1String(job.flash->name))
                     .arg(room);
        return false;
    }
    const uint32_t base = flashBaseOf(*job.family);
    SimLodWriter w;
    if (!w.open(path)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    auto hex = [](uint32_t v) { return QStringLiteral("0x%1").arg(v, 0, 16); };
    w.comment(QStringLiteral("$mode=") + QLatin1String(job.flash->name));
    w.comment(QStringLiteral("$sectormap=") + simSectorMap(flashSize));
    w.comment(QStringLiteral("$base=0x%1").arg(base, 8, 16, QLatin1Char('0')));
    w.comment(QStringLiteral("$CALIB_BASE=") + hex(kSimCalibOffset));
    w.comment(QStringLiteral("$FACT_SETTINGS_BASE=") + hex(kSimFactOffset));
    w.comment(QStringLiteral("$USER_DATA_BASE=") + hex(userOffset));
    w.comment(QStringLiteral("$USER_DATA_SIZE=") + hex(kSimUserDataSize));

    SimRandom rng(job.seed);
    const uint32_t bootBytes = std::min(job.sizeBytes, kBootBlockBytes);
    w.address(base);
    w.word(kSimBootMagic);
    for (uint32_t i = 4; i < bootBytes; i += 4)
        w.word(rng.word());
    if (job.sizeBytes > bootBytes) {
        w.address(base + kMainBlockOffset);
        for (uint32_t i = bootBytes; i < job.sizeBytes; i += 4)
            w.word(rng.word());
    }
    w.checksumLine();
    return finish(w, path, error);
}

bool writeDemoCalibration(const SimChipFamily &family, uint64_t seed, const QString &path, QString *error)
{
    SimLodWriter w;
    if (!w.open(path)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    const QByteArray area = simCalibrationArea(seed);
    w.address(flashBaseOf(family) + kSimCalibOffset);
    for (int off = 0; off + 4 <= area.size(); off += 4)
        w.word(uint8_t(area[off]) | uint8_t(area[off + 1]) << 8 | uint8_t(area[off + 2]) << 16
               | uint32_t(uint8_t(area[off + 3])) << 24);
    return finish(w, path, error);
}
