// Building and recognising flash programmer images.
#include "sim/SimProgrammerImage.h"

namespace {

constexpr uint32_t kFennelTag = 0x41;  // the untagged image is the Q41 build
constexpr int kHeaderWords = 7;

int codeWords(SimLinkKind link) { return link == SimLinkKind::Serial ? 2500 : 2700; }
// A multiple of 1024 words on purpose: loading it ends with an empty block write.
constexpr int kDataWords = 1024;

void fillBody(QList<uint32_t> &words, int from, int to, uint32_t seed)
{
    uint32_t x = seed;
    for (int i = from; i < to; ++i) {
        x = x * 1664525u + 1013904223u;
        words[i] = x;
    }
}

void seal(QList<uint32_t> &words)
{
    uint32_t sum = 0;
    for (int i = 0; i < words.size() - 1; ++i)
        sum += words[i];
    words.last() = 0u - sum;
}

uint32_t sectionSum(const std::function<uint32_t(uint32_t)> &readWord, uint32_t address, uint32_t count)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum += readWord(address + 4 * i);
    return sum;
}

} // namespace

QList<SimLodSection> simProgrammerImage(uint8_t familyTag, SimLinkKind link)
{
    const uint32_t tag = familyTag ? familyTag : kFennelTag;
    SimLodSection code{kSimProgrammerCodeAddress, QList<uint32_t>(codeWords(link))};
    code.words[0] = kSimProgrammerMagic;
    code.words[1] = kSimProgrammerVersion;
    code.words[2] = tag;
    code.words[3] = uint32_t(link);
    code.words[4] = uint32_t(code.words.size());
    code.words[5] = kSimProgrammerDataAddress;
    code.words[6] = kDataWords;
    fillBody(code.words, kHeaderWords, code.words.size() - 1, tag << 8 | uint32_t(link));
    seal(code.words);

    SimLodSection data{kSimProgrammerDataAddress, QList<uint32_t>(kDataWords)};
    data.words[0] = kSimProgrammerDataMagic;
    fillBody(data.words, 1, data.words.size() - 1, ~(tag << 8 | uint32_t(link)));
    seal(data.words);
    return {code, data};
}

QString simProgrammerFileName(uint8_t familyTag, SimLinkKind link)
{
    const QString tag = familyTag ? QStringLiteral("_Q%1_").arg(familyTag, 0, 16) : QStringLiteral("_fennel_");
    return (link == SimLinkKind::Serial ? QStringLiteral("host") : QStringLiteral("usb")) + tag
        + QStringLiteral("ramrun.lod");
}

QString simCheckProgrammer(const std::function<uint32_t(uint32_t)> &readWord, uint8_t familyTag,
                           SimLinkKind link)
{
    const uint32_t base = kSimProgrammerCodeAddress;
    if (readWord(base) != kSimProgrammerMagic)
        return QStringLiteral("no programmer at 0x%1").arg(base, 8, 16, QLatin1Char('0'));
    if (readWord(base + 4) != kSimProgrammerVersion)
        return QStringLiteral("unknown programmer format");
    if (readWord(base + 8) != familyTag)
        return QStringLiteral("programmer built for Q%1, chip takes Q%2")
            .arg(readWord(base + 8), 0, 16)
            .arg(familyTag, 0, 16);
    if (readWord(base + 12) != uint32_t(link))
        return QStringLiteral("programmer built for another link");
    const uint32_t count = readWord(base + 16);
    if (count < kHeaderWords || count > 0x4000 || sectionSum(readWord, base, count) != 0)
        return QStringLiteral("programmer code incomplete");
    const uint32_t dataAddress = readWord(base + 20);
    const uint32_t dataCount = readWord(base + 24);
    if (dataCount > 0x4000 || readWord(dataAddress) != kSimProgrammerDataMagic
        || sectionSum(readWord, dataAddress, dataCount) != 0)
        return QStringLiteral("programmer data incomplete");
    return {};
}
