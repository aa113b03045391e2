// Durable writes on Windows: _commit; a folder's entries need no sync of their own.
#include "config/DurableFilePlatform.h"

#include <io.h>

bool syncToDisk(int fd)
{
    return ::_commit(fd) == 0;
}

void syncDirectory(const QString &)
{
}
