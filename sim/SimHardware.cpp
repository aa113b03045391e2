// Lookups in the hardware tables.
#include "sim/SimHardware.h"

const SimChipFamily *findSimChipFamily(const QString &name)
{
    for (const SimChipFamily &f : kSimChipFamilies)
        if (name == QLatin1String(f.name))
            return &f;
    return nullptr;
}

const SimChipFamily *findSimChipFamilyByTag(uint8_t programmerTag)
{
    for (const SimChipFamily &f : kSimChipFamilies)
        if (f.programmerTag == programmerTag)
            return &f;
    return nullptr;
}

const SimFlashType *findSimFlashType(const QString &name)
{
    for (const SimFlashType &t : kSimFlashTypes)
        if (name == QLatin1String(t.name))
            return &t;
    return nullptr;
}

QString simSectorMap(uint32_t flashSize)
{
    const uint32_t large = (flashSize - kSimSmallSectorCount * kSimSmallSectorSize) / kSimLargeSectorSize;
    return QStringLiteral("(%1x%2k,%3x%4k)")
        .arg(kSimSmallSectorCount)
        .arg(kSimSmallSectorSize / 1024)
        .arg(large)
        .arg(kSimLargeSectorSize / 1024);
}
