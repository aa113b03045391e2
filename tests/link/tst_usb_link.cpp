// The USB link: request frames and reply parsing byte for byte, the receive rules against
// a scripted bus (skipped transfers, failures without further reads, timeouts and
// unplugging, block replies and late replies), and the bus scan, claims and reattaching
// against simulated boards.
#include "app/SimulatedUsbBus.h"
#include "link/ProtocolClock.h"
#include "link/UsbLink.h"
#include "target/UsbAccess.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The reattach waits are real: a bus's board takes its own time to come back.
constexpr int kReattachSpeedup = 10;
constexpr uint32_t kFreshWords = 0x1000;
constexpr uint32_t kStaleWords = 0x2000;

// A block reply of `valueBytes` bytes: the words from `first` on, counting up.
QByteArray blockReply(int valueBytes, uint32_t first)
{
    QByteArray values;
    for (int i = 0; i < valueBytes; ++i)
        values.append(char((first + uint32_t(i / 4)) >> (8 * (i % 4))));
    const int length = valueBytes + 2;
    QByteArray reply;
    reply.append(char(0xAD)).append(char(length >> 8)).append(char(length)).append(char(0xFF)).append(char(3));
    reply.append(values);
    uint8_t sum = 0xFF ^ 3;
    for (char byte : std::as_const(values))
        sum ^= uint8_t(byte);
    reply.append(char(sum));
    return reply;
}

// A bus with one target whose bulk IN transfers are scripted.
class ScriptedBus : public UsbBus {
public:
    struct Read {
        UsbStatus status;
        QByteArray bytes;
    };
    QList<Read> reads;
    QList<QByteArray> writes;
    int readsTaken = 0;
    UsbStatus writeStatus = UsbStatus::Ok;

    QList<UsbDeviceEntry> devices() override
    {
        return {{QStringLiteral("3-1"), 0x1234, 1}, {QStringLiteral("3-2"), UsbFrame::kTargetVendorId, 1}};
    }

    std::unique_ptr<UsbHandle> open(const QString &name, int configuration, int interfaceNumber) override
    {
        if (name != QLatin1String("3-2") || configuration != 1 || interfaceNumber != 0)
            return nullptr;
        return std::make_unique<Handle>(*this);
    }

private:
    class Handle : public UsbHandle {
    public:
        explicit Handle(ScriptedBus &bus) : m_bus(bus) {}
        UsbStatus bulkWrite(uint8_t endpoint, const uint8_t *data, int n, int, int &transferred) override
        {
            if (endpoint != UsbFrame::kEndpointOut)
                return UsbStatus::Error;
            m_bus.writes.append(QByteArray(reinterpret_cast<const char *>(data), n));
            transferred = m_bus.writeStatus == UsbStatus::Ok ? n : 0;
            return m_bus.writeStatus;
        }
        UsbStatus bulkRead(uint8_t endpoint, uint8_t *data, int capacity, int, int &transferred) override
        {
            transferred = 0;
            if (endpoint != UsbFrame::kEndpointIn || m_bus.reads.isEmpty())
                return UsbStatus::Timeout;
            ++m_bus.readsTaken;
            const Read read = m_bus.reads.takeFirst();
            transferred = int(std::min<qsizetype>(read.bytes.size(), capacity));
            std::copy(read.bytes.cbegin(), read.bytes.cbegin() + transferred, data);
            return read.status;
        }

    private:
        ScriptedBus &m_bus;
    };
};

} // namespace

class TestUsbLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void buildsRequests_data();
    void buildsRequests();
    void parsesReplies_data();
    void parsesReplies();
    void parsesBlockReplies_data();
    void parsesBlockReplies();
    void receiveRules_data();
    void receiveRules();
    void writeFailures();
    void scanFindsTargetsOnly();
    void openRefusesANameAnotherLinkHolds();
    void reattachFindsItsOwnBoard_data();
    void reattachFindsItsOwnBoard();
    void blockReads_data();
    void blockReads();
    void closeRequestDoesNotWaitForTheTransfer();
};

void TestUsbLink::initTestCase()
{
    ProtocolClock::setSpeedup(100);
}

void TestUsbLink::cleanup()
{
    ProtocolClock::setLimitSpeedup(1);
    UsbBus::install(nullptr);
    UsbClaims::clear();
}

