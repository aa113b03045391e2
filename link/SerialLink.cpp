// QSerialPort behind bounded, abortable reads and writes.
#include "link/SerialLink.h"

#include "link/EventPump.h"
#include "link/PortName.h"
#include "link/ProtocolClock.h"
#include "link/SerialLinkPlatform.h"

#include <QElapsedTimer>
#include <QSerialPort>

SerialLink::SerialLink() = default;

SerialLink::~SerialLink()
{
    if (m_port)
        m_port->close();
}

bool SerialLink::configure(int portNumber, uint32_t baudRate, int flowMode)
{
    if (flowMode < FlowNone || flowMode > FlowXonXoff)
        return false;
    m_portNumber = portNumber;
    m_baudRate = baudRate;
    m_flowMode = flowMode;
    return true;
}

bool SerialLink::open()
{
    if (m_portNumber < PortName::kFirstPort || m_portNumber > PortName::kLastPort)
        return false;
    if (m_open)
        return true;

    const QString device = resolveComPort(PortName::appDir(), PortName::comName(m_portNumber));
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(device);
    port->setReadBufferSize(kMaxReadBytes);
    // QSerialPort opens exclusively (a lock file plus an exclusive tty on Unix).
    if (!port->open(QIODevice::ReadWrite)) {
        m_openError = QStringLiteral("%1: %2").arg(device, port->errorString());
        return false;
    }
    m_openError.clear();
    m_port = std::move(port);
    if (!applyLineSettings()) {
        m_openError = QStringLiteral("%1: %2").arg(device, m_port->errorString());
        m_port->close();
        m_port.reset();
        return false;
    }

    m_abort = false;
    m_open = true;
    purge();
    return true;
}

bool SerialLink::applyLineSettings()
{
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    if (m_flowMode == FlowHardware)
        flow = QSerialPort::HardwareControl;
    else if (m_flowMode == FlowXonXoff)
        flow = QSerialPort::SoftwareControl;

    const bool ok = m_port->setBaudRate(static_cast<qint32>(m_baudRate))
                    && m_port->setDataBits(QSerialPort::Data8)
                    && m_port->setParity(QSerialPort::NoParity)
                    && m_port->setStopBits(QSerialPort::OneStop)
                    && m_port->setFlowControl(flow);
    if (!ok || (m_flowMode == FlowXonXoff && !applyXonXoffCharacters(*m_port)))
        return false;

    // DTR is not used, RTS only by hardware flow control. Best effort: pseudo-terminals
    // and some adapters have no modem lines, which does not stop the link.
    m_port->setDataTerminalReady(false);
    if (m_flowMode != FlowHardware)
        m_port->setRequestToSend(false);
    m_port->clearError();
    return true;
}

bool SerialLink::reopen()
{
    if (m_open)
        closePort();
    return open();
}

void SerialLink::closePort()
{
    if (!m_open)
        return;
    m_open = false;
    ProtocolClock::sleepMs(kCloseSettleMs);
    m_port->close();
    m_port.reset();
}

void SerialLink::shutdown()
{
    if (!m_open)
        return;
    m_abort = true;
    closePort();
}

void SerialLink::abort()
{
    m_abort = true;
}

void SerialLink::purge()
{
    if (!m_open)
        return;
    // Only input is stale: every write has already been handed to the driver whole, and
    // flushing the driver's output would cut off the frame still on the line (a register
    // write sent just before a read would never reach the target).
    m_port->clear(QSerialPort::Input);
    if (m_port->error() != QSerialPort::ResourceError)
        m_port->clearError();
}

bool SerialLink::portFailed() const
{
    const QSerialPort::SerialPortError error = m_port->error();
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
}

bool SerialLink::takeOverError()
{
    const QSerialPort::SerialPortError error = m_port->error();
    if (error == QSerialPort::ResourceError)
        return false;
    // Clearing costs a translated error text, so only when there is something to clear.
    if (error != QSerialPort::NoError)
        m_port->clearError();
    return true;
}

bool SerialLink::write(const uint8_t *bytes, int n)
{
    // After an abort nothing more goes out: the rest of an interrupted sequence (a
    // programmer image and its start command) must not reach the target.
    if (!m_open || m_abort || n < 0 || (n > 0 && !bytes))
        return false;
    if (!takeOverError())
        return false;
    if (n == 0)
        return true;

    if (m_port->write(reinterpret_cast<const char *>(bytes), n) != n) {
        m_port->clear(QSerialPort::Output);
        return false;
    }
    const ProtocolClock::Limit limit(kWriteLimitMs);
    const int stepMs = static_cast<int>(ProtocolClock::realMs(kPollStepMs));
    QElapsedTimer progress;
    progress.start();
    bool resumed = false;
    while (m_port->bytesToWrite() > 0) {
        const qint64 before = m_port->bytesToWrite();
        m_port->waitForBytesWritten(stepMs);
        if (m_port->bytesToWrite() == 0)
            break;
        if (m_port->bytesToWrite() < before) {
            progress.restart();
            resumed = false;
        } else if (m_flowMode == FlowXonXoff && !resumed && progress.elapsed() >= kOutputHeldMs) {
            resumed = resumeHeldOutput(*m_port);
        }
        if (portFailed() || m_abort || limit.expired()) {
            // Drop the rest so that a half-sent frame is not completed later.
            m_port->clear(QSerialPort::Output);
            return false;
        }
    }
    return true;
}

bool SerialLink::readLong(uint8_t *buffer, int n)
{
    return readWithin(buffer, n, kLongReadMs);
}

bool SerialLink::readShort(uint8_t *buffer, int n)
{
    return readWithin(buffer, n, kShortReadMs);
}

bool SerialLink::readWithin(uint8_t *buffer, int n, int limitMs)
{
    if (!m_open || m_abort || n < 0 || n > kMaxReadBytes || (n > 0 && !buffer))
        return false;
    if (!takeOverError())
        return false;
    if (m_port->bytesAvailable() >= n)
        return m_port->read(reinterpret_cast<char *>(buffer), n) == n;

    const ProtocolClock::Limit limit(limitMs);
    while (m_port->bytesAvailable() < n) {
        // Takes over what the driver holds without blocking.
        if (m_port->waitForReadyRead(0))
            continue;
        if (portFailed() || m_abort || limit.expired())
            return false;
        // Polling instead of waking on every byte: at line rate the bytes of a whole step
        // are then taken in one go, for a fraction of the processor time.
        pumpEventsThrottled(2);
        ProtocolClock::sleepMs(kPollStepMs);
    }
    return m_port->read(reinterpret_cast<char *>(buffer), n) == n;
}
