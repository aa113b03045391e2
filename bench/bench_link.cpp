// Measures the serial link's frame paths over a pseudo-terminal pair: response frames
// received and write-block frames sent at full speed (frames per second, CPU time per
// megabyte, against plain read(2)/write(2) of the same bytes in the same run), and the CPU
// share of one link receiving at the line rate of 921600 baud.
#include "link/HostFrame.h"
#include "link/PortName.h"
#include "link/SerialLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kPort = 1;
constexpr double kLineBytesPerSecond = 92160.0; // 921600 baud, 10 bits a byte
constexpr int kReceiveFrames = 100000;
constexpr int kSendFrames = 400;
constexpr int kBlockBytes = 4096;
constexpr double kPacedSeconds = 2.0;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Pty {
    int master = -1;
    int slave = -1;
    QString slavePath;
    Pty()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        slavePath = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

// Drains a descriptor until `total` bytes have come, ignoring flow-control characters.
void drain(int fd, qint64 total)
{
    char buffer[65536];
    qint64 got = 0;
    while (got < total) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        got += n;
    }
}

QByteArray responseFrame(uint8_t tag, uint32_t value)
{
    QByteArray frame = QByteArray::fromHex("AD0006FF");
    uint8_t body[6] = {tag, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24), 0};
    body[5] = 0xFF ^ body[0] ^ body[1] ^ body[2] ^ body[3] ^ body[4];
    for (const uint8_t b : body) {
        if (b == 0x11 || b == 0x13 || b == 0x5C)
            frame.append(char(0x5C)).append(char(~b));
        else
            frame.append(char(b));
    }
    return frame;
}

QByteArray responseStream(int frames)
{
    QByteArray stream;
    stream.reserve(frames * 12);
    for (int i = 0; i < frames; ++i)
        stream += responseFrame(3, uint32_t(i) * 2654435761u);
    return stream;
}

struct Figures {
    double wall = 0;
    double cpu = 0;
};

void printLine(const char *what, qint64 bytes, int frames, const Figures &f)
{
    const double mb = double(bytes) / 1e6;
    std::printf("  %-28s %9.0f frames/s  %7.2f MB/s  %8.2f ms CPU per MB\n", what,
                frames > 0 ? frames / f.wall : 0.0, mb / f.wall, f.cpu * 1000.0 / mb);
}

