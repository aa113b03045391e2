// Chip family table and the rules derived from it.
#include "target/ChipFamily.h"

#include <array>

namespace {

constexpr std::array<ChipFamily, 4> kFamilies{{
    {"Q41", 0x8841, RequiredImageBase::Low, nullptr, 0x02},
    {"Q52", 0x8852, RequiredImageBase::Low, "_Q52_", 0x02},
    {"Q63", 0x8863, RequiredImageBase::High, "_Q63_", 0x08},
    {"Q74", 0x8874, RequiredImageBase::Low, "_Q52_", 0x02},
}};

constexpr uint16_t kModelNumberMark = 0x8000;
const QString kGenericProgrammerTag = QStringLiteral("_fennel_");

} // namespace

uint16_t chipModelNumber(uint32_t chipId)
{
    return static_cast<uint16_t>((chipId >> 16) | kModelNumberMark);
}

const ChipFamily *findChipFamily(uint16_t modelNumber)
{
    for (const ChipFamily &family : kFamilies) {
        if (family.modelNumber == modelNumber)
            return &family;
    }
    return nullptr;
}

bool imageBaseMatches(const ChipFamily &family, bool highBase)
{
    switch (family.requiredBase) {
    case RequiredImageBase::Low:
        return !highBase;
    case RequiredImageBase::High:
        return highBase;
    case RequiredImageBase::Any:
        break;
    }
    return true;
}

QString familyProgrammerPath(const ChipFamily &family, const QString &configuredPath)
{
    if (!family.programmerTag)
        return {};
    QString path = configuredPath;
    return path.replace(kGenericProgrammerTag, QLatin1String(family.programmerTag));
}
