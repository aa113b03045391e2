// How a file's written bytes and a folder's entries reach stable storage on each
// platform; one source file per platform, chosen by the build.
#pragma once

#include <QString>

// Flushes the open file's data to the disk; false when the system refused.
bool syncToDisk(int fd);
// Makes a file newly created in the folder survive a crash, where the platform needs it.
void syncDirectory(const QString &dirPath);
