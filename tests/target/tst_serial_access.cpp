// The access transactions over a pseudo-terminal with a scripted target: retry counts,
// pipelined word reads, event waits and a port that disappears.
#include "link/HostFrame.h"
#include "link/ProtocolClock.h"
#include "link/SerialLink.h"
#include "target/SerialAccess.h"
#include "tests/link/PtyPeer.h"

#include <QTest>

namespace {
constexpr int kPort = 12;
constexpr int kTimeoutMs = 1000;
constexpr uint32_t kAddress = 0x01A24004;

QByteArray repeated(const QByteArray &frame, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += frame;
    return out;
}
} // namespace

class TestSerialAccess : public QObject {
    Q_OBJECT

private slots:
    // The waits sped up; reply limits keep to real time.
    void initTestCase() { ProtocolClock::setSpeedup(5); }
    void init();
    void cleanup();

    void readsSkipWrongFramesUpToTheirRetryCount_data();
    void readsSkipWrongFramesUpToTheirRetryCount();
    void readDropsStaleInput();
    void readWordsPipelinesRequests_data();
    void readWordsPipelinesRequests();
    void waitsForEvents_data();
    void waitsForEvents();
    void probeReportsAGonePort();
    void writesAreOneFrameEach();

private:
    std::unique_ptr<PtyPeer> m_peer;
    std::unique_ptr<SerialLink> m_link;
    std::unique_ptr<SerialAccess> m_access;
};

void TestSerialAccess::init()
{
    m_peer = std::make_unique<PtyPeer>(kPort);
    QVERIFY(m_peer->isValid());
    m_link = std::make_unique<SerialLink>();
    m_access = std::make_unique<SerialAccess>(*m_link);
    QVERIFY(m_link->configure(kPort, SerialLink::kDefaultBaudRate, SerialLink::FlowXonXoff));
    QVERIFY(m_link->open());
}

void TestSerialAccess::cleanup()
{
    m_access.reset();
    m_link.reset();
    m_peer.reset();
}

void TestSerialAccess::readsSkipWrongFramesUpToTheirRetryCount_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected"); // 1 value read, 0 no acceptable reply

    const QByteArray event = responseFrame(0, 0xFF000004);
    const QByteArray wordReply = responseFrame(3, 0x09120711);
    const QByteArray byteReply = responseFrame(3, 0x5C, 1);
    const QByteArray badChecksum = QByteArray::fromHex("AD0006FF030A0B0C0DFD");

    QTest::newRow("word after 10 events") << "word" << repeated(event, 10) + wordReply << 1;
    QTest::newRow("word after 11 events") << "word" << repeated(event, 11) + wordReply << 0;
    QTest::newRow("word after a byte reply") << "word" << byteReply + wordReply << 1;
    QTest::newRow("word after a bad frame") << "word" << badChecksum + wordReply << 0;
    QTest::newRow("probe after 10 events") << "probe" << repeated(event, 10) + wordReply << 1;
    QTest::newRow("probe after 11 events") << "probe" << repeated(event, 11) + wordReply << 0;
    QTest::newRow("byte after 5 word replies") << "byte" << repeated(wordReply, 5) + byteReply << 1;
    QTest::newRow("byte after 6 word replies") << "byte" << repeated(wordReply, 6) + byteReply << 0;
}

void TestSerialAccess::readsSkipWrongFramesUpToTheirRetryCount()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);

    m_peer->answerRequests({reply});
    int result = 0;
    uint32_t value = 0;
    if (operation == "word") {
        result = m_access->readWord(kAddress, kTimeoutMs, value) ? 1 : 0;
    } else if (operation == "probe") {
        result = m_access->probeWord(kAddress, kTimeoutMs, value);
    } else {
        uint8_t byte = 0;
        result = m_access->readByte(0, kTimeoutMs, byte) ? 1 : 0;
        value = byte;
    }
    const QList<QByteArray> requests = m_peer->joinAnswers();
    QCOMPARE(result, expected);
    if (expected == 1)
        QCOMPARE(value, operation == "byte" ? 0x5Cu : 0x09120711u);

    QCOMPARE(requests.size(), 1);
    const uint8_t access = operation == "byte" ? HostFrame::kReadByte : HostFrame::kReadWord;
    const uint32_t address = operation == "byte" ? 0 : kAddress;
    QCOMPARE(requests.first().toHex(' '),
             (QByteArray::fromHex("AD0007FF") + char(access)
              + QByteArray(reinterpret_cast<const char *>(&address), 4) + char(3)
              + char(0xFF ^ access ^ 3 ^ (address & 0xFF) ^ ((address >> 8) & 0xFF)
                     ^ ((address >> 16) & 0xFF) ^ (address >> 24)))
                 .toHex(' '));
}

void TestSerialAccess::readDropsStaleInput()
{
    // A reply left over from an earlier exchange must not be taken for this one.
    m_peer->send(responseFrame(3, 0xDEAD0001));
    QTest::qWait(50);
    m_peer->answerRequests({responseFrame(3, 0x12345678)});
    uint32_t value = 0;
    QVERIFY(m_access->readWord(kAddress, kTimeoutMs, value));
    m_peer->joinAnswers();
    QCOMPARE(value, 0x12345678u);
}

