// The reading the main window does at start-up, run without a window (--check): every
// message the window would show goes to the Reporter, and a summary of what was read is
// printed; the exit code is 2 when "Start all" would refuse the job, 1 when it would start
// but a port in use cannot be reached (a serial port missing or without access, a USB bus
// that cannot be read). Each start-up step is one read function and one print function;
// steps run in the window's order, the ports last.
#pragma once

#include "config/DownloadSettings.h"
#include "config/FlashDescriptor.h"
#include "config/SerialNumberPool.h"
#include "config/Reporter.h"
#include "image/FlashLayout.h"
#include "image/JobPreparation.h"

#include <QCoreApplication>
#include <QString>
#include <QTextStream>

class StartupCheck {
    Q_DECLARE_TR_FUNCTIONS(StartupCheck)

public:
    StartupCheck(const QString &appDir, Reporter &reporter);

    // Runs every step, prints the summary to `out` and returns the process exit code.
    int run(QTextStream &out);

private:
    void readSettings();
    void readDeviceLists();
    void readFirmwareHeader();
    void prepareSerialNumberPools();
    void prepareJob();
    // Warns for each port the job would use that it cannot reach; true when all can be.
    bool checkPorts(QTextStream &out);

    void printSettings(QTextStream &out) const;
    void printDeviceLists(QTextStream &out) const;
    void printSerialNumberPools(QTextStream &out) const;
    void printJob(QTextStream &out) const;

    QString m_appDir;
    Reporter &m_reporter;

    DownloadSettings m_settings;
    QString m_settingsPath;
    bool m_settingsRead = false;

    FlashList m_flashList;
    LcdList m_lcdList;
    bool m_flashListRead = false;
    bool m_lcdListRead = false;

    SerialNumberPools m_pools;

    bool m_headerRead = false;
    LodHeaderDetails m_header;
    JobState m_job;
};
