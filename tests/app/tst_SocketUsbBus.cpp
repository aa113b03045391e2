// The simulated USB bus served to another process: the socket client against the
// simulator's server. A link works through it as on any bus; a closed connection, as a
// killed tool leaves it, releases its board; a board taken off or a server gone fails the
// handle; a malformed request costs only its own connection. Against a misbehaving server
// of the test's own (trickling, answering twice, silent, not reading) every exchange ends
// within its deadline, a response that is not the request's is refused, and a transfer in
// flight ends when its handle is cancelled.
#include "app/SocketUsbBus.h"
#include "link/UsbLink.h"
#include "sim/SimUsbBus.h"
#include "sim/SimUsbServer.h"
#include "sim/SimUsbWire.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace SimUsbWire;

enum class Misbehaviour {
    Trickle,     // every response a byte at a time, with no end
    AnswerTwice, // every response sent twice
    Silent,      // opens answered, transfers never
    NotReading,  // opens answered, then nothing more is read
};

// One connection at a time, served the way `how` says.
class BadServer {
public:
    BadServer(const QString &path, Misbehaviour how)
        : m_how(how)
    {
        socketAddress(path, m_address);
        m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(m_listenFd, reinterpret_cast<const sockaddr *>(&m_address), sizeof(m_address));
        ::listen(m_listenFd, 4);
        m_thread = std::thread([this] { run(); });
    }

    ~BadServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listenFd);
        ::unlink(m_address.sun_path);
    }

private:
    bool wait(int fd)
    {
        while (!m_stop) {
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, 20) > 0)
                return true;
        }
        return false;
    }

    bool readExactly(int fd, QByteArray &bytes, qsizetype n)
    {
        bytes.resize(n);
        for (qsizetype at = 0; at < n;) {
            if (!wait(fd))
                return false;
            const ssize_t got = ::read(fd, bytes.data() + at, size_t(n - at));
            if (got <= 0)
                return false;
            at += got;
        }
        return true;
    }

    static QByteArray answer(uint8_t op, uint32_t sequence)
    {
        QByteArray payload;
        if (op == kOpList) {
            payload = QByteArray::fromHex("1A2F01000500") + char(3) + QByteArray("1-1");
        } else if (op == kOpOpen) {
            appendLe16(payload, 5);
        } else if (op == kOpWrite) {
            appendLe32(payload, 4);
        } else {
            payload = QByteArray::fromHex("AD0006FF030A0B0C0DFC");
        }
        QByteArray bytes(1, char(kStatusOk));
        appendLe32(bytes, sequence);
        appendLe32(bytes, uint32_t(payload.size()));
        return bytes + payload;
    }

    void serve(int fd)
    {
        QByteArray header;
        QByteArray payload;
        while (readExactly(fd, header, kHeaderBytes)
               && readExactly(fd, payload, qsizetype(le32(header, kLengthOffset)))) {
            const uint8_t op = uint8_t(header[0]);
            const QByteArray response = answer(op, le32(header, kSequenceOffset));
            switch (m_how) {
            case Misbehaviour::Trickle:
                // A header announcing a long payload, then a byte now and then.
                for (qsizetype i = 0; !m_stop; ++i) {
                    const char byte = i < 5 ? response[i] : char(i == 5 ? 0x00 : 0x55);
                    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
                        return;
                    QThread::msleep(100);
                }
                return;
            case Misbehaviour::AnswerTwice:
                ::send(fd, response.constData(), size_t(response.size()), MSG_NOSIGNAL);
                ::send(fd, response.constData(), size_t(response.size()), MSG_NOSIGNAL);
                break;
            case Misbehaviour::Silent:
                if (op == kOpOpen)
                    ::send(fd, response.constData(), size_t(response.size()), MSG_NOSIGNAL);
                break;
            case Misbehaviour::NotReading:
                ::send(fd, response.constData(), size_t(response.size()), MSG_NOSIGNAL);
                while (!m_stop)
                    QThread::msleep(20);
                return;
            }
        }
    }

    void run()
    {
        while (wait(m_listenFd)) {
            const int fd = ::accept(m_listenFd, nullptr, nullptr);
            if (fd < 0)
                continue;
            serve(fd);
            ::close(fd);
        }
    }

    const Misbehaviour m_how;
    sockaddr_un m_address{};
    int m_listenFd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

