// The serial link over a pseudo-terminal: port naming, open rules, read and write limits,
// and aborts from another thread.
#include "link/PortName.h"
#include "link/ProtocolClock.h"
#include "link/SerialLink.h"
#include "tests/link/PtyPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <termios.h>
#include <thread>

namespace {
constexpr int kPort = 7;
constexpr int kSpeedup = 10;

QByteArray bytesOf(const uint8_t *data, int n)
{
    return QByteArray(reinterpret_cast<const char *>(data), n);
}
// A link in XON/XOFF mode whose target has just said XOFF, on real time.
struct HeldLink {
    HeldLink() : peer(kPort)
    {
        ProtocolClock::setSpeedup(1);
        opened = peer.isValid()
            && link.configure(kPort, SerialLink::kDefaultBaudRate, SerialLink::FlowXonXoff)
            && link.open();
        peer.send(QByteArray(1, char(0x13)));
        QTest::qWait(50);
    }
    bool write(const char *bytes, int n) { return link.write(reinterpret_cast<const uint8_t *>(bytes), n); }

    PtyPeer peer;
    SerialLink link;
    bool opened = false;
};
} // namespace

class TestSerialLink : public QObject {
    Q_OBJECT

private slots:
    void init() { ProtocolClock::setSpeedup(kSpeedup); }
    void cleanup() { PortName::clearOverrides(); }

    void resolvesComNames_data();
    void resolvesComNames();
    void windowsDeviceNames_data();
    void windowsDeviceNames();
    void refusesPortsOutsideRange_data();
    void refusesPortsOutsideRange();
    void openKeepsAnOpenPortAndReopenStartsAfresh();
    void readFailsAtItsLimitAndKeepsThePartialBytes_data();
    void readFailsAtItsLimitAndKeepsThePartialBytes();
    void abortFromAnotherThreadEndsAPollingRead();
    void everyExchangeFailsAfterAnAbort();
    void flowModeSetsTheTerminal_data();
    void flowModeSetsTheTerminal();
    void writeHeldByXoffResumesAtXonOnly_data();
    void writeHeldByXoffResumesAtXonOnly();
    void blockedWriteFailsAndIsNotCompletedLater();
};

void TestSerialLink::resolvesComNames_data()
{
    QTest::addColumn<QString>("comName");
    QTest::addColumn<QString>("linkedTo"); // target of cfg/ports/<comName>, or empty
    QTest::addColumn<QString>("expected"); // "@link" stands for the link's own path

    QTest::newRow("COM9 unlinked") << "COM9" << "" << "/dev/ttyUSB8";
    QTest::newRow("COM10 unlinked") << "COM10" << "" << "/dev/ttyUSB9";
    QTest::newRow("COM1 unlinked") << "com1" << "" << "/dev/ttyUSB0";
    QTest::newRow("COM9 linked") << "COM9" << "/dev/null" << "@link";
    // An unplugged adapter must not fall back to some other ttyUSB.
    QTest::newRow("dangling link") << "COM10" << "/nonexistent/tty" << "@link";
    QTest::newRow("COM0") << "COM0" << "" << "";
    QTest::newRow("COM256") << "COM256" << "" << "";
    QTest::newRow("not a COM name") << "/dev/ttyS0" << "" << "";
}

void TestSerialLink::resolvesComNames()
{
    QFETCH(QString, comName);
    QFETCH(QString, linkedTo);
    QFETCH(QString, expected);

    QTemporaryDir appDir;
    QVERIFY(QDir(appDir.path()).mkpath("cfg/ports"));
    const QString linkPath = appDir.path() + "/cfg/ports/" + comName.toUpper();
    if (!linkedTo.isEmpty())
        QVERIFY(QFile::link(linkedTo, linkPath));
    QCOMPARE(resolveComPort(appDir.path(), comName), expected == "@link" ? linkPath : expected);
}

void TestSerialLink::windowsDeviceNames_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected");
    QTest::newRow("9") << 9 << "COM9";
    QTest::newRow("10") << 10 << "\\\\.\\COM10";
    QTest::newRow("255") << 255 << "\\\\.\\COM255";
}

void TestSerialLink::windowsDeviceNames()
{
    QFETCH(int, port);
    QFETCH(QString, expected);
    QCOMPARE(PortName::windowsDeviceName(port), expected);
}

void TestSerialLink::refusesPortsOutsideRange_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("0") << 0;
    QTest::newRow("256") << 256;
    QTest::newRow("-1") << -1;
}

