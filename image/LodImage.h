// The in-memory LOD image: blocks of 32-bit words in file order (firmware, erase images,
// calibration data) and the sections of the flash programmer, with the loaders that fill
// it from LOD text files and the operations a download thread applies to its own copy.
// Word lists are implicitly shared, so copying an image copies no word data and a
// thread's changes never reach the image it copied from.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

struct DownloadSettings;

struct LodBlock {
    uint32_t valid = 0;
    uint32_t address = 0;
    int wordCount = 0;
    QList<uint32_t> words;
    QList<uint32_t> chunkCrcs;
};

struct RamrunSection {
    uint32_t valid = 0;
    uint32_t address = 0;
    int wordCount = 0;
    QList<uint32_t> words;
};

class LodImage {
public:
    // Loader results.
    static constexpr int LoadOk = 0;
    static constexpr int LoadCannotOpen = -1;   // also: append on an image not loaded
    static constexpr int LoadWrongAddress = -2; // a calibration file's address is not the calibration base
    static constexpr int LoadNotLoaded = -999;  // loadSection on an image not loaded

    // Adds the file's blocks behind the existing ones; the first load after clear
    // starts a new image.
    int load(const QString &path);
    // A calibration file as the firmware: as load, with blocks of at most maxBlockBytes;
    // every address line moves the flash layout of `layout` to the flash base the address
    // lies in and must then name the layout's calibration base (else LoadWrongAddress,
    // the blocks before the line staying).
    int loadSplit(uint32_t maxBlockBytes, const QString &path, DownloadSettings &layout);
    // As load, on an image that is loaded.
    int append(const QString &path);
    // A calibration parameter file behind the existing blocks: split as loadSplit, and
    // every address line must name calibBase.
    int loadSection(uint32_t calibBase, uint32_t maxBlockBytes, const QString &path);
    // Replaces the flash programmer sections.
    bool loadRamrun(const QString &path);

    void clear();
    void copyFrom(const LodImage &other);

    int blockCount() const { return m_blockCount; }
    int ramrunCount() const { return m_ramrunCount; }
    void rewind() { m_cursor = 0; }
    // The block at the cursor, advancing it; nullptr at the end or when not loaded.
    const LodBlock *nextBlock();
    // nullptr unless the programmer is loaded and index is below the section count.
    const RamrunSection *ramrunAt(int index) const;

    // Index of the first block at that address, or -1.
    int findBlock(uint32_t address) const;
    // Index of the first block at that address holding more than one word, or -1.
    int findDataBlock(uint32_t address) const;

    // Writes words over the image's data at address + byteOffset, located by address in
    // the data block at `address` and the blocks behind it, so the result does not
    // depend on how the data is split into blocks. Words beyond the end of the data
    // extend the block that ends there. Does nothing without a data block at address.
    void patchWords(uint32_t address, const QList<uint32_t> &words, uint32_t byteOffset,
                    uint32_t byteLength);
    // Recomputes the RF checksum of the calibration area at `address`: the calibration
    // form of the CRC-24 over its first kRfCrcCoveredBytes, stored at byte offset
    // kRfCrcOffset. Does nothing unless the image holds all those bytes.
    void updateCalibCrc(uint32_t address);
    // Chunk checksums of every block in kChunkBytes pieces, and the transfer weight.
    void computeChunkCrcs();
    // Replaces the words of the first block at address with byteLength / 4 words.
    void replaceBlockWords(const QList<uint32_t> &words, uint32_t address, uint32_t byteLength);
    void appendBlock(const QList<uint32_t> &words, uint32_t address, uint32_t byteLength);

    const QList<LodBlock> &blocks() const { return m_blocks; }
    const QList<RamrunSection> &ramrunSections() const { return m_ramrun; }
    uint32_t transferWeight() const { return m_transferWeight; }
    bool isLoaded() const { return m_loaded; }
    bool isRamrunLoaded() const { return m_ramrunLoaded; }
    // Number of words in all blocks.
    qint64 wordTotal() const;

    // Calibration area offsets covered by the RF checksum.
    static constexpr uint32_t kRfCrcCoveredBytes = 4960;
    static constexpr uint32_t kRfCrcOffset = 7416;
    // Chunk size of the flash programmer's verification.
    static constexpr uint32_t kChunkBytes = 32768;

    // Transfer weight of a block of `wordCount` words: what the progress figure counts.
    static constexpr int blockWeight(qsizetype wordCount)
    {
        return wordCount < kSmallBlockWords ? kSmallBlockWeight
               : wordCount <= kMediumBlockWords ? kMediumBlockWeight
                                                : kLargeBlockWeight;
    }

private:
    // A block's weight grows in three steps with its size.
    static constexpr qsizetype kSmallBlockWords = 10;
    static constexpr qsizetype kMediumBlockWords = 1024;
    static constexpr int kSmallBlockWeight = 10;
    static constexpr int kMediumBlockWeight = 12;
    static constexpr int kLargeBlockWeight = 15;

    struct SplitRule;
    int readBlocks(const QString &path, const SplitRule *rule);
    // Locates the word at `address` in block `first` or a block behind it.
    bool locateWord(int first, uint32_t address, int &block, int &word) const;

    QList<LodBlock> m_blocks;
    QList<RamrunSection> m_ramrun;
    int m_blockCount = 0;
    int m_ramrunCount = 0;
    int m_cursor = 0;
    bool m_ramrunLoaded = false;
    bool m_blocksPresent = false;
    bool m_ramrunValid = false;
    bool m_loaded = false;
    uint32_t m_transferWeight = 0;
};