enum class Exchange { List, Open, Read, CancelledRead, LargeWrite };

} // namespace

class tst_SocketUsbBus : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void linkWorksThroughTheSocket();
    void closedConnectionReleasesTheBoard();
    void boardOrServerGoneFailsTheHandle();
    void malformedRequestClosesItsConnectionOnly();
    void misbehavingServer_data();
    void misbehavingServer();

private:
    void serve(const SimOptions &options);
    QString path() const { return m_dir.filePath(QStringLiteral("usb-bus")); }

    QTemporaryDir m_dir;
    std::unique_ptr<SimUsbBus> m_sim;
    std::unique_ptr<SimUsbServer> m_server;
};

void tst_SocketUsbBus::init()
{
    QVERIFY(m_dir.isValid());
}

void tst_SocketUsbBus::cleanup()
{
    UsbBus::install(nullptr);
    UsbClaims::clear();
    m_server.reset();
    m_sim.reset();
}

void tst_SocketUsbBus::serve(const SimOptions &options)
{
    m_sim = std::make_unique<SimUsbBus>();
    QString error;
    QVERIFY2(m_sim->start(2, options, &error), qPrintable(error));
    m_sim->addForeignDevice(QStringLiteral("2-1"), 0x1234);
    m_server = std::make_unique<SimUsbServer>(*m_sim);
    QVERIFY2(m_server->listen(path(), &error), qPrintable(error));
    QTRY_COMPARE(m_sim->devices().size(), 3);
}

void tst_SocketUsbBus::linkWorksThroughTheSocket()
{
    serve(SimOptions());
    SocketUsbBus bus(path());
    const QList<UsbDeviceEntry> devices = bus.devices();
    QCOMPARE(devices.size(), 3);
    QCOMPARE(devices[0].name, QStringLiteral("2-1"));
    QCOMPARE(devices[0].vendorId, 0x1234);
    QCOMPARE(devices[2].name, QStringLiteral("1-2"));
    QCOMPARE(devices[2].vendorId, UsbFrame::kTargetVendorId);
    QCOMPARE(devices[2].productId, kSimUsbProductId);
    QVERIFY(!bus.open(QStringLiteral("1-9"), UsbFrame::kConfiguration, UsbFrame::kInterface));

    UsbBus::install(&bus);
    QCOMPARE(scanUsbTargets(UsbBus::instance()), (QStringList{"1-1", "1-2"}));
    UsbLink link;
    link.setDevice(QStringLiteral("1-2"));
    QVERIFY(link.openDevice());
    ReceivedFrame frame;
    QVERIFY(link.sendReadRequest(0x02, 0x01A24004, 3, 1) > 0);
    QVERIFY(link.receiveFrame(frame));
    QCOMPARE(frame.value, 0x09120711u);
}

void tst_SocketUsbBus::closedConnectionReleasesTheBoard()
{
    // A board the tool opened and let go is taken off after a while; one whose handle
    // stayed open would stay on for ever.
    SimOptions options;
    options.abandonMs = 20;
    options.devicesPerPort = 1;
    serve(options);
    SocketUsbBus bus(path());
    std::unique_ptr<UsbHandle> handle =
        bus.open(QStringLiteral("1-1"), UsbFrame::kConfiguration, UsbFrame::kInterface);
    QVERIFY(handle);
    handle.reset();
    QTRY_COMPARE(m_sim->history(1).size(), 1);
}

