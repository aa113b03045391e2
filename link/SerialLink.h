// The byte transport to one target on a serial port: opens and sets up the port, moves
// bytes with bounded waits, lets another thread abort an exchange, and closes the port.
// It knows nothing of frames (see HostFrame.h). Every operation runs on the thread that
// owns the link (a thread with a Qt event dispatcher), except abort().
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QSerialPort;

class SerialLink {
public:
    enum FlowMode { FlowNone = 0, FlowHardware = 1, FlowXonXoff = 2 };

    static constexpr uint32_t kDefaultBaudRate = 921600;
    static constexpr int kLongReadMs = 3000;
    static constexpr int kShortReadMs = 1000;
    static constexpr int kWriteLimitMs = 3000;
    // Waits wake at least this often to look at the abort flag and the buffered count.
    static constexpr int kPollStepMs = 20;
    // The line settles after the port is released before it may be opened again.
    static constexpr int kCloseSettleMs = 100;
    // Received bytes buffered in user space; above it they wait in the driver, so a
    // flooding target cannot grow memory. Also the largest single read.
    static constexpr int kMaxReadBytes = 4096;
    // In XON/XOFF mode a target holds the tool back for less than this; a write that has
    // not moved for this long waits for an XON the line lost, and goes on without it.
    static constexpr int kOutputHeldMs = 500;

    SerialLink();
    ~SerialLink();
    SerialLink(const SerialLink &) = delete;
    SerialLink &operator=(const SerialLink &) = delete;

    // Stores the port number (1 ... 255, checked by open), baud rate and flow mode.
    // False for a flow mode other than FlowNone, FlowHardware, FlowXonXoff.
    bool configure(int portNumber, uint32_t baudRate, int flowMode);
    // Opens the port COMn exclusively with 8N1 and the flow mode, purges it and clears the
    // abort flag. True at once when already open; false for a port number outside 1 ... 255
    // without touching the system.
    bool open();
    // closePort, then open: what the download thread does before each connection attempt.
    bool reopen();
    // If open: marks the link closed, lets the line settle, releases the port.
    void closePort();
    // Full close: sets the abort flag (it stays set until the next open) and closes.
    void shutdown();
    // Makes the read or write in progress fail within one poll step, and every later one
    // fail at once until the link is opened again. Any thread.
    void abort();
    // Discards received bytes not yet read; what was written still goes out.
    void purge();

    // Hands n bytes to the driver; fails at the write limit, on abort or a lost port.
    bool write(const uint8_t *bytes, int n);
    // Read exactly n bytes (n <= kMaxReadBytes), waiting up to kLongReadMs / kShortReadMs.
    // A read that fails leaves whatever arrived buffered until the next purge.
    bool readLong(uint8_t *buffer, int n);
    bool readShort(uint8_t *buffer, int n);
    // The same with a wait of the caller's choosing (a limit on the limits' scale).
    bool readWithin(uint8_t *buffer, int n, int limitMs);

    int flowMode() const { return m_flowMode; }
    int portNumber() const { return m_portNumber; }
    bool isOpen() const { return m_open; }
    // Why the last open failed, as the system said it, with the device it tried; empty
    // after an open that succeeded.
    QString openError() const { return m_openError; }
    bool aborted() const { return m_abort; }

private:
    bool applyLineSettings();
    bool portFailed() const;
    // False once the port is gone; otherwise forgets an earlier, passing error.
    bool takeOverError();

    std::unique_ptr<QSerialPort> m_port;
    int m_portNumber = 0;
    uint32_t m_baudRate = kDefaultBaudRate;
    int m_flowMode = FlowNone;
    bool m_open = false;
    std::atomic<bool> m_abort{false};
    QString m_openError;
};
