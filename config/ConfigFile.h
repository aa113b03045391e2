// Reads, creates and saves cfg/download_usb.cfg, the XML file behind the download
// settings record. Messages for the operator go through the Reporter.
#pragma once

#include "config/DownloadSettings.h"
#include "config/Reporter.h"

#include <QCoreApplication>
#include <QString>

class ConfigFile {
    Q_DECLARE_TR_FUNCTIONS(ConfigFile)

public:
    // A settings file larger than this is no settings file (the default one has a few KiB).
    static constexpr qint64 kMaxFileBytes = qint64(16) << 20;

    ConfigFile(DownloadSettings &settings, Reporter &reporter, const QString &appDir);

    // Reads the settings file into the record, writing the default file first when there
    // is none. A file that is not a regular file or is larger than kMaxFileBytes is refused
    // unread. On failure the record keeps what it held before the failing step.
    bool readConfigFile();

    // Writes the default settings document to `path`, replacing the file only once the
    // new one is complete.
    bool writeDefaultConfigFile(const QString &path);

    // Writes the record into the existing settings file: elements present in the file get
    // the current values, unknown elements stay, missing ones are not added, except that the
    // port list always gets all 16 rows. A legacy plain password is replaced by its hash.
    // Refused while the last reading of the file failed. Returns false (and reports) when
    // the file was left unchanged.
    bool saveConfigFile();

    QString configFilePath() const { return m_filePath; }

private:
    DownloadSettings &m_settings;
    Reporter &m_reporter;
    QString m_appDir;
    QString m_filePath;
    // The record holds what the file says; only then may a save write it back.
    bool m_fileRead = false;
};
