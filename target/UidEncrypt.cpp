// EncryptUID: the operator's library when present, else the documented built-in mapping.
#include "target/UidEncrypt.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace {

using EncryptFunction = uint32_t (*)(uint32_t);

EncryptFunction loadLibraryFunction()
{
    if (!QCoreApplication::instance())
        return nullptr;
    // Loaded once and kept for the life of the process; threads then only call it.
    static QLibrary library(QDir(QCoreApplication::applicationDirPath())
                                .filePath(QStringLiteral("UIDEncrypt")));
    if (!library.load())
        return nullptr;
    return reinterpret_cast<EncryptFunction>(library.resolve("EncryptUID"));
}

} // namespace

uint32_t builtInEncryptUid(uint32_t uid)
{
    uint32_t x = uid;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

uint32_t EncryptUID(uint32_t uid)
{
    static const EncryptFunction function = loadLibraryFunction();
    return function ? function(uid) : builtInEncryptUid(uid);
}
