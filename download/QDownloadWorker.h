// The one port worker behind the serial and the USB rows: the report vocabulary of a port
// row (signals, status texts, colour codes, timer), the thread that runs the work loop,
// the stop handling, the work loop and device sequence written once over the link seam
// (PortLink), the removal wait, and the device-data steps that are the same on every link
// (chip family, UID, factory record, kept calibration parts, image preparation, serial
// numbers, the production record). A face (QDownloadThread, QDownloadUsbThread) adds its
// target object, its texts and what really differs: how a target is reached and taken
// over, and how a port lives (many devices per start, or one).
#pragma once

#include "config/ProductionRecord.h"
#include "config/SerialNumberPool.h"
#include "download/DeviceAttempt.h"
#include "download/DownloadContext.h"
#include "download/PortTables.h"
#include "download/StatusReport.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

class PortLink;
class TargetDevice;

class QDownloadWorker : public QObject {
    Q_OBJECT
public:
    // `flags`: the table of this worker's mode in context.ports.
    QDownloadWorker(DownloadContext &context, PortFlagTable &flags, QObject *parent = nullptr);
    ~QDownloadWorker() override;

    // Stores the row and connects the report signals to its widgets (by their slot
    // signatures, so this layer needs no widget classes). Connections are automatic:
    // emitted on the work loop's thread they are queued to the GUI thread.
    void setup(int portIndex, QObject *progressBar, QObject *statusCell, QObject *timeDisplay,
               QObject *lamp);

    // Runs the work loop on a thread of its own unless the port is already running. While
    // the thread of an earlier start is still finishing (it may sleep through its link
    // close), the start waits for that thread's end instead of blocking the caller, which
    // is the GUI thread. GUI thread.
    void start();
    // Asks the work loop to end, cancels a start still waiting, aborts the link and resets
    // the row to "Closed". GUI thread.
    void stop();
    // Asks the work loop to end and aborts the link, reporting nothing: for a close that
    // joins every worker next. Any thread.
    void halt();
    // Waits until the work loop's thread has ended; a start still waiting for it is dropped.
    void join();
    // A work loop runs, or a start waits for the previous one to end.
    bool isWorking() const;
    bool isStartPending() const { return m_startPending; }

    int portIndex() const { return m_portIndex; }
    // Whether the worker holds its port (see PortFlags::running).
    bool isRunning() const { return flags().running.load(); }

    // Refreshes the target's parameters and link settings from the settings (and the job's
    // flash layout). Only while the port is not running.
    void prepare();

signals:
    void setProgressBarValue(int value);
    void setProgressBarColor(int nType);
    void setStatusText(const QString &s);
    void setEclipse(int nType);
    void startTimer();
    void stopTimer();
    void setLCDType(int nType);
    void setStatusColor(int nType);
    void signalProgressValue(int value);
    // One signal per report, after the widget signals, for observers without widgets.
    void statusReported(int code, const QString &text);
    // A device attempt's record, once it is in the production log (before the report
    // of its end).
    void deviceRecorded(const ProductionRecord &record);
    // The work loop began to serve `port`: the serial port's name, or the USB board's socket.
    void portStarted(const QString &port);
    // What the row's last device or its port came to, for a display that keeps it after
    // the row's state moves on: the code it ended with (finished, failed, or closed for an
    // attempt a stop cut off) and its text; a port failure carries its reason.
    void resultReported(int code, const QString &text);
    // The work loop's thread has ended (sent on the GUI thread).
    void workEnded();

public slots:
    void setProgressValue(int value);

protected:
    // Rounds of queued events a face lets through between its polls.
    static constexpr int kEventPumpRounds = 2;
    // How a step ended. Failure texts are untranslated sources; the report translates them
    // in the context of the concrete thread class.
    struct Step {
        enum Kind { Done, Stopped, DeviceFailed, PortFailed };
        Kind kind = Done;
        const char *text = nullptr;
        QString arg;
        // Why a port failed, as the system said it; shown beside the text, never inside it.
        QString reason;

        bool done() const { return kind == Done; }
        static Step ok() { return {}; }
        static Step stopped() { return {Stopped, nullptr, {}, {}}; }
        static Step failDevice(const char *t, const QString &a = {}) { return {DeviceFailed, t, a, {}}; }
        static Step failPort(const char *t, const QString &why = {}) { return {PortFailed, t, {}, why}; }
    };

