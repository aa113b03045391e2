// Host frames over a pseudo-terminal: request frames byte for byte, and both receivers
// against well-formed, malformed and escaped response frames.
#include "link/HostFrame.h"
#include "link/ProtocolClock.h"
#include "link/SerialLink.h"
#include "tests/link/PtyPeer.h"

#include <QTest>

namespace {
constexpr int kPort = 3;
constexpr int kSearchMs = 1000;
} // namespace

class TestHostFrame : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sendsRequestFrames_data();
    void sendsRequestFrames();
    void receivesResponseFrames_data();
    void receivesResponseFrames();

private:
    std::unique_ptr<PtyPeer> m_peer;
    SerialLink m_link;
};

void TestHostFrame::initTestCase()
{
    ProtocolClock::setSpeedup(20);
    // Many cases leave the receiver waiting on a peer that sends no more.
    ProtocolClock::setLimitSpeedup(20);
    m_peer = std::make_unique<PtyPeer>(kPort);
    QVERIFY(m_peer->isValid());
}

void TestHostFrame::sendsRequestFrames_data()
{
    QTest::addColumn<int>("access");
    QTest::addColumn<uint>("address");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("write word 0x11 at 0")
        << 0x82 << 0u << QByteArray::fromHex("11000000")
        << QByteArray::fromHex("AD000AFF82000000005CEE0000006C");
    QTest::newRow("empty write block")
        << 0x83 << 0x81C00000u << QByteArray()
        << QByteArray::fromHex("AD0006FF830000C0813D");
    QTest::newRow("read word request")
        << 0x02 << 0x01A24004u << QByteArray::fromHex("03")
        << QByteArray::fromHex("AD0007FF020440A2010319");
    QTest::newRow("escaped register and data")
        << 0x84 << 0x13u << QByteArray::fromHex("5C")
        << QByteArray::fromHex("AD0007FF845CEC0000005CA334");
    QTest::newRow("escaped checksum")
        << 0x84 << 0x13u << QByteArray::fromHex("7B")
        << QByteArray::fromHex("AD0007FF845CEC0000007B5CEC");
    QTest::newRow("escaped length")
        << 0x83 << 0u << QByteArray(11, '\0')
        << QByteArray::fromHex("AD005CEEFF8300000000" "0000000000000000000000" "7C");
}

void TestHostFrame::sendsRequestFrames()
{
    QFETCH(int, access);
    QFETCH(uint, address);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);

    QVERIFY(m_link.configure(kPort, SerialLink::kDefaultBaudRate, SerialLink::FlowXonXoff));
    QVERIFY(m_link.reopen());
    QVERIFY(sendFrame(m_link, uint8_t(access), address,
                      reinterpret_cast<const uint8_t *>(data.constData()), int(data.size())));
    QCOMPARE(m_peer->receive(int(wire.size()) + 1, 300).toHex(' '), wire.toHex(' '));
}

