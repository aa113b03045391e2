// LOD image loaders and the operations on a thread's working copy.
#include "image/LodImage.h"

#include "image/Crc24.h"
#include "image/FlashLayout.h"
#include "image/LodTextReader.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <vector>

// Rules of the calibration loaders: blocks of at most maxWords words (a block always
// holds at least one word before it is split), a check that every address line names
// the calibration base, and an optional layout that follows the flash base of each
// address line; with a layout, the base checked is the layout's as that line moved it.
struct LodImage::SplitRule {
    qsizetype maxWords;
    uint32_t calibBase;
    DownloadSettings *layout;
};

namespace {

// Words taken from the reader at a time.
constexpr size_t kWordRun = 1024;

// Capacity left over from growing a word list is given back when it exceeds an eighth,
// so that a loaded image holds about four bytes per word.
template<typename List>
void trimCapacity(List &words)
{
    if (words.capacity() - words.size() > words.size() / 8 + 16)
        words.squeeze();
}

} // namespace

int LodImage::readBlocks(const QString &path, const SplitRule *rule)
{
    LodTextReader reader(LodTextReader::kLoaderLineLength);
    if (!reader.open(path))
        return LoadCannotOpen;

    // Words gather in a reused buffer; each block gets a list of exactly its size.
    std::vector<uint32_t> words;
    uint32_t address = 0;
    bool started = false;
    const auto finishBlock = [this, &words, &address](uint32_t nextAddress) {
        LodBlock block;
        block.valid = 1;
        block.address = address;
        block.words = QList<uint32_t>(words.begin(), words.end());
        block.wordCount = int(block.words.size());
        m_blocks.append(std::move(block));
        words.clear();
        address = nextAddress;
    };

    const qsizetype maxWords = rule ? rule->maxWords : -1;
    const char *text = nullptr;
    int length = 0;
    uint32_t value = 0;
    std::array<uint32_t, kWordRun> run;
    for (;;) {
        const size_t held = words.size();
        // Room before the block must be split; a block holds one word at least.
        const size_t room = maxWords < 0 ? run.size()
            : held == 0 ? size_t(std::max<qsizetype>(maxWords, 1))
            : held < size_t(maxWords) ? size_t(maxWords) - held : 0;
        if (room) {
            const size_t taken = reader.readWordLines(run.data(), std::min(room, run.size()));
            if (taken) {
                words.insert(words.end(), run.begin(), run.begin() + qsizetype(taken));
                started = true;
                continue;
            }
        }
        if (!reader.nextLine(text, length))
            break;
        if (length == 0)
            continue;
        const char first = text[0];
        if (LodTextReader::isHexDigit(first)) {
            LodTextReader::scanHex(text, text + length, value);
            const qsizetype held = qsizetype(words.size());
            if (maxWords >= 0 && held > 0 && held >= maxWords)
                finishBlock(address + uint32_t(held) * 4);
            words.push_back(value);
            started = true;
        } else if (first == '@') {
            if (!LodTextReader::scanHex(text + 1, text + length, value))
                continue;
            if (started)
                finishBlock(value);
            else
                address = value;
            started = true;
            if (!rule)
                continue;
            if (rule->layout)
                moveFlashLayoutTo(*rule->layout, value);
            if (value != (rule->layout ? rule->layout->calibBase : rule->calibBase)) {
                m_blockCount = int(m_blocks.size());
                return LoadWrongAddress;
            }
        }
    }
    if (started)
        finishBlock(0);
    m_blockCount = int(m_blocks.size());
    m_loaded = true;
    return LoadOk;
}

int LodImage::load(const QString &path)
{
    const int result = readBlocks(path, nullptr);
    if (result != LoadCannotOpen)
        m_blocksPresent = true;
    return result;
}

int LodImage::loadSplit(uint32_t maxBlockBytes, const QString &path, DownloadSettings &layout)
{
    const SplitRule rule{qsizetype(maxBlockBytes / 4), 0, &layout};
    const int result = readBlocks(path, &rule);
    if (result != LoadCannotOpen)
        m_blocksPresent = true;
    return result;
}

