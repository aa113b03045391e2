// The status report of a port row: the stage a download thread has reached, as a colour
// code with its status text. Every row widget draws the code its own way; the headless
// runner prints it.
#pragma once

#include <QMetaType>
#include <QString>

namespace StatusCode {
inline constexpr int Failed = -1;
inline constexpr int Closed = 0;
inline constexpr int Idle = 1;
inline constexpr int Downloading = 2;
inline constexpr int Finished = 3;
} // namespace StatusCode

struct StatusReport {
    int code = StatusCode::Closed;
    QString text;
};
Q_DECLARE_METATYPE(StatusReport)
