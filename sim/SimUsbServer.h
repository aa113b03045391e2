// Serves a SimUsbBus to another process on a Unix-domain socket, so a tool started on its
// own reaches the simulated boards as its USB bus. The wire format is in SimUsbWire.h.
#pragma once

#include <QString>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SimUsbBus;

class SimUsbServer {
public:
    explicit SimUsbServer(SimUsbBus &bus);
    ~SimUsbServer();
    SimUsbServer(const SimUsbServer &) = delete;
    SimUsbServer &operator=(const SimUsbServer &) = delete;

    // Listens at `path` (a socket left there by a killed simulator is replaced).
    bool listen(const QString &path, QString *error);
    // Closes every connection, releasing their handles, and removes the socket.
    void stop();

private:
    struct Connection;

    void acceptLoop();
    void serve(Connection &connection);
    void reap(bool all);

    SimUsbBus &m_bus;
    QString m_path;
    int m_listenFd = -1;
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Connection>> m_connections;
    bool m_stopping = false;
};