void TestUsbLink::buildsRequests_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("read word") << UsbFrame::readRequest(0x02, 0x01A24000, 3, 1)
                               << hex("AD0009FF020040A2010300011C");
    const uint8_t value[4] = {0x11, 0, 0, 0};
    QTest::newRow("write word, not escaped") << UsbFrame::request(0x82, 0, value, 4)
                                             << hex("AD000AFF8200000000110000006C");
    QTest::newRow("block read of 400 bytes") << UsbFrame::readRequest(0x03, 0x82002000, 3, 400)
                                             << hex("AD0009FF0300200082030190CC");
}

void TestUsbLink::buildsRequests()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestUsbLink::parsesReplies_data()
{
    QTest::addColumn<QByteArray>("transfer");
    QTest::addColumn<int>("result");
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("tag");
    const int ok = int(UsbFrame::Parse::Ok);
    const int skip = int(UsbFrame::Parse::Skip);
    const int bad = int(UsbFrame::Parse::Bad);
    QTest::newRow("word reply") << hex("AD0006FF030A0B0C0DFC") << ok << 0x0D0C0B0Au << 4 << 3;
    QTest::newRow("byte reply") << hex("AD0003FF03807C") << ok << 0x80u << 1 << 3;
    QTest::newRow("event") << hex("AD0006FF00010000FF01") << ok << 0xFF000001u << 4 << 0;
    QTest::newRow("no start byte") << hex("00AD0006FF030A0B0C0DFC") << skip << 0u << 0 << 0;
    QTest::newRow("no flow id") << hex("AD0006FE030A0B0C0DFC") << skip << 0u << 0 << 0;
    QTest::newRow("length over 6") << hex("AD0007FF030A0B0C0D0EF2") << bad << 0u << 0 << 0;
    QTest::newRow("bad checksum") << hex("AD0006FF030A0B0C0DFD") << bad << 0u << 0 << 0;
    QTest::newRow("three value bytes") << hex("AD0005FF030A0B0CF1") << bad << 0u << 0 << 0;
    QTest::newRow("cut short") << hex("AD0006FF030A0B") << bad << 0u << 0 << 0;
}

void TestUsbLink::parsesReplies()
{
    QFETCH(QByteArray, transfer);
    QFETCH(int, result);
    ReceivedFrame frame;
    QCOMPARE(int(UsbFrame::parseReply(reinterpret_cast<const uint8_t *>(transfer.constData()),
                                      int(transfer.size()), frame)),
             result);
    if (result == int(UsbFrame::Parse::Ok)) {
        QTEST(uint(frame.value), "value");
        QTEST(frame.size, "size");
        QTEST(int(frame.tag), "tag");
    }
}

void TestUsbLink::parsesBlockReplies_data()
{
    QTest::addColumn<QByteArray>("transfer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<uint>>("words");
    QTest::newRow("seven bytes, two words")
        << hex("AD0009FF0301020304050607FC") << true << QList<uint>{0x04030201u, 0x00070605u};
    QTest::newRow("eight bytes") << hex("AD000AFF030102030405060708F4") << true
                                 << QList<uint>{0x04030201u, 0x08070605u};
    QTest::newRow("length beyond the transfer") << hex("AD0020FF0301020304") << false << QList<uint>{};
    QTest::newRow("bad checksum") << hex("AD0009FF0301020304050607FD") << false << QList<uint>{};
}

void TestUsbLink::parsesBlockReplies()
{
    QFETCH(QByteArray, transfer);
    QFETCH(bool, ok);
    QList<uint32_t> words;
    uint8_t tag = 0;
    const bool parsed = UsbFrame::parseBlock(reinterpret_cast<const uint8_t *>(transfer.constData()),
                                             int(transfer.size()), words, tag)
                        == UsbFrame::Parse::Ok;
    QCOMPARE(parsed, ok);
    if (ok) {
        QCOMPARE(tag, uint8_t(3));
        QFETCH(QList<uint>, words);
        QCOMPARE(QList<uint>(words.cbegin(), words.cend()), words);
    }
}

void TestUsbLink::receiveRules_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QList<QByteArray>>("transfers");
    QTest::addColumn<bool>("received");
    QTest::addColumn<int>("readsTaken");
    QTest::addColumn<bool>("stillOpen");
    const int ok = int(UsbStatus::Ok);
    const QByteArray reply = hex("AD0006FF030A0B0C0DFC");
    QTest::newRow("other transfers skipped")
        << QList<int>{ok, ok, ok} << QList<QByteArray>{hex("0102"), hex("AD0006FE03"), reply} << true << 3 << true;
    QTest::newRow("bad checksum fails at once")
        << QList<int>{ok, ok} << QList<QByteArray>{hex("AD0006FF030A0B0C0DFD"), reply} << false << 1 << true;
    QTest::newRow("bad length fails at once")
        << QList<int>{ok, ok} << QList<QByteArray>{hex("AD0008FF030A0B0C0D0E0FF3"), reply} << false << 1 << true;
    QTest::newRow("timeout keeps the link open")
        << QList<int>{int(UsbStatus::Timeout)} << QList<QByteArray>{QByteArray()} << false << 1 << true;
    QTest::newRow("empty transfer fails")
        << QList<int>{ok} << QList<QByteArray>{QByteArray()} << false << 1 << true;
    QTest::newRow("unplugged board closes the link")
        << QList<int>{int(UsbStatus::NoDevice)} << QList<QByteArray>{QByteArray()} << false << 1 << false;
    QTest::newRow("other error closes the link")
        << QList<int>{int(UsbStatus::Error)} << QList<QByteArray>{QByteArray()} << false << 1 << false;
}