void TestSerialLink::refusesPortsOutsideRange()
{
    QFETCH(int, port);
    // Even a device that would open must not be touched.
    PtyPeer peer(kPort);
    QVERIFY(peer.isValid());
    PortName::setOverride(port, peer.slavePath());
    SerialLink link;
    QVERIFY(link.configure(port, SerialLink::kDefaultBaudRate, SerialLink::FlowXonXoff));
    QVERIFY(!link.open());
    QVERIFY(!link.isOpen());
}

void TestSerialLink::openKeepsAnOpenPortAndReopenStartsAfresh()
{
    PtyPeer peer(kPort);
    QVERIFY(peer.isValid());
    SerialLink link;
    QVERIFY(link.configure(kPort, SerialLink::kDefaultBaudRate, SerialLink::FlowXonXoff));
    QVERIFY(link.open());

    // A second open must not purge what is waiting.
    peer.send("abc");
    QVERIFY(link.open());
    uint8_t buffer[3] = {};
    QVERIFY(link.readShort(buffer, 3));
    QCOMPARE(bytesOf(buffer, 3), QByteArray("abc"));

    peer.send("xyz");
    QTest::qWait(50);
    QVERIFY(link.reopen());
    QVERIFY(!link.readShort(buffer, 1));

    link.shutdown();
    QVERIFY(!link.isOpen());
    QVERIFY(!link.readShort(buffer, 1));
}

void TestSerialLink::readFailsAtItsLimitAndKeepsThePartialBytes_data()
{
    QTest::addColumn<bool>("longRead");
    QTest::addColumn<int>("limitMs");
    QTest::newRow("long") << true << SerialLink::kLongReadMs;
    QTest::newRow("short") << false << SerialLink::kShortReadMs;
}

void TestSerialLink::readFailsAtItsLimitAndKeepsThePartialBytes()
{
    QFETCH(bool, longRead);
    QFETCH(int, limitMs);
    PtyPeer peer(kPort);
    QVERIFY(peer.isValid());
    SerialLink link;
    QVERIFY(link.configure(kPort, SerialLink::kDefaultBaudRate, SerialLink::FlowXonXoff));
    QVERIFY(link.open());

    uint8_t buffer[6] = {};
    auto read6 = [&] { return longRead ? link.readLong(buffer, 6) : link.readShort(buffer, 6); };
    peer.send("12345");
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!read6());
    // Limits keep to real time however fast the waits run.
    const int64_t waited = timer.elapsed();
    QVERIFY2(waited >= ProtocolClock::limitRealMs(limitMs), qPrintable(QString::number(waited)));

    peer.send("6");
    QVERIFY(read6());
    QCOMPARE(bytesOf(buffer, 6), QByteArray("123456"));
}

void TestSerialLink::abortFromAnotherThreadEndsAPollingRead()
{
    ProtocolClock::setSpeedup(1);
    PtyPeer peer(kPort);
    QVERIFY(peer.isValid());
    SerialLink link;
    QVERIFY(link.configure(kPort, SerialLink::kDefaultBaudRate, SerialLink::FlowXonXoff));
    QVERIFY(link.open());

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        link.abort();
    });
    QElapsedTimer timer;
    timer.start();
    uint8_t byte = 0;
    const bool read = link.readLong(&byte, 1);
    const qint64 elapsed = timer.elapsed();
    stopper.join();
    QVERIFY(!read);
    // Far below the 3000 ms limit: the read noticed the abort, not its limit.
    QVERIFY2(elapsed < SerialLink::kLongReadMs / 2, qPrintable(QString::number(elapsed)));

    // The abort holds until the link is opened again.
    peer.send("A");
    QVERIFY(!link.readShort(&byte, 2));
    QVERIFY(link.reopen());
    peer.send("B");
    QVERIFY(link.readShort(&byte, 1));
    QCOMPARE(byte, uint8_t('B'));
}

