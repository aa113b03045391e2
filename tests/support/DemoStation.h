// A station installation for the end-to-end tests and the station benchmark: the sample
// installation, a generated firmware and the settings of an ordinary production line.
#pragma once

#include <QString>
#include <cstdint>

// Copies the sample installation at `sampleDir` into `dir`, writes `dir/job.lod` of
// `firmwareBytes` for `flashType` (Q41 board), and settings with the first `ports` serial
// ports in use at 921600 baud and MBSNs and PSNs from the custom generator.
bool prepareDemoStation(const QString &sampleDir, const QString &dir, const char *flashType,
                        uint32_t firmwareBytes, int ports, QString *error);