void TestSerialAccess::readWordsPipelinesRequests_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<int>("stored");
    const auto reply = [](int i) { return responseFrame(3, 0xA0000000u + uint32_t(i)); };
    QTest::newRow("all answered") << QList<QByteArray>{reply(0), reply(1), reply(2)} << 3;
    QTest::newRow("third missing") << QList<QByteArray>{reply(0), reply(1)} << 2;
    // Anything but a word reply would shift the later words into the wrong places.
    QTest::newRow("stray event amid the replies")
        << QList<QByteArray>{reply(0), responseFrame(0, 0xFF000004), reply(1), reply(2)} << 1;
    QTest::newRow("reply of another size")
        << QList<QByteArray>{reply(0), reply(1), responseFrame(3, 0xA0000002u, 2)} << 2;
}

void TestSerialAccess::readWordsPipelinesRequests()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, stored);
    const int count = 3;
    const uint32_t base = 0x81C00100;

    // Replies only after all requests: the peer reads them first.
    QList<QByteArray> requests;
    std::thread target([&] {
        for (int i = 0; i < count; ++i)
            requests.append(m_peer->receiveRequest(5000));
        for (const QByteArray &reply : replies)
            m_peer->send(reply);
    });
    QList<uint32_t> values;
    const bool ok = m_access->readWords(base, count, kTimeoutMs, values);
    target.join();

    QCOMPARE(ok, stored == count);
    QCOMPARE(values.size(), stored);
    for (int i = 0; i < stored; ++i)
        QCOMPARE(values[i], 0xA0000000u + uint32_t(i));
    QCOMPARE(requests.size(), count);
    for (int i = 0; i < count; ++i) {
        uint32_t address = 0;
        memcpy(&address, requests[i].constData() + 5, 4);
        QCOMPARE(address, base + 4u * uint32_t(i));
    }
}

void TestSerialAccess::waitsForEvents_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("any");
    QTest::addColumn<uint>("expected");
    QTest::addColumn<bool>("ok");

    const QByteArray reply = responseFrame(3, 0xFF000004);
    const QByteArray other = responseFrame(0, 0x57);
    const QByteArray wanted = responseFrame(0, 0xFF000004);
    const QByteArray shortEvent = responseFrame(0, 0xFF000004 & 0xFFFF, 2);
    const QByteArray badChecksum = QByteArray::fromHex("AD0006FF0004000000FC");

    QTest::newRow("skips a reply and another event") << reply + other + wanted << false << 0xFF000004u << true;
    QTest::newRow("skips a two-byte event") << shortEvent + wanted << false << 0xFF000004u << true;
    QTest::newRow("passes over a damaged frame") << badChecksum + wanted << false << 0xFF000004u << true;
    QTest::newRow("never comes") << reply + other << false << 0xFF000004u << false;
    QTest::newRow("any event skips a reply") << reply + other + wanted << true << 0x57u << true;
}

void TestSerialAccess::waitsForEvents()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, any);
    QFETCH(uint, expected);
    QFETCH(bool, ok);

    // Sent before the wait: an event that is already in must be found.
    m_peer->send(stream);
    QTest::qWait(20);
    if (any) {
        uint32_t value = 0;
        QCOMPARE(m_access->waitAnyEvent(kTimeoutMs, value), ok);
        if (ok)
            QCOMPARE(value, expected);
    } else {
        QCOMPARE(m_access->waitEvent(expected, kTimeoutMs), ok);
    }
}

void TestSerialAccess::probeReportsAGonePort()
{
    uint32_t value = 0;
    QCOMPARE(m_access->probeWord(kAddress, kTimeoutMs, value), 0);
    m_peer->unplug();
    QCOMPARE(m_access->probeWord(kAddress, kTimeoutMs, value), -1);
    QVERIFY(!m_access->readWord(kAddress, kTimeoutMs, value));
    QVERIFY(!m_access->writeWord(kAddress, 1));
}

void TestSerialAccess::writesAreOneFrameEach()
{
    const uint8_t block[3] = {0x11, 0x22, 0x34};
    QVERIFY(m_access->writeWord(0, 0x11));
    QVERIFY(m_access->writeByte(5, 0xFD));
    QVERIFY(m_access->writeBlock(0x81C00000, block, 3));
    QVERIFY(m_access->writeBlock(0x81C00000, nullptr, 0));
    QCOMPARE(m_peer->receiveRequest(1000).toHex(' '), QByteArray::fromHex("AD000AFF8200000000110000006C").toHex(' '));
    QCOMPARE(m_peer->receiveRequest(1000).toHex(' '), QByteArray::fromHex("AD0007FF8405000000FD83").toHex(' '));
    QCOMPARE(m_peer->receiveRequest(1000).toHex(' '), QByteArray::fromHex("AD0009FF830000C0811122343A").toHex(' '));
    QCOMPARE(m_peer->receiveRequest(1000).toHex(' '), QByteArray::fromHex("AD0006FF830000C0813D").toHex(' '));
}

QTEST_GUILESS_MAIN(TestSerialAccess)
#include "tst_serial_access.moc"
