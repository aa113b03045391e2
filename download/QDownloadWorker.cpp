// Row reports, thread handling and the device-data steps every link shares.
#include "download/QDownloadWorker.h"

#include "config/SerialLedger.h"
#include "image/CalibMerge.h"
#include "link/ProtocolClock.h"
#include "target/ChipFamily.h"
#include "target/FlashProgrammer.h"
#include "target/PortLink.h"
#include "target/TargetDevice.h"

#include <QCoreApplication>
#include <QList>
#include <algorithm>

namespace {

// Slices of the long pauses, so a stop ends them promptly.
constexpr int kStopPollMs = 100;
// How often a present target is probed while the worker waits for its removal.
constexpr int kRemovalProbeIntervalMs = 100;
// How long a row shows a port failure before the work loop ends.
constexpr int kPortFailurePauseMs = 2000;

// The shared serial-number ledger did not answer: the device fails and nothing of it is
// recorded used; the next device connects afresh.
const char *const kLedgerLostText =
    QT_TRANSLATE_NOOP("QDownloadWorker", "Lost the serial-number database!");

// How the row and the records name an attempt a stop ended.
const char *const kStoppedText = QT_TRANSLATE_NOOP("QDownloadWorker", "Closed");
// The result such an attempt leaves on its row.
const char *const kStoppedResult = QT_TRANSLATE_NOOP("QDownloadWorker", "Stopped");

} // namespace