int LodImage::append(const QString &path)
{
    if (!m_loaded)
        return LoadCannotOpen;
    return readBlocks(path, nullptr);
}

int LodImage::loadSection(uint32_t calibBase, uint32_t maxBlockBytes, const QString &path)
{
    if (!m_loaded)
        return LoadNotLoaded;
    const SplitRule rule{qsizetype(maxBlockBytes / 4), calibBase, nullptr};
    return readBlocks(path, &rule);
}

bool LodImage::loadRamrun(const QString &path)
{
    LodTextReader reader(LodTextReader::kLoaderLineLength);
    if (!reader.open(path))
        return false;
    m_ramrun.clear();

    // Only an address line starts a section; words before the first one have no
    // address and are dropped.
    RamrunSection current;
    bool started = false;
    const auto finishSection = [this, &current]() {
        current.wordCount = int(current.words.size());
        trimCapacity(current.words);
        m_ramrun.append(std::move(current));
        current = RamrunSection{};
    };

    const char *text = nullptr;
    int length = 0;
    uint32_t value = 0;
    while (reader.nextLine(text, length)) {
        if (length == 0)
            continue;
        if (LodTextReader::isHexDigit(text[0])) {
            LodTextReader::scanHex(text, text + length, value);
            current.words.append(value);
        } else if (text[0] == '@' && LodTextReader::scanHex(text + 1, text + length, value)) {
            if (started)
                finishSection();
            current = RamrunSection{};
            current.valid = 1;
            current.address = value;
            started = true;
        }
    }
    if (started)
        finishSection();
    m_ramrunLoaded = m_ramrunValid = true;
    m_ramrunCount = int(m_ramrun.size());
    return true;
}

void LodImage::clear()
{
    m_ramrun.clear();
    m_blocks.clear();
    m_cursor = m_blockCount = m_ramrunCount = 0;
    m_ramrunLoaded = m_blocksPresent = m_ramrunValid = m_loaded = false;
}

void LodImage::copyFrom(const LodImage &other)
{
    // Assigning the lists shares them; words are copied only when a block is changed.
    m_ramrun = other.m_ramrun;
    m_ramrunCount = other.m_ramrunCount;
    m_ramrunLoaded = m_ramrunValid = true;
    m_blocks = other.m_blocks;
    m_blockCount = other.m_blockCount;
    m_cursor = 0;
    m_blocksPresent = m_loaded = true;
}

const LodBlock *LodImage::nextBlock()
{
    if (!m_loaded || m_cursor < 0 || m_cursor >= m_blocks.size())
        return nullptr;
    return &m_blocks.at(m_cursor++);
}

const RamrunSection *LodImage::ramrunAt(int index) const
{
    if (!m_ramrunLoaded || !m_ramrunValid || index < 0 || index >= m_ramrunCount
        || index >= m_ramrun.size())
        return nullptr;
    return &m_ramrun.at(index);
}

int LodImage::findBlock(uint32_t address) const
{
    for (qsizetype i = 0; i < m_blocks.size(); ++i)
        if (m_blocks.at(i).address == address)
            return int(i);
    return -1;
}

int LodImage::findDataBlock(uint32_t address) const
{
    for (qsizetype i = 0; i < m_blocks.size(); ++i)
        if (m_blocks.at(i).address == address && m_blocks.at(i).words.size() > 1)
            return int(i);
    return -1;
}

bool LodImage::locateWord(int first, uint32_t address, int &block, int &word) const
{
    for (qsizetype i = std::max(first, 0); i < m_blocks.size(); ++i) {
        const LodBlock &candidate = m_blocks.at(i);
        if (address < candidate.address)
            continue;
        const uint64_t offset = uint64_t(address) - candidate.address;
        if (offset % 4 == 0 && offset / 4 < uint64_t(candidate.words.size())) {
            block = int(i);
            word = int(offset / 4);
            return true;
        }
    }
    return false;
}

