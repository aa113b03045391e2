// The one process-wide record of operator settings, as read from and written to
// cfg/download_usb.cfg, plus the values derived from them at run time (flash layout,
// programmer and erase image paths). Field names are the element names
// of the settings file; where a name repeats it is qualified by its parent element
// (FLASH.TYPE becomes FLASH_TYPE).
#pragma once

#include <QString>
#include <array>
#include <cstdint>

// One row of the serial port table.
struct PortEntry {
    bool used = false;
    QString com;
    QString baud;
};

inline constexpr int kPortCount = 16;

struct DownloadSettings {
    // Stored fields, in file order.
    bool USE_USB = false;
    std::array<PortEntry, kPortCount> PORT_LIST;
    bool ISWAIT = false;
    QString DOWNLOAD_FILE;
    bool ISUPDATE = false;
    QString UPDATE_FILE;
    bool CFP_AUDIO = false;
    bool CFP_RF = false;
    bool CFP_GPADC = false;
    bool CFP_ALL = false;
    bool UPD_CFP_AUDIO = false;
    bool UPD_CFP_RF = false;
    bool UPD_CFP_GPADC = false;
    bool UPD_CFP_ALL = false;
    bool ISCFGCANCFG = false;
    bool ISAUDONLY = false;
    bool ISLCDCANCFG = false;
    bool SELLCD = false;
    QString LCDID;
    QString FLASH_TYPE;
    bool ERASE_USER = false;
    bool ERASE_CALIB = false;
    bool ERASE_FACT = false;
    bool ERASE_ALL = false;
    bool ISERASECANCFG = false;
    bool ISSET = false;
    QString SETBIT_FLAG;
    bool ISGET = false;
    QString PREBIT_FLAG;
    bool ISFUN = false;
    QString SETFUN_FLAG;
    bool ISCANCFG = false;
    bool ISSETUID = false;
    bool ISRFCRC = false;
    bool ISRFCHK = false;
    bool USEMBSN = false;
    int MBSNSOURCE_SOURCE_TYPE = 0;
    QString MBSNSOURCE_FROM_EXCEL;
    QString MBSNSOURCE_INIT_NUM;
    QString MBSNSOURCE_MASK_NUM;
    int MBSNSOURCE_MAX_NUM = 0;
    bool USEPSN = false;
    int PSNSOURCE_SOURCE_TYPE = 0;
    QString PSNSOURCE_FROM_EXCEL;
    QString PSNSOURCE_INIT_NUM;
    QString PSNSOURCE_MASK_NUM;
    int PSNSOURCE_MAX_NUM = 0;
    // Self-describing hash text (or, in files of older versions, the plain password);
    // see PasswordHash.h.
    QString PASSWORD;
    // Optional element SETUPLOCK: Setup asks for the operator password before it opens.
    // Changed only in Setup; a file gains the element once it is set.
    bool SETUPLOCK = false;
    int PSNLEN = 0;
    int BSNLEN = 0;
    // Optional element STATION_NAME: the station's name in the production records (when
    // empty, the ledger's station name, else the host name). Read only; the tool never
    // writes it.
    QString STATION_NAME;
    // The shared serial-number ledger: a libpq URI without a password (empty: the history
    // files alone) and the name this station records under (empty: the host name).
    QString SNLEDGER_URI;
    QString SNLEDGER_STATION;

    // Derived at run time, never stored.
    uint32_t flashBase = 0;
    bool flashBaseFlag = false;  // flash base is 0x08000000
    bool checksumOk = false;     // last header reading found a matching checksum
    uint32_t calibBase = 0;
    uint32_t calibSize = 0;
    uint32_t factBase = 0;
    uint32_t factSize = 0;
    // Bytes from the flash base to the end of the flash, from the firmware header's sector
    // map; 0 when not known (a layout from the flash list).
    uint64_t flashSize = 0;
    QString hostRamrunPath;
    QString usbRamrunPath;
    QString eraseAllPath;
    QString eraseCalibPath;
    QString eraseFactPath;
    QString eraseUserPath;
};
