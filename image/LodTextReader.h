// Line reader for LOD text files. Reads the file in large chunks and hands out lines the
// way a C line reader with a fixed buffer sees them: a line longer than the buffer is
// continued as further lines, and CR LF and LF both end a line. The hexadecimal scanner
// has the meaning of the C conversion "%8x".
#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

class LodTextReader {
public:
    // Line lengths of the loaders and of the header reader.
    static constexpr int kLoaderLineLength = 254;
    static constexpr int kHeaderLineLength = 127;

    // The largest LOD input read: the text of the largest flash the programmer can address,
    // each word a line of eight digits and CR LF, four times over for headers, comments and
    // erase images. Device files and larger files are refused before anything is read.
    static const qint64 kMaxFileBytes;
    enum class FileCheck { Readable, Missing, NotRegular, TooLarge };
    static FileCheck checkFile(const QString &path);

    explicit LodTextReader(int maxLineLength);

    // False for a file checkFile does not find Readable, or that cannot be opened.
    bool open(const QString &path);

    // The next line without its line end; false at the end of the file. The text stays
    // valid until the next call.
    bool nextLine(const char *&text, int &length);

    // Takes consecutive lines that are exactly eight hexadecimal digits and a line end,
    // the bulk of an image, writing their values to `words`; stops before any other line
    // and after `maxCount` words. Returns the number taken.
    size_t readWordLines(uint32_t *words, size_t maxCount);

    // "%8x": skips leading white space, then an optional sign and "0x" prefix and at most
    // eight characters in all of sign, prefix and digits. False when no number is read.
    static bool scanHex(const char *text, const char *end, uint32_t &value);

    static bool isHexDigit(char c) { return hexValue(c) >= 0; }
    static int hexValue(char c);

private:
    bool refill();

    QFile m_file;
    std::vector<char> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_atEnd = false;
    int m_maxLineLength;
};