void TestUsbLink::receiveRules()
{
    QFETCH(QList<int>, statuses);
    QFETCH(QList<QByteArray>, transfers);
    ScriptedBus bus;
    for (qsizetype i = 0; i < statuses.size(); ++i)
        bus.reads.append({UsbStatus(statuses[i]), transfers[i]});
    UsbBus::install(&bus);
    UsbLink link;
    link.setDevice(QStringLiteral("3-2"));
    QVERIFY(link.openDevice());
    ReceivedFrame frame;
    QTEST(link.receiveFrame(frame), "received");
    QTEST(bus.readsTaken, "readsTaken");
    QTEST(link.isOpen(), "stillOpen");
    if (link.isOpen()) {
        // The link stays usable after a timeout: the next transfer goes out on it.
        const uint8_t data[4] = {1, 2, 3, 4};
        QCOMPARE(link.sendFrame(0x82, 0x100, data, 4), 14);
    } else {
        // A closed link fails without touching the bus.
        QCOMPARE(link.sendReadRequest(0x02, 0x100, 3, 1), 0);
        QVERIFY(bus.writes.isEmpty());
    }
}

void TestUsbLink::writeFailures()
{
    ScriptedBus bus;
    UsbBus::install(&bus);
    UsbLink link;
    link.setDevice(QStringLiteral("3-2"));
    QVERIFY(link.openDevice());
    bus.writeStatus = UsbStatus::Timeout;
    QCOMPARE(link.sendReadRequest(0x02, 0x100, 3, 1), 0);
    QVERIFY(link.isOpen());
    bus.writeStatus = UsbStatus::Error;
    QCOMPARE(link.sendReadRequest(0x02, 0x100, 3, 1), 0);
    QVERIFY(!link.isOpen());

    link.setDevice(QStringLiteral("3-1"));
    QVERIFY(!link.openDevice());
}

void TestUsbLink::scanFindsTargetsOnly()
{
    SimUsbBus sim;
    sim.addForeignDevice(QStringLiteral("1-9"), 0x046D);
    QString error;
    QVERIFY2(sim.start(3, SimOptions(), &error), qPrintable(error));
    SimulatedUsbBus bus(sim);
    QTRY_COMPARE(scanUsbTargets(bus).size(), 3);
    QCOMPARE(scanUsbTargets(bus), (QStringList{"1-1", "1-2", "1-3"}));
}

void TestUsbLink::openRefusesANameAnotherLinkHolds()
{
    SimUsbBus sim;
    QString error;
    QVERIFY2(sim.start(1, SimOptions(), &error), qPrintable(error));
    ScopedSimulatedUsbBus installed(sim);
    QTRY_COMPARE(scanUsbTargets(UsbBus::instance()).size(), 1);

    UsbLink owner;
    owner.setDevice(QStringLiteral("1-1"));
    QVERIFY(owner.openDevice());
    UsbLink other;
    other.setDevice(QStringLiteral("1-1"));
    QVERIFY(!other.openDevice());
    QVERIFY(UsbClaims::isClaimed(QStringLiteral("1-1")));
    owner.close();
    QVERIFY(!UsbClaims::isClaimed(QStringLiteral("1-1")));
    QVERIFY(other.openDevice());

    // An open that fails lets the name go again.
    other.close();
    sim.failOpens(1, 1);
    QVERIFY(!other.openDevice());
    QVERIFY(!UsbClaims::isClaimed(QStringLiteral("1-1")));
    QVERIFY(other.openDevice());
}

