// A pseudo-terminal pair standing in for a target on a serial port. The link opens the
// slave side through <temporary app dir>/cfg/ports/COMn, exactly as an operator's link to
// a real adapter; the test plays the target on the master side.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <thread>

class PtyPeer {
public:
    explicit PtyPeer(int portNumber);
    ~PtyPeer();

    bool isValid() const { return m_master >= 0; }
    QString appDir() const { return m_dir.path(); }
    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }
    // The side the link opens; its terminal settings are the link's.
    int slaveFd() const { return m_slave; }

    // Writes bytes to the link's receive side.
    void send(const QByteArray &bytes);
    // Reads `count` bytes the link sent, or fewer when timeoutMs pass first.
    QByteArray receive(int count, int timeoutMs);
    // One whole request frame the link sent, unescaped; empty on timeout.
    QByteArray receiveRequest(int timeoutMs);

    // On a thread: for each entry, reads one request frame, then sends the entry.
    void answerRequests(const QList<QByteArray> &replies);
    // Waits for that thread and returns the (unescaped) requests it saw.
    QList<QByteArray> joinAnswers();

    // The device goes away, as an unplugged adapter.
    void unplug();

private:
    QTemporaryDir m_dir;
    QString m_slavePath;
    int m_master = -1;
    int m_slave = -1;
    std::thread m_answerer;
    QList<QByteArray> m_requests;
};

// A response frame as a target sends it: tag, `size` value bytes (least significant
// first), checksum, with 0x11, 0x13 and 0x5C escaped when `escaped`.
QByteArray responseFrame(uint8_t tag, uint32_t value, int size = 4, bool escaped = true);
