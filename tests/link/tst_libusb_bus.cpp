// The product's libusb implementation of the bus seam against USB devices that exist only
// in a umockdev testbed (EmulatedUsbBoard), with a simulated board behind the target. Runs
// under umockdev-wrapper.
//
// GLib first: its headers use names that Qt's keywords would take.
#include <umockdev.h>

#include "app/SimulatedUsbBus.h"
#include "link/LibUsbBus.h"
#include "link/ProtocolClock.h"
#include "link/UsbLink.h"
#include "tests/link/EmulatedUsbBoard.h"

#include <QElapsedTimer>
#include <QTest>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

namespace {

constexpr int kSpeedup = 50;
constexpr uint32_t kProbeAddress = 0x01A24004;
constexpr uint32_t kProbeValue = 0x09120711;

} // namespace

class TestLibUsbBus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void scanFindsTargetsByVendorId();
    void opensAndExchangesFrames();
    void openConfiguresOnlyWhenNeeded_data();
    void openConfiguresOnlyWhenNeeded();
    void timeoutKeepsTheLinkOpen();
    void unpluggedBoardClosesTheLink();

private:
    bool roundTrip(UsbLink &link);

    UMockdevTestbed *m_testbed = nullptr;
    std::unique_ptr<SimUsbBus> m_board;
    std::unique_ptr<EmulatedUsbBoard> m_target;
    std::unique_ptr<EmulatedUsbBoard> m_other;
    std::unique_ptr<LibUsbBus> m_bus;
};

void TestLibUsbBus::initTestCase()
{
    // Without the preload library libusb would see the real bus.
    if (!qgetenv("LD_PRELOAD").contains("umockdev-preload"))
        QSKIP("needs umockdev-wrapper");
    ProtocolClock::setSpeedup(kSpeedup);
}

void TestLibUsbBus::init()
{
    m_testbed = umockdev_testbed_new();
    m_board = std::make_unique<SimUsbBus>();
    QString error;
    QVERIFY2(m_board->start(1, SimOptions(), &error), qPrintable(error));
    QTRY_VERIFY(m_board->deviceAttached(1));
    m_other = std::make_unique<EmulatedUsbBoard>(m_testbed, 6, 0x046D, nullptr);
    m_other->plug("1-3", {}, 0);
    m_target = std::make_unique<EmulatedUsbBoard>(m_testbed, 5, UsbFrame::kTargetVendorId, m_board.get());
    QVERIFY(m_target->attached());
    m_target->plug("1-2", m_board->deviceName(1), 0);
    m_bus = std::make_unique<LibUsbBus>();
    UsbBus::install(m_bus.get());
}

void TestLibUsbBus::cleanup()
{
    ProtocolClock::setLimitSpeedup(1);
    UsbBus::install(nullptr);
    m_bus.reset();
    m_target.reset();
    m_other.reset();
    m_board.reset();
    if (m_testbed)
        g_object_unref(m_testbed);
    m_testbed = nullptr;
}

bool TestLibUsbBus::roundTrip(UsbLink &link)
{
    ReceivedFrame frame;
    return link.sendReadRequest(0x02, kProbeAddress, 3, 1) == UsbFrame::kReadRequestBytes
        && link.receiveFrame(frame) && frame.value == kProbeValue && frame.tag == 3;
}

void TestLibUsbBus::scanFindsTargetsByVendorId()
{
    const QList<UsbDeviceEntry> devices = m_bus->devices();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(scanUsbTargets(*m_bus), QStringList{QStringLiteral("1-2")});
}

void TestLibUsbBus::opensAndExchangesFrames()
{
    UsbLink link;
    link.setDevice(QStringLiteral("1-3"));
    QVERIFY(!link.openDevice());  // no target behind that socket answers usbdevfs
    link.setDevice(QStringLiteral("1-2"));
    QVERIFY(link.openDevice());
    // Claimed with the kernel driver (if any) detached in the same step.
    QVERIFY(m_target->requests().contains(USBDEVFS_DISCONNECT_CLAIM));
    QVERIFY(roundTrip(link));
    link.close();
    QVERIFY(m_target->requests().contains(USBDEVFS_RELEASEINTERFACE));
}

void TestLibUsbBus::openConfiguresOnlyWhenNeeded_data()
{
    QTest::addColumn<int>("configuration");
    QTest::addColumn<bool>("driverBound");
    QTest::addColumn<bool>("configurationSet");
    QTest::newRow("already in configuration 1: left as it is") << 1 << false << false;
    QTest::newRow("not configured: configuration 1 set") << 0 << false << true;
    QTest::newRow("a kernel driver bound: detached for the claim") << 1 << true << false;
}

void TestLibUsbBus::openConfiguresOnlyWhenNeeded()
{
    QFETCH(int, configuration);
    QFETCH(bool, driverBound);
    m_target.reset();
    m_target = std::make_unique<EmulatedUsbBoard>(m_testbed, 7, UsbFrame::kTargetVendorId, m_board.get(),
                                                  configuration, driverBound);
    QVERIFY(m_target->attached());
    m_target->plug("1-2", m_board->deviceName(1), 0);
    UsbLink link;
    link.setDevice(QStringLiteral("1-2"));
    QVERIFY(link.openDevice());
    QTEST(m_target->requests().contains(USBDEVFS_SETCONFIGURATION), "configurationSet");
    QVERIFY(!m_target->driverBound());
    QVERIFY(roundTrip(link));
}

void TestLibUsbBus::timeoutKeepsTheLinkOpen()
{
    // A board that does not answer: its limit sped up.
    ProtocolClock::setLimitSpeedup(kSpeedup);
    UsbLink link;
    link.setDevice(QStringLiteral("1-2"));
    QVERIFY(link.openDevice());
    ReceivedFrame frame;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!link.receiveFrame(frame));
    QVERIFY(timer.elapsed() >= ProtocolClock::limitRealMs(UsbFrame::kTransferTimeoutMs));
    QVERIFY(m_target->requests().contains(USBDEVFS_DISCARDURB));
    QVERIFY(link.isOpen());
    QVERIFY(roundTrip(link));
}

void TestLibUsbBus::unpluggedBoardClosesTheLink()
{
    UsbLink link;
    link.setDevice(QStringLiteral("1-2"));
    QVERIFY(link.openDevice());
    QVERIFY(roundTrip(link));
    m_target->unplug();
    ReceivedFrame frame;
    QVERIFY(!link.receiveFrame(frame));
    QVERIFY(!link.isOpen());
    QCOMPARE(scanUsbTargets(*m_bus), QStringList());
}

QTEST_GUILESS_MAIN(TestLibUsbBus)
#include "tst_libusb_bus.moc"
