// Loading speed of a large firmware image: `lodtool info` (header reading and loading, as
// the window does them) on a 32 MiB LOD file against GNU objcopy converting the same
// image, written as Intel HEX, to binary. Both run in the same session on files in the
// page cache; the best of several runs counts, as wall time and as processor time (the
// steadier figure on a busy machine). Also prints the CRC-24 throughput.
#include "image/Crc24.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr int kWords = 8 * 1024 * 1024; // 32 MiB
constexpr int kWordsPerBlock = 1024;    // one address line per 4 KiB
constexpr int kHexRecordBytes = 16;     // objcopy's own record length
constexpr int kRuns = 3;

std::vector<uint32_t> imageWords()
{
    std::vector<uint32_t> words(kWords);
    uint32_t seed = 0x2545F491;
    for (uint32_t &word : words) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        word = seed;
    }
    return words;
}

void appendHex(QByteArray &out, uint32_t value, int digits, bool upper = false)
{
    const char *table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i)
        out.append(table[(value >> (4 * i)) & 0xF]);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray lodText(const std::vector<uint32_t> &words)
{
    QByteArray text;
    text.reserve(qsizetype(words.size()) * 9 + qsizetype(words.size() / kWordsPerBlock) * 10 + 4096);
    text += "#$mode=flsh_bench64m\n#$sectormap=(16x4k,1023x64k)\n#$base=0x08000000\n"
            "#$CALIB_BASE=0x3FE0000\n#$FACT_SETTINGS_BASE=0x3FF0000\n"
            "#$USER_DATA_BASE=0x3F00000\n#$USER_DATA_SIZE=0xE0000\n";
    uint32_t sum = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i % kWordsPerBlock == 0) {
            text += '@';
            appendHex(text, kFlashBase + uint32_t(i) * 4, 8);
            text += '\n';
        }
        appendHex(text, words[i], 8);
        text += '\n';
        sum += words[i];
    }
    text += "#checksum=";
    appendHex(text, sum, 8, true);
    text += '\n';
    return text;
}

void appendHexRecord(QByteArray &out, uint8_t type, uint16_t address, const uint8_t *data, int length)
{
    uint8_t checksum = uint8_t(length) + uint8_t(address >> 8) + uint8_t(address) + type;
    out += ':';
    appendHex(out, uint32_t(length), 2, true);
    appendHex(out, address, 4, true);
    appendHex(out, type, 2, true);
    for (int i = 0; i < length; ++i) {
        appendHex(out, data[i], 2, true);
        checksum += data[i];
    }
    appendHex(out, uint8_t(-checksum), 2, true);
    out += '\n';
}

QByteArray intelHexText(const std::vector<uint32_t> &words)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(words.data());
    const size_t size = words.size() * 4;
    QByteArray text;
    text.reserve(qsizetype(size / kHexRecordBytes) * 44 + 4096);
    for (size_t offset = 0; offset < size; offset += kHexRecordBytes) {
        const uint32_t address = kFlashBase + uint32_t(offset);
        if (offset == 0 || (address & 0xFFFF) == 0) {
            const uint8_t upper[2] = {uint8_t(address >> 24), uint8_t(address >> 16)};
            appendHexRecord(text, 0x04, 0, upper, 2);
        }
        appendHexRecord(text, 0x00, uint16_t(address), bytes + offset, kHexRecordBytes);
    }
    appendHexRecord(text, 0x01, 0, nullptr, 0);
    return text;
}

struct Timing {
    double wallMs = -1;
    double cpuMs = -1;
};

// Processor time (user and system) of the children waited for so far.
double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3
        + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
}

// Best wall time and best processor time of kRuns runs of a program; wallMs is -1 when
// the program fails.
Timing bestRun(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    Timing best;
    for (int run = 0; run < kRuns; ++run) {
        QProcess process;
        const double cpuBefore = childrenCpuMs();
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                         process.readAllStandardError().constData());
            return {};
        }
        const double wallMs = double(timer.nsecsElapsed()) / 1e6;
        const double cpuMs = childrenCpuMs() - cpuBefore;
        if (best.wallMs < 0 || wallMs < best.wallMs)
            best.wallMs = wallMs;
        if (best.cpuMs < 0 || cpuMs < best.cpuMs)
            best.cpuMs = cpuMs;
        if (output)
            *output = process.readAllStandardOutput();
    }
    return best;
}

