// Serves a SimUsbBus to another process on a Unix-domain socket, so a tool started on its
// own reaches the simulated boards as its USB bus. One request, one response, in order:
//
//   request:  op (1 byte), payload length (4 bytes, little-endian), payload
//   response: status (1 byte), payload length (4 bytes), payload
//
//   list   -> Ok; per device: vendor id (2), product id (2), name length (1), name
//   open   configuration (1), interface (1), name -> Ok or NoDevice; the connection then
//          carries that one handle, and closing it releases the handle
//   write  endpoint (1), timeout ms (4), data -> status; bytes transferred (4)
//   read   endpoint (1), capacity (4), timeout ms (4) -> status; data
//
// Integers are little-endian. Status: 0 Ok, 1 Timeout, 2 NoDevice, 3 Error. A malformed
// request closes the connection.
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
