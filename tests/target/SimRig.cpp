// Test rig: simulated board, linked target object and job image.
#include "SimRig.h"

#include "link/PortName.h"
#include "sim/SimLodWriter.h"
#include "sim/SimProgrammerImage.h"

#include <QDir>
#include <QRandomGenerator>

namespace {
constexpr int kConnectAttempts = 50;
}

SimRig::SimRig(const SimOptions &options)
    : m_target(std::make_unique<Fastpf_top>())
{
    const SimChipFamily *family = findSimChipFamily(options.family);
    if (family)
        m_flashBase = uint32_t(family->flashWindow) << 24;
    m_started = m_sim.start(1, options, &m_error);
    if (!m_started)
        return;
    PortName::setOverride(kPort, m_sim.devicePath(1));
    m_target->setParameters(calibBase(), 2 * kSimCalibSize, factBase(), kSimFactSize);
}

SimRig::~SimRig()
{
    m_target->closeLink();
    m_sim.stop();
    PortName::setOverride(kPort, QString());
}

QString SimRig::writeLod(const QString &name, const QList<RigBlock> &blocks)
{
    const QString path = QDir(m_dir.path()).filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    SimLodWriter writer;
    writer.open(path);
    for (const RigBlock &block : blocks) {
        writer.address(block.address);
        for (uint32_t word : block.words)
            writer.word(word);
    }
    writer.checksumLine();
    return writer.close() ? path : QString();
}

QString SimRig::writeProgrammer(uint8_t familyTag)
{
    QList<RigBlock> blocks;
    for (const SimLodSection &section : simProgrammerImage(familyTag, SimLinkKind::Serial))
        blocks.append({section.address, section.words});
    return writeLod(QStringLiteral("ramrun/") + simProgrammerFileName(familyTag, SimLinkKind::Serial),
                    blocks);
}

bool SimRig::loadJob(const QList<RigBlock> &blocks)
{
    m_job.clear();
    if (!m_job.loadRamrun(writeProgrammer(0)))
        return false;
    return m_job.load(writeLod(QStringLiteral("firmware.lod"), blocks)) == LodImage::LoadOk;
}

bool SimRig::connect()
{
    if (!m_target->initLink(kPort, 921600, SerialLink::FlowXonXoff) || !m_target->openLink())
        return false;
    for (int i = 0; i < kConnectAttempts; ++i) {
        if (m_target->probeTarget())
            return true;
    }
    return false;
}

bool SimRig::bringUp()
{
    uint32_t chipId = 0;
    QString programmerPath;
    if (!connect() || !m_target->lockCpu() || !m_target->enterHostMode())
        return false;
    m_target->copyJobImage(m_job);
    return m_target->readChipId(chipId)
        && m_target->applyChipFamily(chipId, m_flashBase != kLowBase, QString(), programmerPath)
               == TargetDevice::FamilyCheck::Accepted
        && m_target->loadProgrammer();
}

QByteArray SimRig::flash(uint32_t offset, uint32_t length)
{
    QByteArray bytes;
    m_sim.withDevice(1, [&](SimDevice &d) { bytes = d.flash().read(offset, length); });
    return bytes;
}

QList<SimMailboxCommand> SimRig::mailboxLog()
{
    QList<SimMailboxCommand> log;
    m_sim.withDevice(1, [&](SimDevice &d) { log = d.mailboxLog(); });
    return log;
}

QStringList SimRig::violations()
{
    QStringList list;
    m_sim.withDevice(1, [&](SimDevice &d) { list = d.violations(); });
    return list;
}

QList<uint32_t> patternWords(int count, uint32_t seed)
{
    QRandomGenerator random(seed);
    QList<uint32_t> words(count);
    for (uint32_t &w : words)
        w = random.generate() | 0x00CC0000u;
    return words;
}
