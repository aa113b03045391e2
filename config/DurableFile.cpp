// Appends synced to stable storage.
#include "config/DurableFile.h"

#include "config/DurableFilePlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

bool appendDurably(const QString &path, const QByteArray &header, const QByteArray &lines,
                   const QByteArray &lineEnd)
{
    const QString dirPath = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dirPath))
        return false;
    QFile file(path);
    const bool existed = file.exists();
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return false;

    QByteArray bytes;
    const qint64 size = file.size();
    if (size == 0) {
        bytes = header;
    } else {
        char last = 0;
        if (!file.seek(size - 1) || file.read(&last, 1) != 1)
            return false;
        if (last != '\n')
            bytes = lineEnd;
    }
    bytes += lines;
    if (file.write(bytes) != bytes.size() || !syncToDisk(file.handle()))
        return false;
    file.close();
    if (!existed)
        syncDirectory(dirPath);
    return true;
}

bool emptyDurably(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
           && syncToDisk(file.handle());
}

bool replaceDurably(const QString &path, const QByteArray &bytes)
{
    // Unbuffered, so that a short write shows in write()'s result: a buffered file flushed
    // at commit may not notice a full disk and would put a truncated file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (file.write(bytes) != bytes.size() || file.size() != bytes.size()
        || !syncToDisk(file.handle())) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    syncDirectory(QFileInfo(path).absolutePath());
    return true;
}
