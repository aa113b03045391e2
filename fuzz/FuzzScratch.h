// A scratch application directory for the fuzz targets whose entry points read files:
// each input is written where the reader looks for it, in a folder of this process.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace FuzzScratch {

inline QString appDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

// Writes the bytes to appDir()/relativePath and returns the full path.
inline QString write(const QString &relativePath, const uint8_t *data, size_t size)
{
    const QString path = appDir() + QLatin1Char('/') + relativePath;
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    return path;
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace FuzzScratch