void tst_SocketUsbBus::boardOrServerGoneFailsTheHandle()
{
    serve(SimOptions());
    SocketUsbBus bus(path());
    std::unique_ptr<UsbHandle> first =
        bus.open(QStringLiteral("1-1"), UsbFrame::kConfiguration, UsbFrame::kInterface);
    std::unique_ptr<UsbHandle> second =
        bus.open(QStringLiteral("1-2"), UsbFrame::kConfiguration, UsbFrame::kInterface);
    QVERIFY(first && second);
    const uint8_t request[] = {0xAD, 0x00, 0x07};
    int transferred = -1;

    m_sim->unplug(1);
    QTRY_COMPARE(bus.devices().size(), 2);
    QCOMPARE(first->bulkWrite(UsbFrame::kEndpointOut, request, 3, 1000, transferred), UsbStatus::NoDevice);
    QCOMPARE(transferred, 0);
    QCOMPARE(second->bulkWrite(UsbFrame::kEndpointOut, request, 3, 1000, transferred), UsbStatus::Ok);
    QCOMPARE(transferred, 3);

    m_sim->stop();
    m_server->stop();
    uint8_t reply[64];
    QCOMPARE(second->bulkRead(UsbFrame::kEndpointIn, reply, 64, 1000, transferred), UsbStatus::NoDevice);
    QCOMPARE(transferred, 0);
    QVERIFY(bus.devices().isEmpty());
    QVERIFY(!bus.open(QStringLiteral("1-2"), UsbFrame::kConfiguration, UsbFrame::kInterface));
}

void tst_SocketUsbBus::malformedRequestClosesItsConnectionOnly()
{
    serve(SimOptions());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path().toLocal8Bit();
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    // A length no request has, then a transfer before any open.
    const char tooLong[] = {3, 0, 0, 0, 0, char(0xFF), char(0xFF), char(0xFF), char(0x7F)};
    QCOMPARE(::write(fd, tooLong, sizeof(tooLong)), ssize_t(sizeof(tooLong)));
    char byte = 0;
    QCOMPARE(::read(fd, &byte, 1), ssize_t(0));
    ::close(fd);

    SocketUsbBus bus(path());
    QCOMPARE(bus.devices().size(), 3);
}

void tst_SocketUsbBus::misbehavingServer_data()
{
    QTest::addColumn<Misbehaviour>("how");
    QTest::addColumn<Exchange>("exchange");
    QTest::newRow("trickled list") << Misbehaviour::Trickle << Exchange::List;
    QTest::newRow("trickled open") << Misbehaviour::Trickle << Exchange::Open;
    QTest::newRow("answered twice: the stale answer is refused") << Misbehaviour::AnswerTwice << Exchange::Read;
    QTest::newRow("silent") << Misbehaviour::Silent << Exchange::Read;
    QTest::newRow("silent, the handle cancelled") << Misbehaviour::Silent << Exchange::CancelledRead;
    QTest::newRow("not reading a large transfer") << Misbehaviour::NotReading << Exchange::LargeWrite;
}

void tst_SocketUsbBus::misbehavingServer()
{
    QFETCH(Misbehaviour, how);
    QFETCH(Exchange, exchange);
    BadServer server(path(), how);
    SocketUsbBus bus(path());
    if (exchange == Exchange::List) {
        QVERIFY(bus.devices().isEmpty());
        return;
    }
    std::unique_ptr<UsbHandle> handle = bus.open(QStringLiteral("1-1"), UsbFrame::kConfiguration,
                                                 UsbFrame::kInterface);
    if (exchange == Exchange::Open) {
        QVERIFY(!handle);
        return;
    }
    QVERIFY(handle);
    QCOMPARE(handle->address(), 5);
    // Without the cancel this read would wait for ever.
    const int timeoutMs = exchange == Exchange::CancelledRead ? 24 * 3600 * 1000 : 1000;
    std::atomic<bool> ended{false};
    UsbStatus status = UsbStatus::Ok;
    std::unique_ptr<QThread> owner(QThread::create([&] {
        int transferred = 0;
        if (exchange == Exchange::LargeWrite) {
            const QByteArray data(int(kMaxPayload) - 16, char(0x5A));
            status = handle->bulkWrite(UsbFrame::kEndpointOut, reinterpret_cast<const uint8_t *>(data.constData()),
                                       int(data.size()), timeoutMs, transferred);
        } else {
            uint8_t reply[64];
            status = handle->bulkRead(UsbFrame::kEndpointIn, reply, 64, timeoutMs, transferred);
        }
        ended = true;
    }));
    owner->start();
    if (exchange == Exchange::CancelledRead) {
        QTest::qWait(100);
        handle->cancel();
    }
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
    QVERIFY(owner->wait(5000));
    QVERIFY(status != UsbStatus::Ok && status != UsbStatus::Timeout);
}

QTEST_GUILESS_MAIN(tst_SocketUsbBus)
#include "tst_SocketUsbBus.moc"