void LodImage::patchWords(uint32_t address, const QList<uint32_t> &words, uint32_t byteOffset,
                          uint32_t byteLength)
{
    const int first = findDataBlock(address);
    if (first < 0)
        return;
    const qsizetype count = std::min<qsizetype>(byteLength / 4, words.size());
    const uint32_t start = address + (byteOffset / 4) * 4;
    for (qsizetype k = 0; k < count; ++k) {
        const uint32_t target = start + uint32_t(k) * 4;
        int block = 0;
        int word = 0;
        if (locateWord(first, target, block, word)) {
            m_blocks[block].words[word] = words.at(k);
            continue;
        }
        // Past the end of the data: extend the data block that ends here, or start one.
        qsizetype extend = -1;
        for (qsizetype i = first; i < m_blocks.size() && extend < 0; ++i) {
            const LodBlock &candidate = m_blocks.at(i);
            if (!candidate.words.isEmpty()
                && uint64_t(candidate.address) + uint64_t(candidate.words.size()) * 4 == target)
                extend = i;
        }
        if (extend < 0) {
            LodBlock added;
            added.valid = 1;
            added.address = target;
            m_blocks.append(added);
            m_blockCount = int(m_blocks.size());
            extend = m_blocks.size() - 1;
        }
        LodBlock &grown = m_blocks[extend];
        grown.words.append(words.at(k));
        grown.wordCount = int(grown.words.size());
    }
}

void LodImage::updateCalibCrc(uint32_t address)
{
    int first = -1;
    for (qsizetype i = 0; i < m_blocks.size() && first < 0; ++i)
        if (m_blocks.at(i).address == address && !m_blocks.at(i).words.isEmpty())
            first = int(i);
    if (first < 0)
        return;

    std::array<uint8_t, kRfCrcCoveredBytes> covered{};
    for (uint32_t offset = 0; offset < kRfCrcCoveredBytes; offset += 4) {
        int block = 0;
        int word = 0;
        if (!locateWord(first, address + offset, block, word))
            return;
        qToLittleEndian(m_blocks.at(block).words.at(word), covered.data() + offset);
    }
    int block = 0;
    int word = 0;
    if (!locateWord(first, address + kRfCrcOffset, block, word))
        return;
    m_blocks[block].words[word] = crc24CalibForm(covered.data(), covered.size());
}

void LodImage::computeChunkCrcs()
{
    m_transferWeight = 0;
    QByteArray littleEndian;
    for (LodBlock &block : m_blocks) {
        const qsizetype wordCount = block.words.size();
        m_transferWeight += blockWeight(wordCount);
        block.chunkCrcs.clear();
        const size_t byteCount = size_t(wordCount) * 4;
        const uint8_t *bytes = nullptr;
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
            bytes = reinterpret_cast<const uint8_t *>(block.words.constData());
        } else {
            littleEndian.resize(qsizetype(byteCount));
            qToLittleEndian<uint32_t>(block.words.constData(), wordCount, littleEndian.data());
            bytes = reinterpret_cast<const uint8_t *>(littleEndian.constData());
        }
        for (size_t offset = 0; offset < byteCount; offset += kChunkBytes)
            block.chunkCrcs.append(
                crc24ChunkForm(bytes + offset, std::min<size_t>(kChunkBytes, byteCount - offset)));
    }
    m_cursor = 0;
}

void LodImage::replaceBlockWords(const QList<uint32_t> &words, uint32_t address,
                                 uint32_t byteLength)
{
    const int index = findBlock(address);
    if (index < 0)
        return;
    LodBlock &block = m_blocks[index];
    block.words = words.first(std::min<qsizetype>(byteLength / 4, words.size()));
    block.wordCount = int(block.words.size());
}

void LodImage::appendBlock(const QList<uint32_t> &words, uint32_t address, uint32_t byteLength)
{
    LodBlock block;
    block.valid = 1;
    block.address = address;
    block.words = words.first(std::min<qsizetype>(byteLength / 4, words.size()));
    block.wordCount = int(block.words.size());
    m_blocks.append(std::move(block));
    m_blockCount = int(m_blocks.size());
}

qint64 LodImage::wordTotal() const
{
    qint64 total = 0;
    for (const LodBlock &block : m_blocks)
        total += block.words.size();
    return total;
}
