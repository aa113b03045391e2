// The simulated USB bus answers as libusb does: one handle per board, an overflow for a
// reply longer than the read, a zero-length packet after a reply of whole packets that
// filled its read, transient open failures, and re-enumeration on the same socket under a
// new address after delays a test sets. Driven with hand-made frames, no tool code.
#include "sim/SimUsbBus.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

constexpr uint32_t kRamAddress = 0x81C00000;
constexpr int kTimeoutMs = 2000;

// A request frame as the USB framing carries it: nothing escaped.
QByteArray usbFrame(uint8_t access, uint32_t address, const QByteArray &data)
{
    QByteArray frame;
    frame.append(char(0xAD));
    frame.append(char((data.size() + 6) >> 8));
    frame.append(char((data.size() + 6) & 0xFF));
    frame.append(char(0xFF));
    frame.append(char(access));
    for (int i = 0; i < 4; ++i)
        frame.append(char(address >> (8 * i)));
    frame.append(data);
    uint8_t sum = 0;
    for (qsizetype i = 3; i < frame.size(); ++i)
        sum ^= uint8_t(frame[i]);
    frame.append(char(sum));
    return frame;
}

QByteArray blockRead(uint32_t address, int bytes)
{
    return usbFrame(0x03, address, QByteArray(1, char(3)) + char(bytes >> 8) + char(bytes & 0xFF));
}

int addressOf(const SimUsbBus &bus, const QString &name)
{
    for (const SimUsbDevice &device : bus.devices()) {
        if (device.name == name)
            return device.address;
    }
    return 0;
}

} // namespace

class tst_SimUsbBus : public QObject {
    Q_OBJECT
private slots:
    void oneHandlePerBoard();
    void replyTransfers_data();
    void replyTransfers();
    void reenumeratesAfterTheDelaysSet();
    void heldSocketGetsItsBoardWhenReleased();
};

void tst_SimUsbBus::oneHandlePerBoard()
{
    SimUsbBus bus;
    QString error;
    QVERIFY2(bus.start(2, SimOptions(), &error), qPrintable(error));
    QTRY_COMPARE(bus.devices().size(), 2);
    int first = 0;
    int address = 0;
    QCOMPARE(bus.open(QStringLiteral("1-1"), first, address), SimUsbResult::Ok);
    QCOMPARE(address, addressOf(bus, QStringLiteral("1-1")));
    int second = 0;
    QCOMPARE(bus.open(QStringLiteral("1-1"), second, address), SimUsbResult::Busy);
    QCOMPARE(second, 0);
    QCOMPARE(bus.open(QStringLiteral("1-2"), second, address), SimUsbResult::Ok);
    QCOMPARE(bus.open(QStringLiteral("1-9"), second, address), SimUsbResult::NoDevice);
    bus.close(first);
    QCOMPARE(bus.open(QStringLiteral("1-1"), first, address), SimUsbResult::Ok);

    // A transient failure, then the board opens.
    bus.close(first);
    bus.failOpens(1, 2);
    QCOMPARE(bus.open(QStringLiteral("1-1"), first, address), SimUsbResult::Error);
    QCOMPARE(bus.open(QStringLiteral("1-1"), first, address), SimUsbResult::Error);
    QCOMPARE(bus.open(QStringLiteral("1-1"), first, address), SimUsbResult::Ok);
}

void tst_SimUsbBus::replyTransfers_data()
{
    QTest::addColumn<int>("bytes");      // asked for by a block read; the reply has 6 more
    QTest::addColumn<int>("capacity");   // of the read
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<int>>("transfers");  // sizes of the reads that follow
    const int ok = int(SimUsbResult::Ok);
    QTest::newRow("short reply with room") << 100 << 1024 << ok << QList<int>{106};
    QTest::newRow("longer than the read: overflow") << 100 << 64 << int(SimUsbResult::Overflow)
                                                   << QList<int>{};
    QTest::newRow("whole packets with room: the zero-length packet ends it")
        << 58 << 1024 << ok << QList<int>{64};
    QTest::newRow("whole packets filling the read: a zero-length packet follows")
        << 1018 << 1024 << ok << QList<int>{1024, 0};
}