void TestUsbLink::reattachFindsItsOwnBoard_data()
{
    QTest::addColumn<int>("dropOffMs");   // real time, against the wait of the link
    QTest::addColumn<int>("offBusMs");
    QTest::addColumn<bool>("strayBoard");  // a board plugged in earlier in bus order
    QTest::addColumn<int>("failedOpens");
    QTest::addColumn<bool>("reattached");
    const int wait = UsbLink::kReattachLimitMs / kReattachSpeedup;
    QTest::newRow("back within the wait") << 0 << wait / 4 << false << 0 << true;
    QTest::newRow("a stray board earlier on the bus is left alone") << 0 << wait / 4 << true << 0 << true;
    QTest::newRow("transient open failures") << 0 << wait / 4 << true << 2 << true;
    QTest::newRow("slow to drop off: never the old instance") << 2 * wait << 0 << true << 0 << false;
    QTest::newRow("back after the wait") << 0 << 2 * wait << true << 0 << false;
}

void TestUsbLink::reattachFindsItsOwnBoard()
{
    QFETCH(int, dropOffMs);
    QFETCH(int, offBusMs);
    QFETCH(bool, strayBoard);
    QFETCH(int, failedOpens);
    QFETCH(bool, reattached);
    // Boards that come back late or never: the reattach limit is sped up with the waits.
    ProtocolClock::setSpeedup(kReattachSpeedup);
    ProtocolClock::setLimitSpeedup(kReattachSpeedup);
    SimUsbBus sim;
    sim.holdSocket(1, true);
    QString error;
    QVERIFY2(sim.start(2, SimOptions(), &error), qPrintable(error));
    ScopedSimulatedUsbBus installed(sim);
    QTRY_COMPARE(scanUsbTargets(UsbBus::instance()), QStringList{"1-2"});
    sim.setReenumeration(2, dropOffMs, offBusMs);

    UsbLink link;
    link.setDevice(QStringLiteral("1-2"));
    QVERIFY(link.openDevice());
    if (strayBoard) {
        sim.holdSocket(1, false);
        QTRY_COMPARE(scanUsbTargets(UsbBus::instance()), (QStringList{"1-1", "1-2"}));
    }
    // The restart command: the board leaves the bus and enumerates anew.
    const uint8_t restart = 0xEE;
    QVERIFY(link.sendFrame(0x84, 5, &restart, 1) > 0);
    QTRY_COMPARE(sim.restarts(2), 1);
    sim.failOpens(2, failedOpens);

    QCOMPARE(link.reattach(UsbLink::Instance::Next), reattached);
    QCOMPARE(link.isOpen(), reattached);
    QCOMPARE(link.deviceName(), QStringLiteral("1-2"));
    QCOMPARE(UsbClaims::isClaimed(QStringLiteral("1-2")), reattached);
    QVERIFY(!UsbClaims::isClaimed(QStringLiteral("1-1")));
    if (reattached) {
        ReceivedFrame frame;
        QVERIFY(link.sendReadRequest(0x02, 0x01A24004, 3, 1) > 0);
        QVERIFY(link.receiveFrame(frame));
        QCOMPARE(frame.value, 0x09120711u);
    }
    if (strayBoard) {
        // Nobody opened the stray board: it is free for its own port.
        UsbLink stray;
        stray.setDevice(QStringLiteral("1-1"));
        QVERIFY(stray.openDevice());
    }
    ProtocolClock::setSpeedup(100);
}

