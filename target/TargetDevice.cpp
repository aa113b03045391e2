// Link-independent operations of a target object.
#include "target/TargetDevice.h"

#include "target/ChipFamily.h"
#include "target/TargetAccess.h"
#include "target/TargetData.h"
#include "target/TargetProcedures.h"
#include "target/UidEncrypt.h"

#include <QtEndian>
#include <algorithm>

namespace {
constexpr uint32_t kWindowMask = 0x00FFFFFF;
}

void TargetDevice::setParameters(uint32_t calibBase, uint32_t calibSize, uint32_t factBase,
                                 uint32_t factSize, uint32_t probeAddress, uint32_t probeValue,
                                 int rfDataSize, int audioDataSize)
{
    m_calibBase = calibBase;
    m_calibSize = calibSize;
    m_factBase = factBase;
    m_factSize = factSize;
    m_probeAddress = probeAddress;
    m_probeValue = probeValue;
    m_rfDataSize = rfDataSize;
    m_audioDataSize = audioDataSize;
}

void TargetDevice::copyJobImage(const LodImage &jobImage)
{
    m_image.copyFrom(jobImage);
    m_blockCount = m_image.blockCount();
    m_factoryRecordStored = false;
    m_factoryRecordSent = false;
}

bool TargetDevice::readChipId(uint32_t &chipId)
{
    return TargetProcedures::readChipId(access(), chipId);
}

void TargetDevice::selectFlashWindow(uint8_t window)
{
    const uint32_t top = static_cast<uint32_t>(window) << 24;
    m_calibBase = (m_calibBase & kWindowMask) | top;
    m_factBase = (m_factBase & kWindowMask) | top;
}

bool TargetDevice::loadProgrammerFile(const QString &path)
{
    return m_image.loadRamrun(path);
}

TargetDevice::FamilyCheck TargetDevice::applyChipFamily(uint32_t chipId, bool highImageBase,
                                                        const QString &configuredProgrammerPath,
                                                        QString &programmerPath)
{
    const ChipFamily *family = findChipFamily(chipModelNumber(chipId));
    if (!family)
        return FamilyCheck::Accepted;
    if (!imageBaseMatches(*family, highImageBase))
        return FamilyCheck::BaseMismatch;
    if (family->flashWindow)
        selectFlashWindow(family->flashWindow);
    programmerPath = familyProgrammerPath(*family, configuredProgrammerPath);
    if (!programmerPath.isEmpty() && !loadProgrammerFile(programmerPath))
        return FamilyCheck::ProgrammerMissing;
    return FamilyCheck::Accepted;
}

QString TargetDevice::readFlashName()
{
    return TargetProcedures::readFlashName(access());
}

int TargetDevice::checkRfCalibration()
{
    return TargetData::checkRfCalibration(access(), m_calibBase, m_rfDataSize);
}

bool TargetDevice::readRfCalibration(QList<uint32_t> &buffer)
{
    return TargetData::readArea(access(), m_calibBase, m_rfDataSize / 4, buffer, true, true);
}

bool TargetDevice::readAudioCalibration(QList<uint32_t> &buffer)
{
    return TargetData::readArea(access(), m_calibBase + static_cast<uint32_t>(m_rfDataSize),
                                m_audioDataSize / 4, buffer, true, true);
}

bool TargetDevice::readOtherCalibration(QList<uint32_t> &buffer)
{
    const uint32_t offset = static_cast<uint32_t>(m_rfDataSize + m_audioDataSize);
    return TargetData::readArea(access(), m_calibBase + offset,
                                TargetData::kOtherCalibrationBytes / 4, buffer, true, true);
}

void TargetDevice::patchCalibration(const QList<uint32_t> &buffer, int offset, int length)
{
    m_image.patchWords(m_calibBase, buffer, offset, length);
}

FactoryRecord TargetDevice::newFactoryRecord() const
{
    return FactoryRecord(static_cast<int>(m_factSize));
}

bool TargetDevice::readFactoryRecord(FactoryRecord &record)
{
    const int words = std::min(TargetData::kFactoryReadBytes, record.size()) / 4;
    QList<uint32_t> values;
    if (!TargetData::readArea(access(), m_factBase, words, values, true, true))
        return false;
    QByteArray &bytes = record.bytes();
    bytes.fill(char(0xFF));
    for (int i = 0; i < words; ++i)
        qToLittleEndian(values.at(i), bytes.data() + 4 * i);
    return true;
}

void TargetDevice::storeFactoryRecord(const FactoryRecord &record, bool eraseImageLoaded)
{
    const QList<uint32_t> words = record.words();
    const int byteLength = static_cast<int>(words.size()) * 4;
    if (eraseImageLoaded && m_image.findBlock(m_factBase) >= 0)
        m_image.replaceBlockWords(words, m_factBase, byteLength);
    else
        m_image.appendBlock(words, m_factBase, byteLength);
    m_factoryRecordStored = true;
}

void TargetDevice::noteBlockSending(const LodBlock &block)
{
    if (m_factoryRecordStored && block.address == m_factBase)
        m_factoryRecordSent = true;
}

bool TargetDevice::readUid(uint32_t &slot, int timeoutMs)
{
    uint32_t raw = 0;
    if (!access().waitAnyEvent(timeoutMs, raw))
        return false;
    slot = EncryptUID(raw);
    return true;
}
