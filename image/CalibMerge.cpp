// Which calibration parts the job keeps from the device, from the settings.
#include "image/CalibMerge.h"

bool isCalibrationFilePath(const QString &path)
{
    return path.endsWith(QLatin1String(".cfp"), Qt::CaseInsensitive);
}

CalibPartSelection calibPartSelection(const DownloadSettings &s, bool firmwareIsCalibFile)
{
    CalibPartSelection selection;
    const auto select = [&selection](bool all, bool rf, bool audio, bool gpadc) {
        selection.keepRf = !all && !rf;
        selection.keepAudio = !all && !audio;
        selection.keepGpadc = !all && !gpadc;
    };
    if (firmwareIsCalibFile) {
        selection.variant = CalibVariant::CalibrationOnly;
        select(s.CFP_ALL, s.CFP_RF, s.CFP_AUDIO, s.CFP_GPADC);
    } else if (s.ISUPDATE && isCalibrationFilePath(s.UPDATE_FILE)
               && (s.UPD_CFP_ALL || s.UPD_CFP_RF || s.UPD_CFP_AUDIO || s.UPD_CFP_GPADC)) {
        selection.variant = CalibVariant::FirmwareWithUpdate;
        select(s.UPD_CFP_ALL, s.UPD_CFP_RF, s.UPD_CFP_AUDIO, s.UPD_CFP_GPADC);
    } else {
        return selection;
    }
    // Either variant's RF or ALL setting asks for the checksum, whichever variant runs.
    selection.recomputeRfCrc = s.CFP_RF || s.CFP_ALL || s.UPD_CFP_RF || s.UPD_CFP_ALL;
    return selection;
}