void TestHostFrame::receivesResponseFrames_data()
{
    QTest::addColumn<bool>("bytewise");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("tag");
    // The bytes a following read gets: shows how far the receiver read.
    QTest::addColumn<QByteArray>("next");

    const int xon = SerialLink::FlowXonXoff;
    const int none = SerialLink::FlowNone;
    const QByteArray example = QByteArray::fromHex("AD0006FF030A0B0C0DFC");
    const QByteArray marker = QByteArray::fromHex("42");
    struct Row {
        const char *name;
        int mode;
        QByteArray wire;
        bool ok;
        uint value;
        int size;
        int tag;
        QByteArray next;
    };
    const Row rows[] = {
        {"response example", xon, example + marker, true, 0x0D0C0B0A, 4, 3, marker},
        {"one-byte event", xon, responseFrame(0, 0x7E, 1), true, 0x7E, 1, 0, {}},
        {"two-byte reply", xon, responseFrame(3, 0xBEEF, 2), true, 0xBEEF, 2, 3, {}},
        {"garbage first", xon, QByteArray::fromHex("00FFAD1200") + example, true, 0x0D0C0B0A, 4, 3, {}},
        {"lone start byte", xon, QByteArray::fromHex("AD0102037E") + example, true, 0x0D0C0B0A, 4, 3, {}},
        {"flow id too early", xon, QByteArray::fromHex("AD00FF") + example, true, 0x0D0C0B0A, 4, 3, {}},
        {"length 5", xon, QByteArray::fromHex("AD0005FF03010203FC") + marker, false, 0, 0, 0, marker},
        {"length 7 not read on", xon, QByteArray::fromHex("AD0007FF030102030405FF"), false, 0, 0, 0,
         QByteArray::fromHex("03")},
        {"length 2", xon, QByteArray::fromHex("AD0002FF03FC") + marker, false, 0, 0, 0, marker},
        {"length above 255", xon, QByteArray::fromHex("AD0106FF030A0B0C0DFC"), false, 0, 0, 0,
         QByteArray::fromHex("03")},
        {"bad checksum", xon, QByteArray::fromHex("AD0006FF030A0B0C0DFD") + marker, false, 0, 0, 0, marker},
        {"escape 5C A3", xon, QByteArray::fromHex("AD0003FF035CA3A0"), true, 0x5C, 1, 3, {}},
        {"escaped checksum", xon, responseFrame(3, 0xED, 1) + marker, true, 0xED, 1, 3, marker},
        {"escape 5C 00", xon, QByteArray::fromHex("AD0003FF035C00A0"), false, 0, 0, 0, {}},
        {"no unescaping without XON/XOFF", none, QByteArray::fromHex("AD0003FF035CA0"), true, 0x5C, 1, 3, {}},
        {"5C A3 taken raw without XON/XOFF", none, QByteArray::fromHex("AD0003FF035CA3A0"), false, 0, 0, 0,
         QByteArray::fromHex("A0")},
        {"only garbage", xon, QByteArray::fromHex("0102AD0304"), false, 0, 0, 0, {}},
        {"truncated frame", xon, QByteArray::fromHex("AD0006FF030A0B"), false, 0, 0, 0, {}},
    };
    for (const bool bytewise : {false, true}) {
        for (const Row &r : rows) {
            QTest::addRow("%s, %s", bytewise ? "bytewise" : "block", r.name)
                << bytewise << r.mode << r.wire << r.ok << r.value << r.size << r.tag << r.next;
        }
    }
}

void TestHostFrame::receivesResponseFrames()
{
    QFETCH(bool, bytewise);
    QFETCH(int, mode);
    QFETCH(QByteArray, wire);
    QFETCH(bool, ok);
    QFETCH(uint, value);
    QFETCH(int, size);
    QFETCH(int, tag);
    QFETCH(QByteArray, next);

    QVERIFY(m_link.configure(kPort, SerialLink::kDefaultBaudRate, mode));
    QVERIFY(m_link.reopen());
    m_peer->send(wire);

    ReceivedFrame frame;
    const bool received = bytewise ? receiveFrameBytewise(m_link, kSearchMs, frame)
                                   : receiveFrame(m_link, kSearchMs, frame);
    QCOMPARE(received, ok);
    if (ok) {
        QCOMPARE(frame.value, value);
        QCOMPARE(frame.size, size);
        QCOMPARE(int(frame.tag), tag);
    }
    if (!next.isEmpty()) {
        QByteArray rest(next.size(), '\0');
        QVERIFY(m_link.readShort(reinterpret_cast<uint8_t *>(rest.data()), int(rest.size())));
        QCOMPARE(rest.toHex(' '), next.toHex(' '));
    }

    // The receiver on bytes at hand (the fuzz targets' road) reads them the same way.
    ReceivedFrame fromBytes;
    QCOMPARE(receiveFrameFromBytes(reinterpret_cast<const uint8_t *>(wire.constData()), int(wire.size()),
                                   mode == SerialLink::FlowXonXoff, bytewise, fromBytes),
             ok);
    if (ok) {
        QCOMPARE(fromBytes.value, value);
        QCOMPARE(fromBytes.size, size);
        QCOMPARE(int(fromBytes.tag), tag);
    }
}

QTEST_GUILESS_MAIN(TestHostFrame)
#include "tst_host_frame.moc"
