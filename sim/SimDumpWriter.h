// Dumps of boards taken off: what a board holds is copied at once, and the files are
// written on a thread of their own, so that a port keeps answering its next board while
// the disk is slow (a busy test machine can hold a write for seconds).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>

class SimDevice;

// One board's files, copied out of the board.
struct SimDump {
    QString dir;
    QByteArray flash;       // "flash.bin": the addressable part
    QByteArray mailboxLog;  // "mailbox.log"
    QByteArray registers;   // "registers.txt"
};

SimDump simSnapshot(const SimDevice &device, const QString &dir);
// Writes the files; each appears only whole, since tests wait for a file and read it at once.
bool simWriteDump(const SimDump &dump, QString *error);

class SimDumpWriter {
public:
    SimDumpWriter() = default;
    // Writes what is still queued.
    ~SimDumpWriter();
    SimDumpWriter(const SimDumpWriter &) = delete;
    SimDumpWriter &operator=(const SimDumpWriter &) = delete;

    void post(SimDump dump);
    // Returns once every dump posted before is on disk.
    void flush();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    QList<SimDump> m_queue;
    bool m_writing = false;
    bool m_quit = false;
    std::thread m_thread;
};