QDownloadWorker::QDownloadWorker(DownloadContext &context, PortFlagTable &flags,
                                 QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_flags(flags)
    , m_attempt(context.pools, context.outbox, context.productionLog)
{
}

QDownloadWorker::~QDownloadWorker()
{
    // The face shuts down in its own destructor, before its target goes away.
    Q_ASSERT(!isWorking());
}

void QDownloadWorker::shutDown()
{
    if (isWorking())
        halt();
    join();
}

void QDownloadWorker::prepare()
{
    flags().running.store(false);
    const DownloadSettings &s = settings();
    device().setParameters(s.calibBase, s.calibSize, s.factBase, s.factSize);
    prepareLink();
}

void QDownloadWorker::setup(int portIndex, QObject *progressBar, QObject *statusCell,
                            QObject *timeDisplay, QObject *lamp)
{
    m_portIndex = portIndex;
    m_progressBar = progressBar;
    m_statusCell = statusCell;
    m_timeDisplay = timeDisplay;
    m_lamp = lamp;
    if (progressBar) {
        connect(this, SIGNAL(setProgressBarColor(int)), progressBar, SLOT(setColors(int)));
        connect(this, SIGNAL(signalProgressValue(int)), progressBar, SLOT(setProgressValue(int)));
        connect(this, SIGNAL(setProgressBarValue(int)), progressBar, SLOT(setProgressValue(int)));
    }
    if (statusCell) {
        connect(this, SIGNAL(setStatusText(QString)), statusCell, SLOT(setLineText(QString)));
        connect(this, SIGNAL(setStatusColor(int)), statusCell, SLOT(setColors(int)));
    }
    if (lamp)
        connect(this, SIGNAL(setEclipse(int)), lamp, SLOT(setEclipse(int)));
    if (timeDisplay) {
        connect(this, SIGNAL(setLCDType(int)), timeDisplay, SLOT(updateType(int)));
        connect(this, SIGNAL(startTimer()), timeDisplay, SLOT(startTimer()));
        connect(this, SIGNAL(stopTimer()), timeDisplay, SLOT(stopTimer()));
    }
}

void QDownloadWorker::start()
{
    if (m_portIndex < 0 || flags().running.load() || m_startPending)
        return;
    // A thread that already gave the port up may still be on its last lines; joining it
    // here would freeze the window. Its end starts the port (see launch()).
    if (m_thread && !m_thread->isFinished()) {
        m_startPending = true;
        return;
    }
    launch();
}

void QDownloadWorker::launch()
{
    join();
    // Set here rather than in the thread: a second start, or a stop, may follow at once.
    flags().running.store(true);
    flags().stop.store(false);
    m_thread.reset(QThread::create([this] { workLoop(); }));
    m_thread->setObjectName(QStringLiteral("download-port-%1").arg(m_portIndex + 1));
    QThread *thread = m_thread.get();
    // Queued to this object's (the GUI) thread. The address alone could name a later
    // thread, so the start goes ahead only for the current one once it has finished.
    connect(thread, &QThread::finished, this, [this, thread] {
        if (m_thread.get() != thread || !m_thread->isFinished())
            return;
        emit workEnded();
        if (!m_startPending)
            return;
        m_startPending = false;
        launch();
    });
    m_thread->start();
}

void QDownloadWorker::stop()
{
    m_startPending = false;
    halt();
    uidSlot().store(kNoChipUid);
    // A port that needs no letting go may be started again at once; the start then
    // waits for this work loop's end.
    if (!holdsPortUntilEnd())
        flags().running.store(false);
    reportClosed();
}

void QDownloadWorker::halt()
{
    flags().stop.store(true);
    link().abortLink();
}

void QDownloadWorker::join()
{
    m_startPending = false;
    if (m_thread) {
        m_thread->wait();
        m_thread.reset();
    }
}

bool QDownloadWorker::isWorking() const
{
    return m_startPending || (m_thread && m_thread->isRunning());
}

void QDownloadWorker::setProgressValue(int value)
{
    emit signalProgressValue(value);
}

bool QDownloadWorker::sleepUnlessStopped(int ms)
{
    for (int slept = 0; slept < ms; slept += kStopPollMs) {
        if (stopRequested())
            return false;
        ProtocolClock::sleepMs(std::min(kStopPollMs, ms - slept));
    }
    return !stopRequested();
}

void QDownloadWorker::workLoop()
{
    beginWork();
    for (;;) {
        Step step = connectLink();
        while (step.done()) {
            step = serveDevice();
            if (servesOneDevice())
                break;
        }
        if (step.kind == Step::DeviceFailed && failDevice(step) && !servesOneDevice())
            continue;
        if (step.kind == Step::PortFailed)
            failPort(step);
        break;
    }
    endWork();
}

QDownloadWorker::Step QDownloadWorker::serveDevice()
{
    uidSlot().store(kNoChipUid);
    forgetSerialNumbers();
    reportIdle();

    TargetDevice &target = device();
    Step step = attachTarget();
    if (step.done())
        step = takeControl();
    if (step.done())
        step = identify();
    if (step.done())
        step = loadProgrammer();
    if (step.done())
        step = readUid(target);
    if (step.done())
        step = checkDevice();
    if (step.done())
        step = buildDeviceImage();
    if (step.done())
        step = programmed(target, link().program(!job().firmwareIsCalibFile, settings().ISRFCRC));
    if (step.done())
        step = reportFinished();
    if (!step.done())
        return step;
    return waitForRemoval();
}

// The job's working copy, chip identity and family.
QDownloadWorker::Step QDownloadWorker::identify()
{
    TargetDevice &target = device();
    target.copyJobImage(job().image);
    if (stopRequested())
        return Step::stopped();
    uint32_t chipId = 0;
    if (!target.readChipId(chipId))
        return Step::failDevice(texts().chipIdFailed);
    return applyChipFamily(target, chipId, programmerPath());
}

QDownloadWorker::Step QDownloadWorker::loadProgrammer()
{
    if (stopRequested())
        return Step::stopped();
    if (!link().loadProgrammer())
        return Step::failDevice(texts().programmerFailed);
    return Step::ok();
}

// The device's own copy: factory record (not for a calibration-only job) and kept
// calibration parts, then checksums.
QDownloadWorker::Step QDownloadWorker::buildDeviceImage()
{
    TargetDevice &target = device();
    Step step;
    if (!job().firmwareIsCalibFile)
        step = buildFactoryRecord(target);
    if (step.done())
        step = keepDeviceCalibration(target);
    if (!step.done())
        return step;
    if (stopRequested())
        return Step::stopped();
    prepareImage(target);
    return Step::ok();
}

QDownloadWorker::Step QDownloadWorker::waitForRemoval()
{
    while (link().probeTarget()) {
        if (stopRequested())
            return Step::stopped();
        if (link().portLost())
            return Step::failPort(texts().portLost);
        ProtocolClock::sleepMs(kRemovalProbeIntervalMs);
    }
    return stopRequested() ? Step::stopped() : Step::ok();
}

bool QDownloadWorker::failDevice(const Step &failure)
{
    releaseSerialNumbers();
    if (stopRequested())
        return false;
    reportFailed(failure, true);
    if (stopRequested())
        return false;
    link().closeLink();
    // The port stays marked running through the pause: the worker still holds it.
    return sleepUnlessStopped(deviceFailurePauseMs());
}

void QDownloadWorker::failPort(const Step &failure)
{
    reportFailed(failure, false);
    sleepUnlessStopped(kPortFailurePauseMs);
}

void QDownloadWorker::endWork()
{
    // A stop may have come between take and program.
    releaseSerialNumbers();
    link().closeLink();
    recordStopped();
    reportClosed();
    emit stopTimer();
    uidSlot().store(kNoChipUid);
    releasePort();
    // Last: from here on the port may be started again.
    flags().running.store(false);
}

QString QDownloadWorker::translated(const char *source) const
{
    // A text belongs to the class that names it: the stages to this one, the port and
    // target failures to the serial or USB thread.
    for (const QMetaObject *meta = metaObject(); meta; meta = meta->superClass()) {
        const QString text = QCoreApplication::translate(meta->className(), source);
        if (text != QLatin1String(source))
            return text;
    }
    return QString::fromUtf8(source);
}

void QDownloadWorker::reportStage(int code, const char *source, int progressValue,
                                  bool startsTimer)
{
    emit setLCDType(code);
    emit setProgressBarColor(code);
    emit setProgressBarValue(progressValue);
    emit setStatusColor(code);
    const QString text = translated(source);
    emit setStatusText(text);
    emit setEclipse(code);
    if (startsTimer)
        emit startTimer();
    emit statusReported(code, text);
}

void QDownloadWorker::reportClosed()
{
    reportStage(StatusCode::Closed, kStoppedText, -1);
}

void QDownloadWorker::reportIdle()
{
    reportStage(StatusCode::Idle, QT_TR_NOOP("Idle"), -1);
}

void QDownloadWorker::reportDownloading()
{
    beginRecord();
    reportStage(StatusCode::Downloading, QT_TR_NOOP("Downloading..."), 0, true);
}

QDownloadWorker::Step QDownloadWorker::reportFinished()
{
    const char *finished = QT_TR_NOOP("Finished!");
    if (const char *failure = endRecord(ProductionRecord::Result::Finished, translated(finished))) {
        // Still the same attempt: the failure that follows is what the records should hold.
        m_attempt.reopen();
        return Step::failDevice(failure);
    }
    reportStage(StatusCode::Finished, finished, 100);
    emit resultReported(StatusCode::Finished, translated(finished));
    return Step::ok();
}

QString QDownloadWorker::failureText(const Step &failure) const
{
    QString text = translated(failure.text);
    if (!failure.arg.isNull())
        text = text.arg(failure.arg);
    return text;
}

void QDownloadWorker::reportFailed(const Step &failure, bool withStopTimer)
{
    const QString text = failureText(failure);
    // The device has failed either way; a record that cannot be written changes nothing.
    endRecord(ProductionRecord::Result::Failed, text);
    emit setProgressBarColor(StatusCode::Failed);
    emit setStatusColor(StatusCode::Failed);
    emit setStatusText(text);
    emit setEclipse(StatusCode::Failed);
    if (withStopTimer)
        emit stopTimer();
    emit statusReported(StatusCode::Failed, text);
    emit resultReported(StatusCode::Failed,
                        failure.reason.isEmpty() ? text : tr("%1 (%2)").arg(text, failure.reason));
}

void QDownloadWorker::recordStopped()
{
    if (!m_attempt.isOpen())
        return;
    endRecord(ProductionRecord::Result::Stopped, translated(kStoppedText));
    emit resultReported(StatusCode::Closed, translated(kStoppedResult));
}

void QDownloadWorker::beginRecord()
{
    ProductionRecord identity;
    // One name for the station wherever its numbers and records go.
    identity.station = stationIdentity(settings());
    identity.mode = modeName();
    identity.row = m_portIndex + 1;
    identity.port = portName();
    identity.firmware = job().firmwareFile;
    identity.update = job().updateFile;
    m_attempt.begin(identity, m_context.pools.ledger());
}

const char *QDownloadWorker::endRecord(ProductionRecord::Result result, const QString &statusText)
{
    if (!m_attempt.isOpen())
        return nullptr;
    const bool logged = m_attempt.end(result, statusText, deviceRetries());
    // Every attempt counts once: a finished device whose line failed is reported again as
    // failed, with its record.
    if (logged || result != ProductionRecord::Result::Finished)
        emit deviceRecorded(m_attempt.record());
    return logged ? nullptr : QT_TR_NOOP("Can't write the production log!");
}

void QDownloadWorker::recordPayload(TargetDevice &target)
{
    qint64 bytes = 0;
    for (const LodBlock &block : target.image().blocks())
        bytes += qint64(block.words.size()) * qint64(sizeof(uint32_t));
    m_attempt.record().payloadBytes = bytes;
}

void QDownloadWorker::forgetSerialNumbers()
{
    m_attempt.forgetNumbers();
}

QDownloadWorker::Step QDownloadWorker::applyChipFamily(TargetDevice &target, uint32_t chipId,
                                                       const QString &programmerPath)
{
    m_attempt.record().chipId = chipId;
    if (const ChipFamily *family = findChipFamily(chipModelNumber(chipId)))
        m_attempt.record().chipFamily = QString::fromLatin1(family->name);
    QString familyProgrammer;
    switch (target.applyChipFamily(chipId, settings().flashBaseFlag, programmerPath,
                                   familyProgrammer)) {
    case TargetDevice::FamilyCheck::Accepted:
        return Step::ok();
    case TargetDevice::FamilyCheck::BaseMismatch:
        return Step::failDevice(QT_TR_NOOP("Base address was not matched!"));
    case TargetDevice::FamilyCheck::ProgrammerMissing:
        return Step::failDevice(QT_TR_NOOP("%1 file was not existed!"), familyProgrammer);
    }
    return Step::ok();
}

QDownloadWorker::Step QDownloadWorker::readUid(TargetDevice &target)
{
    uint32_t uid = kNoChipUid;
    const bool read = target.readUid(uid);
    uidSlot().store(uid);
    if (read)
        m_attempt.record().encryptedUid = uid;
    if (!read && settings().ISSETUID)
        return Step::failDevice(QT_TR_NOOP("Get UID failed!"));
    return stopRequested() ? Step::stopped() : Step::ok();
}

QDownloadWorker::Step QDownloadWorker::buildFactoryRecord(TargetDevice &target)
{
    const DownloadSettings &s = settings();
    const bool needed = s.ISGET || s.ISSET || s.ISFUN || s.USEMBSN || s.USEPSN || s.ISSETUID
                        || (s.ISLCDCANCFG && s.SELLCD);
    if (!needed)
        return Step::ok();

    FactoryRecord record = target.newFactoryRecord();
    // Behind a factory erase the device's old record is gone anyway: start from erased bytes.
    if (!job().eraseImageLoaded && !target.readFactoryRecord(record))
        return Step::failDevice(QT_TR_NOOP("Read factory setting data failed!"));
    if (s.ISGET && !record.checkWorksiteFlag(FactoryRecord::flagFromText(s.PREBIT_FLAG)))
        return Step::failDevice(QT_TR_NOOP("Check the former worksite flag failed!"));
    if (s.ISSET)
        record.setWorksiteFlag(FactoryRecord::flagFromText(s.SETBIT_FLAG));
    if (s.ISFUN)
        record.setPowerOnMode(FactoryRecord::flagFromText(s.SETFUN_FLAG));
    if (s.USEMBSN || s.USEPSN) {
        const Step taken = takeSerialNumbers();
        if (!taken.done())
            return taken;
    }
    if (s.USEMBSN)
        record.placeMbsn(m_attempt.mbsn(), m_context.pools.mbsn.serialLength());
    if (s.USEPSN)
        record.placePsn(m_attempt.psn(), m_context.pools.psn.serialLength());
    if (s.ISLCDCANCFG && s.SELLCD)
        record.placeLcdId(s.LCDID);
    if (s.ISSETUID)
        record.placeUid(uidSlot().load());
    target.storeFactoryRecord(record, job().eraseImageLoaded);
    return Step::ok();
}

QDownloadWorker::Step QDownloadWorker::keepDeviceCalibration(TargetDevice &target)
{
    const CalibPartSelection selection =
        calibPartSelection(settings(), job().firmwareIsCalibFile);
    if (selection.variant == CalibVariant::None)
        return Step::ok();
    QList<uint32_t> buffer;
    if (selection.keepAudio) {
        if (!target.readAudioCalibration(buffer))
            return Step::failDevice(QT_TR_NOOP("Read audio data from target failed!"));
        target.patchCalibration(buffer, CalibArea::kAudioOffset, CalibArea::kAudioSize);
    }
    if (selection.keepRf) {
        if (!target.readRfCalibration(buffer))
            return Step::failDevice(QT_TR_NOOP("Read RF data from target failed!"));
        target.patchCalibration(buffer, CalibArea::kRfOffset, CalibArea::kRfSize);
    }
    if (selection.keepGpadc) {
        if (!target.readOtherCalibration(buffer))
            return Step::failDevice(selection.variant == CalibVariant::CalibrationOnly
                                        ? QT_TR_NOOP("Read other data from target failed!")
                                        : QT_TR_NOOP("Read Other data from target failed!"));
        target.patchCalibration(buffer, CalibArea::kGpadcOffset, CalibArea::kGpadcSize);
    }
    return Step::ok();
}

void QDownloadWorker::prepareImage(TargetDevice &target)
{
    if (calibPartSelection(settings(), job().firmwareIsCalibFile).recomputeRfCrc)
        target.image().updateCalibCrc(target.calibBase());
    target.image().computeChunkCrcs();
}

QDownloadWorker::Step QDownloadWorker::takeSerialNumbers()
{
    // A device that needs a number and cannot get one fails before anything is written;
    // a number taken for it already goes back with the failure.
    const auto failure = m_attempt.takeNumbers(settings().USEMBSN, settings().USEPSN);
    if (!failure)
        return Step::ok();
    const bool mbsn = failure->kind == SerialKind::Mbsn;
    switch (failure->why) {
    case DeviceAttempt::TakeFailure::LedgerLost:
        return Step::failDevice(kLedgerLostText);
    case DeviceAttempt::TakeFailure::Unrecorded:
        return Step::failDevice(mbsn ? QT_TR_NOOP("Can't update the MBSN reservation file!")
                                     : QT_TR_NOOP("Can't update the phone SN reservation file!"));
    case DeviceAttempt::TakeFailure::Exhausted:
        break;
    }
    return Step::failDevice(mbsn ? QT_TR_NOOP("No MBSN left in the pool!") : QT_TR_NOOP("No PSN left in the pool!"));
}

QDownloadWorker::Step QDownloadWorker::programmed(TargetDevice &target, int programResult)
{
    // The program step gives 0 on success, a negative programmer result otherwise.
    if (programResult >= 0) {
        // Before the marks: the ledger keeps the record they carry as the log will.
        recordPayload(target);
        return markSerialNumbersUsed(Step::ok());
    }
    Step failure;
    switch (programResult) {
    case FlashProgrammer::VerifyFailed:
    case FlashProgrammer::FinishFailed:
        failure = Step::failDevice(QT_TR_NOOP("Verify flash failed!"));
        break;
    case FlashProgrammer::MagicMismatch:
        failure = Step::failDevice(QT_TR_NOOP("Magic number error!"));
        break;
    case FlashProgrammer::RfCrcFailed:
        failure = Step::failDevice(QT_TR_NOOP("Calib RF CRC failed!"));
        break;
    default:
        failure = Step::failDevice(QT_TR_NOOP("Fast programmer file failed!"));
        break;
    }
    // Once part of the factory record has gone out, the device may carry its numbers
    // whatever went wrong after: they are spent, never handed to another device.
    return target.factoryRecordSent() ? markSerialNumbersUsed(failure) : failure;
}

QDownloadWorker::Step QDownloadWorker::markSerialNumbersUsed(const Step &outcome)
{
    // The device now holds its numbers: mark both before anything else, so no number in a
    // device is ever missing from the history. The history file must hold a number before
    // its device is reported finished. A stop is looked at once, here, so that the record
    // the ledger keeps with the marks tells how the attempt ends.
    const bool stopping = outcome.done() && stopRequested();
    const uint32_t uidValue = uidSlot().load();
    const std::optional<uint32_t> uid =
        uidValue == kNoChipUid ? std::nullopt : std::optional<uint32_t>(uidValue);

    const ProductionRecord::Result result = !outcome.done() ? ProductionRecord::Result::Failed
                                            : stopping      ? ProductionRecord::Result::Stopped
                                                            : ProductionRecord::Result::Finished;
    const QString resultText = !outcome.done() ? failureText(outcome)
                               : stopping      ? translated(kStoppedText)
                                               : translated(QT_TR_NOOP("Finished!"));
    const DeviceAttempt::Marked marked = m_attempt.markNumbersUsed(uid, result, resultText, deviceRetries());
    // A device that failed keeps its own failure text.
    if (!outcome.done())
        return outcome;
    switch (marked) {
    case DeviceAttempt::Marked::Done:
        break;
    case DeviceAttempt::Marked::LedgerLost:
        return Step::failDevice(kLedgerLostText);
    case DeviceAttempt::Marked::MbsnHistoryFailed:
        return Step::failDevice(QT_TR_NOOP("Can't update the History MBSN file!"));
    case DeviceAttempt::Marked::PsnHistoryFailed:
        return Step::failDevice(QT_TR_NOOP("Can't update the History phone SN file!"));
    }
    return stopping ? Step::stopped() : Step::ok();
}

void QDownloadWorker::releaseSerialNumbers()
{
    m_attempt.releaseNumbers();
}