void tst_SimUsbBus::replyTransfers()
{
    QFETCH(int, bytes);
    QFETCH(int, capacity);
    QFETCH(int, result);
    QFETCH(QList<int>, transfers);
    SimUsbBus bus;
    QString error;
    QVERIFY2(bus.start(1, SimOptions(), &error), qPrintable(error));
    QTRY_COMPARE(bus.devices().size(), 1);
    int handle = 0;
    int address = 0;
    QCOMPARE(bus.open(QStringLiteral("1-1"), handle, address), SimUsbResult::Ok);
    QCOMPARE(bus.write(handle, blockRead(kRamAddress, bytes), kTimeoutMs), SimUsbResult::Ok);

    QByteArray transfer;
    if (transfers.isEmpty()) {
        QCOMPARE(int(bus.read(handle, transfer, capacity, kTimeoutMs)), result);
        QVERIFY(transfer.isEmpty());
    }
    for (int size : transfers) {
        QCOMPARE(int(bus.read(handle, transfer, capacity, kTimeoutMs)), result);
        QCOMPARE(int(transfer.size()), size);
    }
    // Nothing else is queued: the next read times out.
    QCOMPARE(bus.read(handle, transfer, capacity, 50), SimUsbResult::Timeout);
}

void tst_SimUsbBus::reenumeratesAfterTheDelaysSet()
{
    SimUsbBus bus;
    QString error;
    QVERIFY2(bus.start(1, SimOptions(), &error), qPrintable(error));
    QTRY_COMPARE(bus.devices().size(), 1);
    constexpr int kDropOffMs = 400;
    constexpr int kOffBusMs = 600;
    bus.setReenumeration(1, kDropOffMs, kOffBusMs);
    int handle = 0;
    int address = 0;
    QCOMPARE(bus.open(QStringLiteral("1-1"), handle, address), SimUsbResult::Ok);
    const int old = address;

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(bus.write(handle, usbFrame(0x84, 5, QByteArray(1, char(0xEE))), kTimeoutMs),
             SimUsbResult::Ok);
    // The old instance stays on for its drop-off delay, is then gone for the time off the
    // bus, and comes back on the same socket under a new address.
    QTRY_VERIFY_WITH_TIMEOUT(bus.devices().isEmpty(), 10000);
    QVERIFY(timer.elapsed() >= kDropOffMs);
    QByteArray transfer;
    QCOMPARE(bus.read(handle, transfer, 64, 50), SimUsbResult::NoDevice);
    QTRY_VERIFY_WITH_TIMEOUT(!bus.devices().isEmpty(), 10000);
    QVERIFY(timer.elapsed() >= kDropOffMs + kOffBusMs);
    const int fresh = addressOf(bus, QStringLiteral("1-1"));
    QVERIFY(fresh != 0 && fresh != old);
    QCOMPARE(bus.restarts(1), 1);
    // The old handle held the old instance only: the new one opens.
    int next = 0;
    QCOMPARE(bus.open(QStringLiteral("1-1"), next, address), SimUsbResult::Ok);
    QCOMPARE(address, fresh);
}

void tst_SimUsbBus::heldSocketGetsItsBoardWhenReleased()
{
    SimUsbBus bus;
    bus.holdSocket(1, true);
    QString error;
    QVERIFY2(bus.start(2, SimOptions(), &error), qPrintable(error));
    QTRY_COMPARE(bus.devices().size(), 1);
    QCOMPARE(bus.devices().first().name, QStringLiteral("1-2"));
    bus.holdSocket(1, false);
    QTRY_COMPARE(bus.devices().size(), 2);
    QCOMPARE(bus.devices().first().name, QStringLiteral("1-1"));
}

QTEST_GUILESS_MAIN(tst_SimUsbBus)
#include "tst_SimUsbBus.moc"
