// Durable writes on POSIX systems: fdatasync (fsync on macOS) and a synced folder for
// new entries.
#include "config/DurableFilePlatform.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

bool syncToDisk(int fd)
{
#if defined(Q_OS_MACOS)
    return ::fsync(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

void syncDirectory(const QString &dirPath)
{
    const int fd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
