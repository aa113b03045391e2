// What a target object holds and does the same way on every link kind: the job parameters,
// the working copy of the job image, the chip family decision, the programmer file, the
// calibration and factory-record operations and the chip UID. Fastpf_top (serial) builds
// on it and adds what depends on its link; a USB twin does the same with its own.
#pragma once

#include "image/LodImage.h"
#include "target/FactoryRecord.h"
#include "target/ResendingAccess.h"

#include <QList>
#include <QString>
#include <cstdint>

class TargetDevice {
public:
    // Outcome of the chip family decision for one device.
    enum class FamilyCheck {
        Accepted,
        BaseMismatch,       // the firmware image's base does not suit the chip
        ProgrammerMissing,  // the family's programmer file could not be loaded
    };

    static constexpr uint32_t kProbeAddress = 0x01A24004;
    static constexpr uint32_t kProbeValue = 0x09120711;
    static constexpr int kRfDataSize = 5000;
    static constexpr int kAudioDataSize = 2400;
    static constexpr int kUidEventTimeoutMs = 3000;
    // Programmer state: idle after a successful load or run, failed otherwise.
    static constexpr int kProgrammerOk = 0;
    static constexpr int kProgrammerFailed = 2;

    TargetDevice() = default;
    virtual ~TargetDevice() = default;
    TargetDevice(const TargetDevice &) = delete;
    TargetDevice &operator=(const TargetDevice &) = delete;

    void setParameters(uint32_t calibBase, uint32_t calibSize, uint32_t factBase,
                       uint32_t factSize, uint32_t probeAddress = kProbeAddress,
                       uint32_t probeValue = kProbeValue, int rfDataSize = kRfDataSize,
                       int audioDataSize = kAudioDataSize);

    void copyJobImage(const LodImage &jobImage);
    bool readChipId(uint32_t &chipId);
    void selectFlashWindow(uint8_t window);
    bool loadProgrammerFile(const QString &path);

    // Looks the chip up in the family table and acts on it: checks the image base, moves
    // the data to the family's flash window and loads the family's own programmer.
    // `programmerPath` names the file when it could not be loaded.
    FamilyCheck applyChipFamily(uint32_t chipId, bool highImageBase,
                                const QString &configuredProgrammerPath,
                                QString &programmerPath);

    QString readFlashName();

    int checkRfCalibration();
    bool readRfCalibration(QList<uint32_t> &buffer);
    bool readAudioCalibration(QList<uint32_t> &buffer);
    bool readOtherCalibration(QList<uint32_t> &buffer);
    // Puts device calibration words into the working copy at a byte offset of the area.
    void patchCalibration(const QList<uint32_t> &buffer, int offset, int length);

    // A record of the factory size, all 0xFF.
    FactoryRecord newFactoryRecord() const;
    // Fills `record` from the device's factory sector (the part beyond 1 KiB stays 0xFF).
    bool readFactoryRecord(FactoryRecord &record);
    // Puts the record into the working copy: in place of the erase image's block at the
    // factory base when there is one, else as a block of its own.
    void storeFactoryRecord(const FactoryRecord &record, bool eraseImageLoaded);
    // A byte of the stored factory record has gone to the device in this device's program
    // run: the device may hold the record's serial numbers, whatever the run's result.
    bool factoryRecordSent() const { return m_factoryRecordSent; }

    // Waits for the chip UID event and stores its encrypted value in `slot`; `slot` is
    // left alone when no event comes.
    bool readUid(uint32_t &slot, int timeoutMs = kUidEventTimeoutMs);

    // The device's retries so far: reads resent, buffers written again, sequences started
    // again. A new device starts with none and the full budget.
    int retries() { return access().retries(); }
    // Of those, the requests the link sent again on its own while a reply was slow.
    int earlyResends() { return access().earlyResends() - access().earlyResendsBefore(); }
    void resetRetries() { access().resetRetries(); }

    LodImage &image() { return m_image; }
    int blockCount() const { return m_blockCount; }
    float progress() const { return m_progress; }
    int programmerState() const { return m_programmerState; }
    uint32_t calibBase() const { return m_calibBase; }
    uint32_t factBase() const { return m_factBase; }

protected:
    virtual ResendingAccess &access() = 0;
    // For the program run: notes when the factory record's block starts to go out.
    void noteBlockSending(const LodBlock &block);

    LodImage m_image;
    int m_blockCount = 0;
    float m_progress = 0.0f;
    int m_programmerState = kProgrammerFailed;
    uint32_t m_factBase = 0;
    uint32_t m_calibBase = 0;
    uint32_t m_probeAddress = kProbeAddress;
    uint32_t m_calibSize = 0;
    uint32_t m_factSize = 0;
    uint32_t m_probeValue = kProbeValue;
    int m_rfDataSize = kRfDataSize;
    int m_audioDataSize = kAudioDataSize;
    bool m_factoryRecordStored = false;
    bool m_factoryRecordSent = false;
};