double lineShare(qint64 bytes, const Figures &f)
{
    return f.cpu / double(bytes) * kLineBytesPerSecond * 100.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir appDir;
    Pty pty;
    if (!appDir.isValid() || pty.master < 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    QDir(appDir.path()).mkpath(QStringLiteral("cfg/ports"));
    QFile::link(pty.slavePath, appDir.path() + QStringLiteral("/cfg/ports/COM%1").arg(kPort));
    PortName::setAppDir(appDir.path());

    SerialLink link;
    link.configure(kPort, SerialLink::kDefaultBaudRate, SerialLink::FlowXonXoff);
    if (!link.open()) {
        std::fprintf(stderr, "cannot open the link\n");
        return 1;
    }

    const QByteArray stream = responseStream(kReceiveFrames);
    std::printf("Serial link over a pty pair, %d response frames (%lld bytes), XON/XOFF mode\n\n",
                kReceiveFrames, qint64(stream.size()));

    // Receive: the target writes as fast as the pty takes it.
    std::printf("Receive\n");
    Figures baseline;
    {
        Pty plain;
        std::thread target([&] { writeAll(plain.master, stream.constData(), size_t(stream.size())); });
        const double wall0 = wallSeconds(), cpu0 = threadCpuSeconds();
        drain(plain.slave, stream.size());
        baseline = {wallSeconds() - wall0, threadCpuSeconds() - cpu0};
        target.join();
    }
    printLine("read(2) baseline", stream.size(), kReceiveFrames, baseline);

    Figures received;
    int framesOk = 0;
    {
        std::thread target([&] { writeAll(pty.master, stream.constData(), size_t(stream.size())); });
        const double wall0 = wallSeconds(), cpu0 = threadCpuSeconds();
        ReceivedFrame frame;
        for (int i = 0; i < kReceiveFrames; ++i) {
            if (!receiveFrame(link, 1000, frame))
                break;
            ++framesOk;
        }
        received = {wallSeconds() - wall0, threadCpuSeconds() - cpu0};
        target.join();
    }
    printLine("receiveFrame", stream.size(), framesOk, received);
    if (framesOk != kReceiveFrames)
        std::printf("  !! only %d of %d frames received\n", framesOk, kReceiveFrames);
    std::printf("  ratio to baseline: %.1fx CPU per MB\n", received.cpu / baseline.cpu);
    std::printf("  CPU share of one core at %.0f bytes/s: %.3f %% (baseline %.3f %%)\n\n",
                kLineBytesPerSecond, lineShare(stream.size(), received), lineShare(stream.size(), baseline));

    // Send: write-block frames of 4096 random bytes, the programmer's chunk size.
    std::printf("Send (%d write-block frames of %d bytes)\n", kSendFrames, kBlockBytes);
    QByteArray payload(kBlockBytes, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char &c : payload)
        c = char(random.bounded(256));
    const auto *data = reinterpret_cast<const uint8_t *>(payload.constData());
    const qint64 sentBytes = qint64(kSendFrames) * kBlockBytes;

    Figures sendBaseline;
    qint64 wireBytes = 0;
    {
        // The same frames, already escaped, written with write(2).
        QByteArray wire;
        {
            Pty capture;
            std::thread reader([&] {
                char buffer[65536];
                while (wire.size() < kBlockBytes + 9) {
                    const ssize_t n = ::read(capture.master, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    wire.append(buffer, n);
                }
            });
            PortName::setOverride(2, capture.slavePath);
            SerialLink captureLink;
            captureLink.configure(2, SerialLink::kDefaultBaudRate, SerialLink::FlowXonXoff);
            captureLink.open();
            sendFrame(captureLink, HostFrame::kWriteBlock, 0x81C10000, data, kBlockBytes);
            reader.join();
            captureLink.shutdown();
        }
        wireBytes = qint64(wire.size()) * kSendFrames;
        Pty plain;
        std::thread target([&] { drain(plain.master, wireBytes); });
        const double wall0 = wallSeconds(), cpu0 = threadCpuSeconds();
        for (int i = 0; i < kSendFrames; ++i)
            writeAll(plain.slave, wire.constData(), size_t(wire.size()));
        sendBaseline = {wallSeconds() - wall0, threadCpuSeconds() - cpu0};
        target.join();
    }
    printLine("write(2) baseline", sentBytes, kSendFrames, sendBaseline);

    Figures sent;
    {
        std::thread target([&] { drain(pty.master, wireBytes); });
        const double wall0 = wallSeconds(), cpu0 = threadCpuSeconds();
        for (int i = 0; i < kSendFrames; ++i) {
            if (!sendFrame(link, HostFrame::kWriteBlock, 0x81C10000 + uint32_t(i) * kBlockBytes, data, kBlockBytes)) {
                std::printf("  !! send %d failed\n", i);
                break;
            }
        }
        sent = {wallSeconds() - wall0, threadCpuSeconds() - cpu0};
        target.join();
    }
    printLine("sendFrame", sentBytes, kSendFrames, sent);
    std::printf("  ratio to baseline: %.1fx CPU per MB\n", sent.cpu / sendBaseline.cpu);
    std::printf("  CPU share of one core at %.0f bytes/s: %.3f %% (baseline %.3f %%)\n\n",
                kLineBytesPerSecond, lineShare(sentBytes, sent), lineShare(sentBytes, sendBaseline));

    // Line rate: the target trickles frames in 1 ms slices, as an adapter delivers them.
    std::printf("Receive paced at %.0f bytes/s for %.0f s\n", kLineBytesPerSecond, kPacedSeconds);
    QByteArray pacedStream;
    int pacedFrames = 0;
    while (pacedStream.size() < qint64(kLineBytesPerSecond * kPacedSeconds))
        pacedStream += responseFrame(0, uint32_t(pacedFrames++) * 2654435761u);
    link.purge();
    Figures paced;
    int pacedOk = 0;
    {
        std::thread target([&] {
            const auto start = std::chrono::steady_clock::now();
            qint64 sentSoFar = 0;
            while (sentSoFar < pacedStream.size()) {
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const qint64 due = std::min<qint64>(pacedStream.size(), qint64(elapsed * kLineBytesPerSecond));
                if (due > sentSoFar) {
                    writeAll(pty.master, pacedStream.constData() + sentSoFar, size_t(due - sentSoFar));
                    sentSoFar = due;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const double wall0 = wallSeconds(), cpu0 = threadCpuSeconds();
        ReceivedFrame frame;
        while (pacedOk < pacedFrames && receiveFrame(link, 1000, frame))
            ++pacedOk;
        paced = {wallSeconds() - wall0, threadCpuSeconds() - cpu0};
        target.join();
    }
    std::printf("  %d of %d frames in %.2f s, CPU %.3f s: %.3f %% of one core (goal below 1 %%)\n",
                pacedOk, pacedFrames, paced.wall, paced.cpu, paced.cpu / paced.wall * 100.0);

    link.shutdown();
    return 0;
}
