// Throughput of flash programming over a serial link: programs a 1 MiB image of random
// words into a simulated board whose line runs at 921600 baud and whose flash takes real
// time, and compares the data phase (first erase to finish) with the raw line rate and
// with plain block streaming over the same line measured in the same run.
//
//   build/bin/bench_program
#include "image/LodImage.h"
#include "link/PortName.h"
#include "link/SerialLink.h"
#include "sim/SimLodWriter.h"
#include "sim/SimProgrammerImage.h"
#include "sim/Simulator.h"
#include "target/FlashProgrammer.h"
#include "target/SerialAccess.h"
#include "target/TargetProcedures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int kPort = 9;
constexpr uint32_t kBaud = 921600;
constexpr double kLineBytesPerSecond = kBaud / 10.0;  // 8N1: ten bit times a byte
constexpr uint32_t kImageAddress = 0x02010000;
constexpr int kImageWords = 262144;  // 1 MiB
constexpr int kFrameOverhead = 10;   // start, length, flow id, access, address, checksum

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int escapedSize(const uint8_t *bytes, int n)
{
    int size = n;
    for (int i = 0; i < n; ++i)
        size += (bytes[i] == 0x11 || bytes[i] == 0x13 || bytes[i] == 0x5C) ? 1 : 0;
    return size;
}

// Passes every transaction through and meters the host-to-target direction: bytes on the
// wire (with escapes), and the time from the first mailbox command to the last event.
class MeteredAccess : public TargetAccess {
public:
    explicit MeteredAccess(TargetAccess &inner) : m_inner(inner) {}

    qint64 wireBytes = 0;
    qint64 firstCommandNs = -1;
    qint64 lastEventNs = -1;
    uint32_t mailboxLow = 0;
    uint32_t mailboxHigh = 0;
    QElapsedTimer clock;

    bool readWord(uint32_t a, int t, uint32_t &v) override { return frame(1), m_inner.readWord(a, t, v); }
    bool readWordKeepingEvents(uint32_t a, int t, uint32_t &v) override
    {
        return frame(1), m_inner.readWordKeepingEvents(a, t, v);
    }
    int probeWord(uint32_t a, int t, uint32_t &v) override { return frame(1), m_inner.probeWord(a, t, v); }
    bool readWords(uint32_t a, int c, int t, QList<uint32_t> &v) override
    {
        for (int i = 0; i < c; ++i)
            frame(1);
        return m_inner.readWords(a, c, t, v);
    }
    bool readByte(uint32_t r, int t, uint8_t &v) override { return frame(1), m_inner.readByte(r, t, v); }
    bool writeWord(uint32_t a, uint32_t v) override { return frame(4), m_inner.writeWord(a, v); }
    bool writeByte(uint32_t r, uint8_t v) override { return frame(1), m_inner.writeByte(r, v); }
    bool writeBlock(uint32_t a, const uint8_t *b, int n) override
    {
        if (firstCommandNs < 0 && a >= mailboxLow && a < mailboxHigh)
            firstCommandNs = clock.nsecsElapsed();
        frame(escapedSize(b, n));
        return m_inner.writeBlock(a, b, n);
    }
    bool waitEvent(uint32_t e, int t) override
    {
        const bool ok = m_inner.waitEvent(e, t);
        lastEventNs = clock.nsecsElapsed();
        return ok;
    }
    bool waitAnyEvent(int t, uint32_t &v) override { return m_inner.waitAnyEvent(t, v); }
    void purge() override { m_inner.purge(); }
    void abort() override { m_inner.abort(); }

private:
    void frame(int dataBytesOnWire) { wireBytes += kFrameOverhead + dataBytesOnWire; }
    TargetAccess &m_inner;
};

bool writeLod(const QString &path, const QList<SimLodSection> &sections)
{
    SimLodWriter writer;
    if (!writer.open(path))
        return false;
    for (const SimLodSection &s : sections) {
        writer.address(s.address);
        for (uint32_t w : s.words)
            writer.word(w);
    }
    return writer.close();
}

