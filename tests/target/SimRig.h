// A simulated board on a pty, a target object linked to it and a job image with the
// board's flash programmer: what every test of a target object against the simulated
// target starts from.
#pragma once

#include "image/LodImage.h"
#include "sim/Simulator.h"
#include "target/Fastpf_top.h"

#include <QTemporaryDir>
#include <memory>

struct RigBlock {
    uint32_t address;
    QList<uint32_t> words;
};

class SimRig {
public:
    static constexpr int kPort = 7;
    static constexpr uint32_t kLowBase = 0x02000000;

    explicit SimRig(const SimOptions &options = SimOptions());
    ~SimRig();

    bool started() const { return m_started; }
    QString error() const { return m_error; }
    Simulator &sim() { return m_sim; }
    Fastpf_top &target() { return *m_target; }
    LodImage &job() { return m_job; }
    QString dir() const { return m_dir.path(); }
    uint32_t flashBase() const { return m_flashBase; }
    uint32_t calibBase() const { return m_flashBase | kSimCalibOffset; }
    uint32_t factBase() const { return m_flashBase | kSimFactOffset; }

    // Writes a LOD file of the blocks below the rig's folder and returns its path.
    QString writeLod(const QString &name, const QList<RigBlock> &blocks);
    // Writes the serial programmer built for a family tag (0: the generic one).
    QString writeProgrammer(uint8_t familyTag);
    // The job: the generic programmer plus these firmware blocks.
    bool loadJob(const QList<RigBlock> &blocks);

    // Opens the link and waits until the board answers the probe.
    bool connect();
    // Probe, CPU lock, host mode, working copy, chip family and programmer start.
    bool bringUp();
    // Flash bytes of the board (offset from the flash base).
    QByteArray flash(uint32_t offset, uint32_t length);
    QList<SimMailboxCommand> mailboxLog();
    QStringList violations();

private:
    QTemporaryDir m_dir;
    Simulator m_sim;
    std::unique_ptr<Fastpf_top> m_target;
    LodImage m_job;
    uint32_t m_flashBase = kLowBase;
    bool m_started = false;
    QString m_error;
};

// Random words from a fixed seed that differ from zeroed and erased flash.
QList<uint32_t> patternWords(int count, uint32_t seed);
