// Seeded calibration areas.
#include "sim/SimCalibration.h"

#include "sim/SimBytes.h"
#include "sim/SimCrc24.h"
#include "sim/SimHardware.h"
#include "sim/SimRandom.h"

namespace {

constexpr uint32_t kAudioPattern = 0xA0D10000;
constexpr uint32_t kGpadcPattern = 0x6ADC0000;

} // namespace

uint32_t simRfChecksum(const QByteArray &area)
{
    return simCrc24CalibForm(reinterpret_cast<const uint8_t *>(area.constData()), kSimRfCrcCoverage);
}

QByteArray simCalibrationArea(uint64_t seed)
{
    SimRandom rng(seed);
    QByteArray area(kSimCalibAreaSize, char(0));
    for (int off = 0; off < kSimRfDataSize; off += 4)
        putWord(area, off, rng.word());
    putWord(area, 0, (rng.word() & 1) ? kSimRfTag0 : kSimRfTag0Alt);
    putWord(area, 8, (rng.word() & 1) ? kSimRfTag2 : kSimRfTag2Alt);
    for (int off = kSimRfDataSize; off < kSimRfDataSize + kSimAudioDataSize; off += 4)
        putWord(area, off, kAudioPattern | (rng.word() & 0xFFFF));
    for (int off = kSimRfDataSize + kSimAudioDataSize; off < kSimCalibAreaSize; off += 4)
        putWord(area, off, kGpadcPattern | (rng.word() & 0xFFFF));
    putWord(area, kSimRfCrcOffset, simRfChecksum(area));
    return area;
}
