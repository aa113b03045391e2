// Reads of the calibration area and the RF calibration check.
#include "target/TargetData.h"

#include "image/Crc24.h"
#include "image/LodImage.h"
#include "link/EventPump.h"
#include "target/TargetAccess.h"
#include "target/TargetProcedures.h"

#include <QByteArray>
#include <QtEndian>
#include <algorithm>

namespace TargetData {

namespace {

constexpr int kWordsPerRequest = 100;
constexpr int kAreaReplyTimeoutMs = 1000;
constexpr uint32_t kErasedWord = 0xFFFFFFFF;

constexpr uint32_t kRfTag = 0xCA1B0204;
constexpr uint32_t kRfTagOlder = 0xCA1B0203;
constexpr uint32_t kRfSecondTag = 0xCA11E703;
constexpr uint32_t kRfSecondTagOlder = 0xCA11E702;

} // namespace

bool isPlausible(const QList<uint32_t> &words)
{
    if (words.isEmpty())
        return true;
    const uint32_t first = words.first();
    if (first == kErasedWord)
        return true;
    return std::any_of(words.cbegin(), words.cend(), [first](uint32_t w) { return w != first; });
}

bool readArea(TargetAccess &access, uint32_t address, int count, QList<uint32_t> &words,
              bool pumpBetweenPieces, bool checkPlausible)
{
    words.clear();
    words.reserve(count);
    while (words.size() < count) {
        const int piece = std::min(kWordsPerRequest, count - static_cast<int>(words.size()));
        QList<uint32_t> values;
        if (!access.readWords(address + 4 * static_cast<uint32_t>(words.size()), piece,
                              kAreaReplyTimeoutMs, values)
            || values.isEmpty())
            return false;
        words += values.mid(0, piece);
        if (pumpBetweenPieces)
            pumpEvents(2);
    }
    return !checkPlausible || isPlausible(words);
}

int checkRfCalibration(TargetAccess &access, uint32_t calibBase, int rfDataSize)
{
    QList<uint32_t> rf;
    if (!readArea(access, calibBase, rfDataSize / 4, rf, false, false))
        return RfReadFailed;
    if (rf.size() < 3 || (rf[0] != kRfTag && rf[0] != kRfTagOlder))
        return RfTagMissing;
    if (rf[2] != kRfSecondTag && rf[2] != kRfSecondTagOlder)
        return RfSecondTagMissing;
    uint32_t stored = 0;
    if (!access.readWord(calibBase + LodImage::kRfCrcOffset, TargetProcedures::kReplyTimeoutMs, stored))
        return RfChecksumReadFailed;
    QByteArray bytes(static_cast<qsizetype>(rf.size()) * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < rf.size(); ++i)
        qToLittleEndian(rf[i], bytes.data() + 4 * i);
    const qsizetype span = std::min<qsizetype>(LodImage::kRfCrcCoveredBytes, bytes.size());
    const uint32_t computed =
        crc24CalibForm(reinterpret_cast<const uint8_t *>(bytes.constData()),
                       static_cast<size_t>(span));
    return computed == stored ? RfCalibrationIntact : RfChecksumMismatch;
}

} // namespace TargetData
