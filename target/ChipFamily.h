// The chip families the tool knows: which firmware image base each one needs, which
// flash programmer it runs and which flash window its calibration and factory data sit
// in. One table, so a new family is one row and never a scattered condition.
#pragma once

#include <QString>
#include <cstdint>

enum class RequiredImageBase {
    Any,     // no requirement
    Low,     // image based at 0x02000000
    High,    // image based at 0x08000000
};

struct ChipFamily {
    const char *name;
    uint16_t modelNumber;
    RequiredImageBase requiredBase;
    // Replaces "_fennel_" in the configured programmer path; null keeps the job's programmer.
    const char *programmerTag;
    // New top byte of the calibration and factory bases; 0 leaves them unchanged.
    uint8_t flashWindow;
};

// Model number of a chip identity word: its upper half with bit 15 forced.
uint16_t chipModelNumber(uint32_t chipId);

// The family row of a model number, or null for a model the table does not list.
const ChipFamily *findChipFamily(uint16_t modelNumber);

// Whether a firmware image whose flash base flag is `highBase` (based at 0x08000000)
// suits the family.
bool imageBaseMatches(const ChipFamily &family, bool highBase);

// Path of the family's own programmer derived from the configured one, or an empty text
// when the family runs the job's programmer.
QString familyProgrammerPath(const ChipFamily &family, const QString &configuredPath);
