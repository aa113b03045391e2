// The PDF viewer a Windows installation ships beside the tool for its manual; one source
// file per platform, chosen by the build. Elsewhere there is none and the window shows
// the manual itself.
#pragma once

#include <QString>

class QObject;
class QProcess;

// Starts the shipped viewer on `document` as a child process of `parent`; nullptr when the
// platform or the installation has none.
QProcess *startShippedViewer(const QString &document, QObject *parent);