void TestSerialLink::everyExchangeFailsAfterAnAbort()
{
    PtyPeer peer(kPort);
    QVERIFY(peer.isValid());
    SerialLink link;
    QVERIFY(link.configure(kPort, SerialLink::kDefaultBaudRate, SerialLink::FlowXonXoff));
    QVERIFY(link.open());
    peer.send("in");
    QTest::qWait(50);

    link.abort();
    // Nothing waits here: both fail although the line would take and give the bytes.
    for (int i = 0; i < 8; ++i)
        QVERIFY(!link.write(reinterpret_cast<const uint8_t *>("out"), 3));
    uint8_t buffer[2] = {};
    QVERIFY(!link.readShort(buffer, 2));
    QCOMPARE(peer.receive(1, 100), QByteArray());

    QVERIFY(link.reopen());
    QVERIFY(link.write(reinterpret_cast<const uint8_t *>("out"), 3));
    QCOMPARE(peer.receive(3, 2000), QByteArray("out"));
    peer.send("in");
    QVERIFY(link.readShort(buffer, 2));
    QCOMPARE(bytesOf(buffer, 2), QByteArray("in"));
}

void TestSerialLink::flowModeSetsTheTerminal_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("software");
    QTest::addColumn<bool>("hardware");
    QTest::newRow("none") << int(SerialLink::FlowNone) << false << false;
    QTest::newRow("hardware") << int(SerialLink::FlowHardware) << false << true;
    QTest::newRow("XON/XOFF") << int(SerialLink::FlowXonXoff) << true << false;
}

void TestSerialLink::flowModeSetsTheTerminal()
{
    QFETCH(int, mode);
    QFETCH(bool, software);
    QFETCH(bool, hardware);
    PtyPeer peer(kPort);
    QVERIFY(peer.isValid());
    SerialLink link;
    QVERIFY(link.configure(kPort, SerialLink::kDefaultBaudRate, mode));
    QVERIFY(link.open());

    termios settings{};
    QCOMPARE(tcgetattr(peer.slaveFd(), &settings), 0);
    QCOMPARE(bool(settings.c_iflag & IXON), software);
    QCOMPARE(bool(settings.c_iflag & IXOFF), software);
    // Only XON may resume held output, never any other byte.
    QVERIFY(!(settings.c_iflag & IXANY));
    QCOMPARE(bool(settings.c_cflag & CRTSCTS), hardware);
}

void TestSerialLink::writeHeldByXoffResumesAtXonOnly_data()
{
    QTest::addColumn<bool>("xonLost");
    QTest::newRow("XON comes") << false;
    // The write goes on once a target's hold would be over.
    QTest::newRow("XON lost on the line") << true;
}

void TestSerialLink::writeHeldByXoffResumesAtXonOnly()
{
    QFETCH(bool, xonLost);
    HeldLink held;
    QVERIFY(held.opened);
    PtyPeer &peer = held.peer;

    // While the write waits: a frame start from the target, then XON unless the line lost it.
    const auto heldWrite = [&](bool lost, const QByteArray &bytes) {
        QByteArray beforeXon, afterXon;
        std::thread target([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            peer.send(QByteArray(1, char(0xAD)));
            beforeXon = peer.receive(4, lost ? SerialLink::kOutputHeldMs / 4 : 300);
            if (!lost)
                peer.send(QByteArray(1, char(0x11)));
            afterXon = peer.receive(4, 5000);
        });
        const bool written = held.write(bytes.constData(), int(bytes.size()));
        target.join();
        return written && beforeXon.isEmpty() && afterXon == bytes;
    };
    QVERIFY(heldWrite(xonLost, "held"));
    // The next XOFF holds the output again.
    peer.send(QByteArray(1, char(0x13)));
    QTest::qWait(50);
    QVERIFY(heldWrite(false, "next"));
}

void TestSerialLink::blockedWriteFailsAndIsNotCompletedLater()
{
    // The target says XOFF: the driver holds everything back.
    HeldLink held;
    QVERIFY(held.opened);
    PtyPeer &peer = held.peer;
    SerialLink &link = held.link;
    const QByteArray payload(256, 'p');
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        link.abort();
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!link.write(reinterpret_cast<const uint8_t *>(payload.constData()), int(payload.size())));
    stopper.join();
    QVERIFY2(timer.elapsed() < SerialLink::kWriteLimitMs / 2, qPrintable(QString::number(timer.elapsed())));

    // After XON only the next write arrives, not the rest of the failed one.
    peer.send(QByteArray(1, char(0x11)));
    QTest::qWait(50);
    QVERIFY(link.reopen());
    QVERIFY(link.write(reinterpret_cast<const uint8_t *>("next"), 4));
    QCOMPARE(peer.receive(4, 2000), QByteArray("next"));
    QCOMPARE(peer.receive(1, 100), QByteArray());
}

QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_serial_link.moc"