bool bringUp(SerialLink &link, SerialAccess &access)
{
    if (!link.configure(kPort, kBaud, SerialLink::FlowXonXoff) || !link.reopen())
        return false;
    uint32_t value = 0;
    for (int i = 0; i < 50; ++i) {
        if (access.probeWord(0x01A24004, 1000, value) == 1
            && TargetProcedures::isPresenceValue(value, 0x09120711))
        {
            std::optional<uint32_t> savedBootMode;
            return TargetProcedures::lockCpu(access)
                && TargetProcedures::enterHostMode(access, savedBootMode);
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SimOptions options;
    options.pace = true;
    options.baud = int(kBaud);
    options.lingerMs = 600000;
    options.abandonMs = 0;
    Simulator sim;
    QString error;
    if (!sim.start(1, options, &error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }
    PortName::setOverride(kPort, sim.devicePath(1));

    QList<uint32_t> words(kImageWords);
    QRandomGenerator random(2024);
    for (uint32_t &w : words)
        w = random.generate();
    const QString programmerPath = dir.filePath(QStringLiteral("programmer.lod"));
    const QString imagePath = dir.filePath(QStringLiteral("image.lod"));
    if (!writeLod(programmerPath, simProgrammerImage(0, SimLinkKind::Serial))
        || !writeLod(imagePath, {{kImageAddress, words}}))
        return 1;
    LodImage image;
    image.loadRamrun(programmerPath);
    image.load(imagePath);
    image.computeChunkCrcs();

    SerialLink link;
    SerialAccess access(link);
    if (!bringUp(link, access) || !TargetProcedures::sendProgrammerImage(access, image)
        || !TargetProcedures::startProgrammer(access, {TargetProcedures::kEventProgrammerStarted,
                                                       TargetProcedures::kEventProgrammerBooted,
                                                       TargetProcedures::kEventProgrammerReady})) {
        std::fprintf(stderr, "the board did not come up\n");
        return 1;
    }
    uint32_t uid = 0;
    access.waitAnyEvent(3000, uid);

    FlashProgrammer::ControlBlock control;
    if (!FlashProgrammer::readControlBlock(access, control))
        return 1;

    // Baseline: the same megabyte streamed as plain buffer-sized block writes into target
    // RAM, closed by one read so that the last byte has crossed the line.
    const int bufferWords = control.bufferWords();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kImageWords; i += bufferWords)
        TargetProcedures::writeWords(access, control.buffers[0], words.constData() + i,
                                     std::min(bufferWords, kImageWords - i));
    uint32_t ignored = 0;
    access.readWord(control.address, 3000, ignored);
    const double streamSeconds = double(timer.nsecsElapsed()) / 1e9;

    MeteredAccess metered(access);
    metered.mailboxLow = control.mailbox(0);
    metered.mailboxHigh = control.mailbox(FlashProgrammer::kMailboxCount);
    metered.clock.start();
    float progress = 0;
    const double cpuBefore = threadCpuSeconds();
    const int result = FlashProgrammer::programFlash(metered, image, progress, {});
    const double cpuSeconds = threadCpuSeconds() - cpuBefore;
    if (result != FlashProgrammer::Programmed) {
        std::fprintf(stderr, "programming failed: %d\n", result);
        return 1;
    }
    QByteArray flashed;
    sim.withDevice(1, [&](SimDevice &d) { flashed = d.flash().read(kImageAddress & 0xFFFFFF, 4 * kImageWords); });
    const bool identical = flashed.size() == 4 * kImageWords
        && std::memcmp(flashed.constData(), words.constData(), size_t(flashed.size())) == 0;

    const double phaseSeconds = double(metered.lastEventNs - metered.firstCommandNs) / 1e9;
    const double payloadRate = 4.0 * kImageWords / phaseSeconds;
    const double streamRate = 4.0 * kImageWords / streamSeconds;
    const double busySeconds = double(metered.wireBytes) / kLineBytesPerSecond;
    const double idleShare = std::max(0.0, 1.0 - busySeconds / phaseSeconds);

    std::printf("image                      %d bytes of random words, flash %s\n", 4 * kImageWords,
                identical ? "identical" : "DIFFERS");
    std::printf("data phase                 %.2f s (first erase to finish)\n", phaseSeconds);
    std::printf("payload rate               %.0f bytes/s\n", payloadRate);
    std::printf("raw line rate              %.0f bytes/s\n", kLineBytesPerSecond);
    std::printf("ratio to raw line          %.3f (goal >= 0.93)\n", payloadRate / kLineBytesPerSecond);
    std::printf("plain streaming baseline   %.0f bytes/s (ratio %.3f to raw line)\n", streamRate,
                streamRate / kLineBytesPerSecond);
    std::printf("ratio to streaming         %.3f\n", payloadRate / streamRate);
    std::printf("host-to-target idle share  %.1f %% of the data phase\n", 100.0 * idleShare);
    std::printf("host CPU per device        %.3f s (programming thread)\n", cpuSeconds);

    link.shutdown();
    sim.stop();
    return identical ? 0 : 1;
}
