// The simulated USB bus served to another process: the socket client against the
// simulator's server. A link works through it as on any bus; a closed connection, as a
// killed tool leaves it, releases its board; a board taken off or a server gone fails the
// handle; a malformed request costs only its own connection.
#include "app/SocketUsbBus.h"
#include "link/UsbLink.h"
#include "sim/SimUsbBus.h"
#include "sim/SimUsbServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class tst_SocketUsbBus : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void linkWorksThroughTheSocket();
    void closedConnectionReleasesTheBoard();
    void boardOrServerGoneFailsTheHandle();
    void malformedRequestClosesItsConnectionOnly();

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
    const char tooLong[] = {3, char(0xFF), char(0xFF), char(0xFF), char(0x7F)};
    QCOMPARE(::write(fd, tooLong, sizeof(tooLong)), ssize_t(sizeof(tooLong)));
    char byte = 0;
    QCOMPARE(::read(fd, &byte, 1), ssize_t(0));
    ::close(fd);

    SocketUsbBus bus(path());
    QCOMPARE(bus.devices().size(), 3);
}

QTEST_GUILESS_MAIN(tst_SocketUsbBus)
#include "tst_SocketUsbBus.moc"