void TestUsbLink::blockReads_data()
{
    QTest::addColumn<bool>("timedOutBefore");  // the read before this one timed out
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QList<QByteArray>>("transfers");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ok");
    const int ok = int(UsbStatus::Ok);
    const int timeout = int(UsbStatus::Timeout);
    const QByteArray fresh = blockReply(400, kFreshWords);
    const QByteArray stale = blockReply(400, kStaleWords);
    const QByteArray word = hex("AD0006FF030A0B0C0DFC");
    QTest::newRow("exact reply") << false << QList<int>{ok} << QList<QByteArray>{fresh} << 100 << true;
    QTest::newRow("one byte short") << false << QList<int>{ok}
                                    << QList<QByteArray>{blockReply(399, kFreshWords)} << 100 << false;
    QTest::newRow("one word long") << false << QList<int>{ok}
                                   << QList<QByteArray>{blockReply(404, kFreshWords)} << 100 << false;
    QTest::newRow("a word reply ahead is no block reply")
        << false << QList<int>{ok, ok} << QList<QByteArray>{word, fresh} << 100 << true;
    QTest::newRow("a late word reply is drained")
        << true << QList<int>{ok, timeout, ok} << QList<QByteArray>{word, {}, fresh} << 100 << true;
    QTest::newRow("a late block reply of the same size is drained")
        << true << QList<int>{ok, timeout, ok} << QList<QByteArray>{stale, {}, fresh} << 100 << true;
    QTest::newRow("300 words in whole-word pieces")
        << false << QList<int>{ok, ok}
        << QList<QByteArray>{blockReply(1016, kFreshWords), blockReply(184, kFreshWords + 254)} << 300 << true;
}

void TestUsbLink::blockReads()
{
    QFETCH(bool, timedOutBefore);
    QFETCH(QList<int>, statuses);
    QFETCH(QList<QByteArray>, transfers);
    QFETCH(int, count);
    ScriptedBus bus;
    if (timedOutBefore)
        bus.reads.append({UsbStatus::Timeout, {}});
    for (qsizetype i = 0; i < statuses.size(); ++i)
        bus.reads.append({UsbStatus(statuses[i]), transfers[i]});
    UsbBus::install(&bus);
    UsbLink link;
    link.setDevice(QStringLiteral("3-2"));
    QVERIFY(link.openDevice());
    UsbAccess access(link);
    QList<uint32_t> values;
    if (timedOutBefore)
        QVERIFY(!access.readWords(0x82000000, count, 0, values));
    QTEST(access.readWords(0x82000000, count, 0, values), "ok");
    if (QTest::currentDataTag() == QByteArray("300 words in whole-word pieces")) {
        QCOMPARE(bus.writes.size(), 2);
        QCOMPARE(bus.writes[0], UsbFrame::readRequest(0x03, 0x82000000, 3, 1016));
        QCOMPARE(bus.writes[1], UsbFrame::readRequest(0x03, 0x82000000 + 1016, 3, 184));
    }
    if (values.isEmpty())
        return;
    QCOMPARE(values.size(), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(values[i], kFreshWords + uint32_t(i));
}

void TestUsbLink::closeRequestDoesNotWaitForTheTransfer()
{
    // A board that never answers: the receive waits out its whole transfer limit.
    ProtocolClock::setSpeedup(5);
    SimOptions options;
    options.faults = QStringLiteral("silent=probe");
    SimUsbBus sim;
    QString error;
    QVERIFY2(sim.start(1, options, &error), qPrintable(error));
    ScopedSimulatedUsbBus installed(sim);
    QTRY_COMPARE(scanUsbTargets(UsbBus::instance()).size(), 1);
    UsbLink link;
    link.setDevice(QStringLiteral("1-1"));
    QVERIFY(link.openDevice());

    std::atomic<bool> received{true};
    std::unique_ptr<QThread> owner(QThread::create([&] {
        ReceivedFrame frame;
        received = link.sendReadRequest(0x02, 0x01A24004, 3, 1) > 0 && link.receiveFrame(frame);
    }));
    owner->start();
    QTest::qWait(100);
    QElapsedTimer timer;
    timer.start();
    link.requestClose();
    QVERIFY(timer.elapsed() < ProtocolClock::limitRealMs(UsbFrame::kTransferTimeoutMs) / 2);
    QVERIFY(owner->wait(5000));
    QVERIFY(!received);
    QVERIFY(!link.isOpen());
    // Nothing opens again until the next device is set.
    QVERIFY(!link.openDevice());
    QCOMPARE(link.sendReadRequest(0x02, 0x01A24004, 3, 1), 0);
    link.setDevice(QStringLiteral("1-1"));
    QVERIFY(link.openDevice());
    ProtocolClock::setSpeedup(100);
}

QTEST_GUILESS_MAIN(TestUsbLink)
#include "tst_usb_link.moc"
