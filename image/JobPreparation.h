// Everything a download job needs, loaded once into the shared image before any device
// is served: the flash programmer, the chosen erase images, the firmware and the update
// file. Failures are reported once here and recorded in the job flags, which "Start all"
// and the single-port start check before any thread runs.
#pragma once

#include "config/DownloadSettings.h"
#include "config/ProductionRecord.h"
#include "config/Reporter.h"
#include "image/LodImage.h"

#include <QString>

#include <functional>

struct JobState {
    LodImage image;
    bool ramrunLoadFailed = false;
    bool firmwareLoadFailed = false;
    bool calibFileFailed = false;
    bool eraseLoadFailed = false;
    bool firmwareIsCalibFile = false; // the threads then update calibration only
    bool eraseImageLoaded = false;    // the full or the factory erase image precedes the firmware
    int usbStartDelayMs = 0;
    // The firmware and update files as loaded, for the production record; an empty name
    // when the job holds no such file.
    JobFileFacts firmwareFile;
    JobFileFacts updateFile;
};

// Loads the job into job.image and sets the flags. Every failure is reported (title
// "Error") after calling beforeMessage, and ends the preparation. Relative paths resolve
// against the working directory, which the application sets to its own directory. A
// calibration file as firmware moves the layout of `settings` to its flash base. Always
// returns true.
bool loadJobFiles(DownloadSettings &settings, Reporter &reporter, JobState &job,
                  const std::function<void()> &beforeMessage = {});

// Why a LOD input (firmware, erase image, calibration file) is refused before it is read:
// not a regular file, or larger than LodTextReader::kMaxFileBytes; empty otherwise.
QString lodFileRefusal(const QString &path);

// The message with which "Start all" refuses the job, or an empty string.
QString startAllRefusal(const DownloadSettings &settings, const JobState &job);

// The message with which the start of a single serial port is refused, or an empty string.
QString singlePortRefusal(const DownloadSettings &settings, const JobState &job);
