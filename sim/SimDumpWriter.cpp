// Board dumps copied under the port's lock and written off the port's thread.
#include "sim/SimDumpWriter.h"

#include "sim/SimDevice.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>

namespace {
// The tool reaches 16 MiB of flash; beyond that nothing changes.
constexpr uint32_t kAddressableFlash = 0x01000000;
} // namespace

SimDump simSnapshot(const SimDevice &device, const QString &dir)
{
    QString log;
    for (const SimMailboxCommand &c : device.mailboxLog())
        log += QStringLiteral("mailbox %1 command %2 offset 0x%3 buffer 0x%4 size %5 %6%7\n")
                   .arg(c.mailbox)
                   .arg(c.command)
                   .arg(c.offset, 6, 16, QLatin1Char('0'))
                   .arg(c.buffer, 8, 16, QLatin1Char('0'))
                   .arg(c.size)
                   .arg(c.completed ? QStringLiteral("done") : QStringLiteral("open"))
                   .arg(c.note.isEmpty() ? QString() : QStringLiteral(" (") + c.note + QLatin1Char(')'));
    const uint32_t addressable = std::min<uint32_t>(device.flash().size(), kAddressableFlash);
    return {dir, device.flash().read(0, addressable), log.toUtf8(), device.describe().toUtf8()};
}

bool simWriteDump(const SimDump &dump, QString *error)
{
    if (!QDir().mkpath(dump.dir)) {
        *error = QStringLiteral("cannot create %1").arg(dump.dir);
        return false;
    }
    // A scratch name renamed into place: whole files without waiting for the disk, which
    // a test's scratch folder does not need.
    auto write = [&](const QString &name, const QByteArray &bytes) {
        const QString path = dump.dir + QLatin1Char('/') + name;
        QFile part(path + QStringLiteral(".part"));
        const bool written = part.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && part.write(bytes) == bytes.size() && part.flush();
        part.close();
        if (!written || std::rename(QFile::encodeName(part.fileName()).constData(),
                                    QFile::encodeName(path).constData()) != 0) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
        return true;
    };
    return write(QStringLiteral("flash.bin"), dump.flash) && write(QStringLiteral("mailbox.log"), dump.mailboxLog)
        && write(QStringLiteral("registers.txt"), dump.registers);
}

SimDumpWriter::~SimDumpWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SimDumpWriter::post(SimDump dump)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.append(std::move(dump));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

void SimDumpWriter::flush()
{
    std::unique_lock lock(m_mutex);
    m_written.wait(lock, [this] { return m_queue.isEmpty() && !m_writing; });
}

void SimDumpWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_queue.isEmpty(); });
        if (m_queue.isEmpty())
            return;
        const SimDump dump = m_queue.takeFirst();
        m_writing = true;
        lock.unlock();
        QString ignored;
        simWriteDump(dump, &ignored);
        lock.lock();
        m_writing = false;
        m_written.notify_all();
    }
}
