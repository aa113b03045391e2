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
    void lateReplyIsNotTakenByTheNextRead();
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
    QTest::addColumn<int>("requests"); // the read asks again after a damaged reply

    const QByteArray event = responseFrame(0, 0xFF000004);
    const QByteArray wordReply = responseFrame(3, 0x09120711);
    const QByteArray byteReply = responseFrame(3, 0x5C, 1);
    const QByteArray badChecksum = QByteArray::fromHex("AD0006FF030A0B0C0DFD");

    QTest::newRow("word after 10 events") << "word" << repeated(event, 10) + wordReply << 1 << 1;
    QTest::newRow("word after 11 events") << "word" << repeated(event, 11) + wordReply << 0 << 1;
    QTest::newRow("word after a byte reply") << "word" << byteReply + wordReply << 1 << 1;
    QTest::newRow("word after a bad frame") << "word" << badChecksum + wordReply << 1 << 2;
    QTest::newRow("probe after 10 events") << "probe" << repeated(event, 10) + wordReply << 1 << 1;
    QTest::newRow("probe after 11 events") << "probe" << repeated(event, 11) + wordReply << 0 << 1;
    QTest::newRow("byte after 5 word replies") << "byte" << repeated(wordReply, 5) + byteReply << 1 << 1;
    QTest::newRow("byte after 6 word replies") << "byte" << repeated(wordReply, 6) + byteReply << 0 << 1;
}

void TestSerialAccess::readsSkipWrongFramesUpToTheirRetryCount()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);
    QFETCH(int, requests);

    QList<QByteArray> answers{reply};
    answers.resize(requests);
    m_peer->answerRequests(answers);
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
    QCOMPARE(result, expected);
    if (expected == 1)
        QCOMPARE(value, operation == "byte" ? 0x5Cu : 0x09120711u);
    const QList<QByteArray> seen = m_peer->joinAnswers();

    QCOMPARE(seen.size(), requests);
    const uint8_t access = operation == "byte" ? HostFrame::kReadByte : HostFrame::kReadWord;
    const uint32_t address = operation == "byte" ? 0 : kAddress;
    for (const QByteArray &request : seen)
        QCOMPARE(request, seen.first());
    QCOMPARE(seen.first().toHex(' '),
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

void TestSerialAccess::lateReplyIsNotTakenByTheNextRead()
{
    // The first reply comes after the read asked again; the copy's reply comes only once
    // the next read has asked. Replies carry no address: the tag keeps them apart.
    const uint32_t other = kAddress + 4;
    QList<QByteArray> requests;
    std::thread target([&] {
        requests.append(m_peer->receiveRequest(5000));
        requests.append(m_peer->receiveRequest(5000));
        m_peer->send(responseFrame(3, 0xAAAA0001));
        requests.append(m_peer->receiveRequest(5000));
        m_peer->send(responseFrame(3, 0xAAAA0001) + responseFrame(4, 0xBBBB0002));
    });
    uint32_t first = 0;
    uint32_t second = 0;
    const bool firstRead = m_access->readWord(kAddress, kTimeoutMs, first);
    const bool secondRead = m_access->readWord(other, kTimeoutMs, second);
    target.join();

    QVERIFY(firstRead);
    QVERIFY(secondRead);
    QCOMPARE(first, 0xAAAA0001u);
    QCOMPARE(second, 0xBBBB0002u);
    QCOMPARE(m_access->earlyResends(), 1);
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0], requests[1]);
    QCOMPARE(uint8_t(requests[2][9]), uint8_t(4));
    uint32_t address = 0;
    memcpy(&address, requests[2].constData() + 5, 4);
    QCOMPARE(address, other);
}

void TestSerialAccess::readWordsPipelinesRequests_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QList<QByteArray>>("again"); // to the batch asked again, if any
    QTest::addColumn<int>("stored");
    const auto reply = [](int i, uint8_t tag = 3) {
        return responseFrame(tag, 0xA0000000u + uint32_t(i));
    };
    const QList<QByteArray> none;
    QTest::newRow("all answered") << QList<QByteArray>{reply(0), reply(1), reply(2)} << none << 3;
    // The batch goes again under a new tag; a late reply to the first is passed over.
    QTest::newRow("third missing, asked again")
        << QList<QByteArray>{reply(0), reply(1)}
        << QList<QByteArray>{reply(2), reply(0, 4), reply(1, 4), reply(2, 4)} << 3;
    QTest::newRow("third missing, never answered")
        << QList<QByteArray>{reply(0), reply(1)} << QList<QByteArray>{QByteArray()} << 0;
    QTest::newRow("stray event amid the replies")
        << QList<QByteArray>{reply(0), responseFrame(0, 0xFF000004), reply(1), reply(2)} << none
        << 3;
    // A reply of another size under the batch's tag would shift the later words.
    QTest::newRow("reply of another size")
        << QList<QByteArray>{reply(0), reply(1), responseFrame(3, 0xA0000002u, 2)} << none << 2;
}

void TestSerialAccess::readWordsPipelinesRequests()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QList<QByteArray>, again);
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
        if (again.isEmpty())
            return;
        for (int i = 0; i < count; ++i)
            requests.append(m_peer->receiveRequest(5000));
        for (const QByteArray &reply : again)
            m_peer->send(reply);
    });
    QList<uint32_t> values;
    const bool ok = m_access->readWords(base, count, kTimeoutMs, values);
    target.join();

    QCOMPARE(ok, stored == count);
    QCOMPARE(values.size(), stored);
    for (int i = 0; i < stored; ++i)
        QCOMPARE(values[i], 0xA0000000u + uint32_t(i));
    QCOMPARE(requests.size(), again.isEmpty() ? count : 2 * count);
    for (int i = 0; i < requests.size(); ++i) {
        uint32_t address = 0;
        memcpy(&address, requests[i].constData() + 5, 4);
        QCOMPARE(address, base + 4u * uint32_t(i % count));
        QCOMPARE(uint8_t(requests[i][9]), uint8_t(i < count ? 3 : 4));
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
