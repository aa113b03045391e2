// The viewer beside the tool on Windows, where an installation may ship one.
#include "app/ShippedViewer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

QProcess *startShippedViewer(const QString &document, QObject *parent)
{
    const QString viewer = QStringLiteral(".\\FoxitReader.exe");
    if (!QFileInfo::exists(viewer))
        return nullptr;
    auto *process = new QProcess(parent);
    process->start(viewer, {QDir::toNativeSeparators(document)}, QIODevice::ReadWrite);
    return process;
}
