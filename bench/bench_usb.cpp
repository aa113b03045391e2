// Throughput of USB programming on the simulated bus: one board, then sixteen at once,
// each on a full-speed pipe of its own (12 Mbit/s, 64-byte packets, 1 ms frames) with
// flash that takes real time. Prints the per-device time of the programming run against
// the board's own busy time plus its bus time, the aggregate of sixteen against sixteen
// times one, and the host's processor time while sixteen boards are busy.
//
//   build/bin/bench_usb [--kib N]      (default 1024 KiB a board)
#include "app/SimulatedUsbBus.h"
#include "image/LodImage.h"
#include "link/UsbLink.h"
#include "sim/SimLodWriter.h"
#include "sim/SimProgrammerImage.h"
#include "target/Fastpf_usb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kImageOffset = 0x10000;
constexpr int kPorts = 16;

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QString writeLod(const QString &path, const QList<SimLodSection> &sections)
{
    SimLodWriter writer;
    writer.open(path);
    for (const SimLodSection &section : sections) {
        writer.address(section.address);
        for (uint32_t word : section.words)
            writer.word(word);
    }
    writer.checksumLine();
    return writer.close() ? path : QString();
}

struct Board {
    std::unique_ptr<Fastpf_usb> target;
    int socket = 0;
    bool ready = false;
    int result = -1;
    double seconds = 0;
    int64_t busyMs = 0;
    int64_t busUs = 0;
};

struct Run {
    double wallSeconds = 0;
    double hostCpuSeconds = 0;
    std::vector<Board> boards;
    bool ok = true;
};

int64_t boardBusyMs(SimUsbBus &sim, int socket)
{
    int64_t busy = 0;
    sim.withDevice(socket, [&busy](SimDevice &d) { busy = d.busyMs(); });
    return busy;
}

Run runBoards(int count, const LodImage &job, uint32_t flashBase)
{
    Run run;
    SimUsbBus sim;
    SimOptions options;
    options.pace = true;
    options.devicesPerPort = 1;
    options.lingerMs = 60000;
    QString error;
    if (!sim.start(count, options, &error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        run.ok = false;
        return run;
    }
    ScopedSimulatedUsbBus installed(sim);
    while (sim.devices().size() < count)
        QThread::msleep(10);

    run.boards.resize(size_t(count));
    // Bring every board up to a started programmer first: the restart and reattach
    // waits are the protocol's, not the programming run's.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < count; ++i) {
        Board &board = run.boards[size_t(i)];
        board.target = std::make_unique<Fastpf_usb>();
        board.target->setParameters(flashBase | kSimCalibOffset, 2 * kSimCalibSize,
                                    flashBase | kSimFactOffset, kSimFactSize);
        threads.emplace_back(QThread::create([&board, &job, &sim, i] {
            Fastpf_usb &t = *board.target;
            t.setDevice(sim.deviceName(i + 1));
            uint32_t chipId = 0;
            uint32_t uid = 0;
            QString programmer;
            board.ready = t.openLink() && t.probeTarget() && (t.copyJobImage(job), true)
                && t.readChipId(chipId)
                && t.applyChipFamily(chipId, false, QString(), programmer)
                       == TargetDevice::FamilyCheck::Accepted
                && t.loadProgrammer() && t.readUid(uid);
            t.image().computeChunkCrcs();
            board.socket = t.link().deviceName().section(QLatin1Char('-'), 1).toInt();
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        thread->wait();
    threads.clear();

    const int64_t simCpuBefore = sim.simCpuNs();
    for (Board &board : run.boards) {
        if (!board.ready) {
            run.ok = false;
            return run;
        }
        board.busyMs = boardBusyMs(sim, board.socket);
        board.busUs = sim.busTimeUs(board.socket);
    }
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (Board &board : run.boards) {
        threads.emplace_back(QThread::create([&board] {
            QElapsedTimer timer;
            timer.start();
            board.result = board.target->program(true, false);
            board.seconds = double(timer.nsecsElapsed()) / 1e9;
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        thread->wait();
    run.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    run.hostCpuSeconds = processCpuSeconds() - cpuBefore - double(sim.simCpuNs() - simCpuBefore) / 1e9;
    for (Board &board : run.boards) {
        run.ok = run.ok && board.result == 0;
        board.busyMs = boardBusyMs(sim, board.socket) - board.busyMs;
        board.busUs = sim.busTimeUs(board.socket) - board.busUs;
        board.target->closeLink();
    }
    UsbClaims::clear();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int kib = 1024;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArrayView(argv[i]) == "--kib")
            kib = QByteArray(argv[i + 1]).toInt();
    }
    QTemporaryDir dir;
    const uint32_t flashBase = uint32_t(findSimChipFamily(QStringLiteral("Q41"))->flashWindow) << 24;
    QList<uint32_t> words(kib * 256);
    QRandomGenerator random(5);
    for (uint32_t &w : words)
        w = random.generate();
    LodImage job;
    if (!job.loadRamrun(writeLod(dir.filePath(QStringLiteral("usb_ramrun.lod")),
                                 simProgrammerImage(0, SimLinkKind::Usb)))
        || job.load(writeLod(dir.filePath(QStringLiteral("firmware.lod")),
                             {{flashBase | kImageOffset, words}}))
               != LodImage::LoadOk) {
        std::fprintf(stderr, "cannot write the job\n");
        return 1;
    }

    std::printf("USB programming run, %d KiB a board, paced flash, full-speed pipe per board\n", kib);
    const Run one = runBoards(1, job, flashBase);
    const Run sixteen = runBoards(kPorts, job, flashBase);
    if (!one.ok || !sixteen.ok) {
        std::fprintf(stderr, "a board was not programmed\n");
        return 1;
    }
    auto report = [](const char *label, const Run &run) {
        double device = 0, modelled = 0;
        for (const Board &b : run.boards) {
            device += b.seconds;
            modelled += double(b.busyMs) / 1e3 + double(b.busUs) / 1e6;
        }
        device /= double(run.boards.size());
        modelled /= double(run.boards.size());
        std::printf("%-8s per device %.3f s; board busy + bus time %.3f s; host adds %.1f %%\n",
                    label, device, modelled, (device / modelled - 1.0) * 100.0);
    };
    report("1 board", one);
    report("16 boards", sixteen);
    const double bytes = double(kib) * 1024.0;
    const double rateOne = bytes / one.wallSeconds;
    const double rateSixteen = kPorts * bytes / sixteen.wallSeconds;
    std::printf("aggregate: 16 boards %.1f KiB/s, 16 x one board %.1f KiB/s, ratio %.2f x (goal >= 15)\n",
                rateSixteen / 1024, 16 * rateOne / 1024, rateSixteen / rateOne);
    std::printf("host CPU while 16 boards are busy: %.1f %% of one core (goal <= 10 %%; the "
                "simulated bus and boards excluded)\n",
                sixteen.hostCpuSeconds / sixteen.wallSeconds * 100.0);
    return 0;
}