    // What a face gives the worker. Its target object, as the data operations and as the
    // link seam (the same object).
    virtual TargetDevice &device() = 0;
    virtual PortLink &link() = 0;
    // The link settings of the port from the settings.
    virtual void prepareLink() = 0;
    // The failure texts of the shared steps whose wording is the mode's own (translated in
    // the face's context).
    struct FaceTexts {
        const char *chipIdFailed;
        const char *programmerFailed;
        const char *portLost;
    };
    virtual const FaceTexts &texts() const = 0;
    // How long a row shows a device failure before the link is opened again or the work
    // loop ends.
    virtual int deviceFailurePauseMs() const = 0;
    // The port's life. Before the first device: beginWork (at the thread's start) and
    // connectLink (again after every device failure that leaves the port running);
    // servesOneDevice: the work loop ends after the first device, whatever came of it;
    // holdsPortUntilEnd: a stop leaves the port running until the work loop has let go of
    // it (else the stop frees it at once); releasePort: last of all, before the running
    // flag is cleared.
    virtual void beginWork() = 0;
    virtual Step connectLink() = 0;
    virtual bool servesOneDevice() const = 0;
    virtual bool holdsPortUntilEnd() const = 0;
    virtual void releasePort() {}
    // The device sequence's mode steps: a target on the link (found, or opened), under host
    // control up to its flash name and the start of the attempt; and checks the mode makes
    // before the device's image is built.
    virtual Step attachTarget() = 0;
    virtual Step takeControl() = 0;
    virtual Step checkDevice() { return Step::ok(); }
    // The programmer file the settings name for this mode.
    virtual QString programmerPath() const = 0;
    // How the production record names the link: "serial" or "usb", and the port.
    virtual QString modeName() const = 0;
    virtual QString portName() = 0;
    // The retries the current device has needed so far (its record counts them).
    virtual int deviceRetries() = 0;

    // Faces call it from their destructors, while their target still exists: stops a
    // work loop still running and waits for its end.
    void shutDown();

    DownloadContext &context() { return m_context; }
    const DownloadSettings &settings() const { return m_context.settings; }
    const JobState &job() const { return m_context.job; }
    std::atomic<uint32_t> &uidSlot() { return m_context.ports.uidSlots[m_portIndex]; }

    PortFlags &flags() const { return m_flags[size_t(m_portIndex)]; }
    bool stopRequested() const { return flags().stop.load(); }
    // Sleeps on the protocol clock; returns early (false) once a stop is requested.
    bool sleepUnlessStopped(int ms);

    void reportClosed();
    void reportIdle();
    void reportDownloading();
    // Puts the finished device's record into the production log, then reports "Finished!".
    // A device whose record cannot be written is not finished: the step fails it.
    Step reportFinished();
    // Reports the failure; a device attempt under way is recorded as failed first.
    void reportFailed(const Step &failure, bool withStopTimer);
    // Records an attempt still under way as stopped (stop, lost port, end of the work loop).
    void recordStopped();

    // Device-data steps shared by every link.
    void forgetSerialNumbers();
    Step applyChipFamily(TargetDevice &target, uint32_t chipId, const QString &programmerPath);
    Step readUid(TargetDevice &target);
    Step buildFactoryRecord(TargetDevice &target);
    // Reads back the calibration parts the job's .cfp does not replace and patches them
    // over the file's values.
    Step keepDeviceCalibration(TargetDevice &target);
    void prepareImage(TargetDevice &target);
    // Serial numbers of one device, the same on every link: takeSerialNumbers (called while
    // the factory record is built) takes and reserves the numbers the settings ask for;
    // programmed turns the result of the target's program step into the step's outcome and,
    // once any byte of the factory record has gone to the device, marks the numbers used
    // before anything else happens, failure or stop alike; releaseSerialNumbers returns
    // numbers not marked used (device failure before the record went out, stop, end of the
    // work loop).
    Step takeSerialNumbers();
    Step programmed(TargetDevice &target, int programResult);
    void releaseSerialNumbers();

private:
    // The work loop and the device sequence, over the face's hooks.
    void workLoop();
    Step serveDevice();
    Step identify();
    Step loadProgrammer();
    Step buildDeviceImage();
    Step waitForRemoval();
    // Returns true when the port may be connected again.
    bool failDevice(const Step &failure);
    void failPort(const Step &failure);
    void endWork();

    // Starts the work loop's thread; any earlier one has ended.
    void launch();
    QString translated(const char *source) const;
    // The report of a stage every widget of the row shows the same way.
    void reportStage(int code, const char *source, int progressValue, bool startsTimer = false);
    // Opens the record of a device attempt: the downloading stage was reached.
    void beginRecord();
    // The failure's text as the row shows it.
    QString failureText(const Step &failure) const;
    // Ends the open attempt with its result (see DeviceAttempt::end). Returns the failure
    // text when the log could not take its record, nullptr when it did or no attempt is
    // open.
    const char *endRecord(ProductionRecord::Result result, const QString &statusText);
    // Marks the device's numbers used, the ledger recording `outcome` (the device's end,
    // ok: finished, unless a stop is pending) with them; returns outcome when it is a failure,
    // else the marks' result.
    Step markSerialNumbersUsed(const Step &outcome);
    // The device holds the whole image: its bytes count as the attempt's payload.
    void recordPayload(TargetDevice &target);

    DownloadContext &m_context;
    PortFlagTable &m_flags;
    int m_portIndex = -1;
    QPointer<QObject> m_progressBar;
    QPointer<QObject> m_statusCell;
    QPointer<QObject> m_timeDisplay;
    QPointer<QObject> m_lamp;
    DeviceAttempt m_attempt;
    std::unique_ptr<QThread> m_thread;
    bool m_startPending = false;
};