const char *verdict(double ratio)
{
    return ratio <= 0.25 ? "goal met" : ratio <= 0.5 ? "target met" : "TARGET MISSED";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString lodtool = QCoreApplication::applicationDirPath() + QStringLiteral("/lodtool");
    const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    if (!QFile::exists(lodtool) || objcopy.isEmpty()) {
        std::fprintf(stderr, "needs %s and objcopy (binutils)\n", qPrintable(lodtool));
        return 1;
    }

    QTemporaryDir dir;
    const QString appDir = dir.filePath(QStringLiteral("app"));
    QDir().mkpath(appDir + QStringLiteral("/cfg"));
    const QString lodPath = dir.filePath(QStringLiteral("image.lod"));
    const QString hexPath = dir.filePath(QStringLiteral("image.hex"));
    const QString binPath = dir.filePath(QStringLiteral("image.bin"));
    const std::vector<uint32_t> words = imageWords();
    if (!writeFile(appDir + QStringLiteral("/cfg/flashlist.cfg"),
                   "<FLASH_LIST><TYPE><NAME>flsh_bench64m</NAME><FACTADDR>0x3FF0000</FACTADDR>"
                   "<FACTSIZE>0x10000</FACTSIZE><CALIBADDR>0x3FE0000</CALIBADDR>"
                   "<CALIBSIZE>0x10000</CALIBSIZE><HSTRAMRUN>host_fennel_ramrun.lod</HSTRAMRUN>"
                   "<USBRAMRUN>usb_fennel_ramrun.lod</USBRAMRUN></TYPE></FLASH_LIST>\n")
        || !writeFile(lodPath, lodText(words)) || !writeFile(hexPath, intelHexText(words))) {
        std::fprintf(stderr, "cannot write the test images\n");
        return 1;
    }
    std::printf("image: %d words (32 MiB) in %d blocks; LOD %.1f MB, Intel HEX (%d-byte records) %.1f MB\n",
                kWords, kWords / kWordsPerBlock, double(QFileInfo(lodPath).size()) / 1e6,
                kHexRecordBytes, double(QFileInfo(hexPath).size()) / 1e6);

    QByteArray report;
    const Timing lod = bestRun(lodtool, {QStringLiteral("info"), QStringLiteral("--json"),
                                         QStringLiteral("--app-dir"), appDir, lodPath},
                               &report);
    const Timing hex = bestRun(objcopy, {QStringLiteral("-I"), QStringLiteral("ihex"), QStringLiteral("-O"),
                                         QStringLiteral("binary"), hexPath, binPath});
    if (lod.wallMs < 0 || hex.wallMs < 0)
        return 1;
    const QJsonObject info = QJsonDocument::fromJson(report).object();
    if (info.value(QStringLiteral("words")).toInteger() != kWords
        || !info.value(QStringLiteral("checksum_ok")).toBool()
        || !info.value(QStringLiteral("header_ok")).toBool()
        || QFileInfo(binPath).size() != qint64(words.size()) * 4) {
        std::fprintf(stderr, "unexpected results: %s\n", report.constData());
        return 1;
    }
    const double wallRatio = lod.wallMs / hex.wallMs;
    const double cpuRatio = lod.cpuMs / hex.cpuMs;
    std::printf("                          wall time    processor time  (best of %d)\n", kRuns);
    std::printf("lodtool info:            %8.1f ms   %8.1f ms\n", lod.wallMs, lod.cpuMs);
    std::printf("objcopy ihex -> binary:  %8.1f ms   %8.1f ms\n", hex.wallMs, hex.cpuMs);
    std::printf("ratio lodtool/objcopy:   %8.3f      %8.3f       (target <= 0.5, goal <= 0.25)\n",
                wallRatio, cpuRatio);
    std::printf("wall time: %s; processor time: %s\n", verdict(wallRatio), verdict(cpuRatio));

    const auto *bytes = reinterpret_cast<const uint8_t *>(words.data());
    const size_t size = words.size() * 4;
    QElapsedTimer timer;
    timer.start();
    uint32_t fold = 0;
    for (size_t offset = 0; offset < size; offset += 32768)
        fold ^= crc24ChunkForm(bytes + offset, std::min<size_t>(32768, size - offset));
    const double crcMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("CRC-24 of 32 MiB in 32 KiB chunks: %.1f ms, %.0f MB/s (fold %06x)\n", crcMs,
                double(size) / 1e3 / crcMs, fold);
    return wallRatio <= 0.5 || cpuRatio <= 0.5 ? 0 : 2;
}
