// The whole USB road on the real libusb: "Start all", programming and "Finished!" through
// LibUsbBus on devices emulated by umockdev whose transfers go to the simulator's boards.
// The testbed follows the simulated bus: a board that re-enumerates is removed and added
// again on the same port path under its new address. Runs under umockdev-wrapper.
#include "app/DownloadStation.h"
#include "config/ConfigFile.h"
#include "link/LibUsbBus.h"
#include "link/ProtocolClock.h"
#include "link/UsbLink.h"
#include "sim/SimUsbBus.h"
#include "tests/link/EmulatedUsbBoard.h"
#include "tests/support/CsvRows.h"
#include "tests/support/StartAll.h"
#include "tests/support/DemoStation.h"
#include "tests/support/StatusReports.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr int kSpeedup = 10;
const char kFlashType[] = "flsh_spi8m";
constexpr uint32_t kFirmwareBytes = 64 * 1024;
// How often the testbed is brought in line with the simulated bus.
constexpr int kMirrorIntervalMs = 10;

// Keeps one emulated device per board on the simulated bus, at the board's address. The
// device nodes of every address the simulated bus hands out are made before any traffic.
class BusMirror {
public:
    BusMirror(UMockdevTestbed *testbed, SimUsbBus &bus)
        : m_bus(bus)
    {
        for (int address = kFirstAddress; address <= kLastAddress; ++address)
            m_nodes.push_back(std::make_unique<EmulatedUsbBoard>(testbed, address, UsbFrame::kTargetVendorId, &bus));
    }

    bool attached() const
    {
        return std::all_of(m_nodes.cbegin(), m_nodes.cend(), [](const auto &node) { return node->attached(); });
    }

    void sync()
    {
        QMap<QString, int> present;
        for (const SimUsbDevice &device : m_bus.devices())
            present.insert(device.name, device.address);
        for (auto it = m_plugged.begin(); it != m_plugged.end();) {
            if (present.value(it.key()) != it.value()) {
                node(it.value()).unplug();
                it = m_plugged.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = present.cbegin(); it != present.cend(); ++it) {
            if (m_plugged.contains(it.key()) || it.value() < kFirstAddress || it.value() > kLastAddress)
                continue;
            node(it.value()).plug(qPrintable(it.key()), it.key(), it.value());
            m_plugged.insert(it.key(), it.value());
        }
    }

private:
    // The simulated bus numbers its boards from 2 on; these tests use a few dozen.
    static constexpr int kFirstAddress = 2;
    static constexpr int kLastAddress = 48;

    EmulatedUsbBoard &node(int address) { return *m_nodes[size_t(address - kFirstAddress)]; }

    SimUsbBus &m_bus;
    std::vector<std::unique_ptr<EmulatedUsbBoard>> m_nodes;
    QMap<QString, int> m_plugged;  // name -> address
};

} // namespace

class tst_LibUsbEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void twoBoardsEndToEnd();
    void boardPluggedInDuringAnotherReattach();
    void boardUnpluggedMidProgramming();

private:
    void prepare(int boards, const QList<int> &heldSockets = {});
    QString rowLog(int row) const { return m_reports[row].join(QLatin1String(" | ")); }

    std::unique_ptr<EmulatedUsbTestbed> m_testbed;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimUsbBus> m_sim;
    std::unique_ptr<BusMirror> m_mirror;
    QTimer m_mirrorTimer;
    std::unique_ptr<LibUsbBus> m_bus;
    RecordingReporter m_reporter;
    std::unique_ptr<DownloadStation> m_station;
    std::array<QStringList, kPortCount> m_reports;
};

void tst_LibUsbEndToEnd::initTestCase()
{
    // Without the preload library libusb would see the real bus.
    if (!qgetenv("LD_PRELOAD").contains("umockdev-preload"))
        QSKIP("needs umockdev-wrapper");
    connect(&m_mirrorTimer, &QTimer::timeout, this, [this] {
        if (m_mirror)
            m_mirror->sync();
    });
}

void tst_LibUsbEndToEnd::init()
{
    ProtocolClock::setSpeedup(kSpeedup);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    for (QStringList &reports : m_reports)
        reports.clear();
}

void tst_LibUsbEndToEnd::cleanup()
{
    if (m_station)
        m_station->closeDown();
    m_station.reset();
    UsbBus::install(nullptr);
    m_bus.reset();
    m_mirrorTimer.stop();
    m_mirror.reset();
    m_sim.reset();
    m_testbed.reset();
    ProtocolClock::setSpeedup(1);
}

void tst_LibUsbEndToEnd::prepare(int boards, const QList<int> &heldSockets)
{
    const QString dir = m_dir->path();
    QString error;
    QVERIFY2(prepareDemoStation(qEnvironmentVariable("TARSEL_BIN_DIR") + QStringLiteral("/../sample-installation"),
                                dir, kFlashType, kFirmwareBytes, 0, &error),
             qPrintable(error));
    {
        DownloadSettings settings;
        RecordingReporter quiet;
        ConfigFile file(settings, quiet, dir);
        QVERIFY(file.readConfigFile());
        settings.USE_USB = true;
        QVERIFY(file.saveConfigFile());
    }

    SimOptions options;
    options.family = QStringLiteral("Q41");
    options.flashType = QString::fromLatin1(kFlashType);
    options.devicesPerPort = 1;
    options.lingerMs = 300;
    m_sim = std::make_unique<SimUsbBus>();
    for (int socket : heldSockets)
        m_sim->holdSocket(socket, true);
    m_testbed = std::make_unique<EmulatedUsbTestbed>();
    m_mirror = std::make_unique<BusMirror>(m_testbed->get(), *m_sim);
    QVERIFY(m_mirror->attached());
    QVERIFY2(m_sim->start(boards, options, &error), qPrintable(error));
    m_mirrorTimer.start(kMirrorIntervalMs);
    m_bus = std::make_unique<LibUsbBus>();
    UsbBus::install(m_bus.get());
    QTRY_COMPARE(scanUsbTargets(*m_bus).size(), boards - heldSockets.size());

    QDir::setCurrent(dir);
    m_station = std::make_unique<DownloadStation>(m_reporter, dir);
    m_station->readSettingsAndLayout();
    m_station->preparePools();
    m_station->prepareThreads();
    m_station->loadJobFiles();
    for (int row = 0; row < kPortCount; ++row) {
        connect(&m_station->usbThread(row), &QDownloadWorker::statusReported, this,
                [this, row](int code, const QString &text) {
                    m_reports[row] << QStringLiteral("%1 %2").arg(code).arg(text);
                });
    }
}

void tst_LibUsbEndToEnd::twoBoardsEndToEnd()
{
    prepare(2);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(startAllAndWait(*m_station));
    for (int row : {0, 1}) {
        QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[row], {"2 Downloading...", "3 Finished!", "0 Closed"}),
                                  qPrintable(rowLog(row)), 60000);
    }
    QTRY_VERIFY(!m_station->anyThreadWorking());
    // Each board went through its restart on the bus, and holds the record of its row.
    QCOMPARE(m_sim->restarts(1), 1);
    QCOMPARE(m_sim->restarts(2), 1);
    const QList<QStringList> rows = productionLogRows(m_dir->path());
    QCOMPARE(rows.size(), 2);
    m_station->closeDown();
    QFile history(m_dir->path() + QStringLiteral("/cfg/mbsn_history.data"));
    QVERIFY(history.open(QIODevice::ReadOnly));
    const QByteArray used = history.readAll();
    QSet<QString> ports;
    for (const QStringList &fields : rows) {
        QCOMPARE(logField(fields, "result"), QStringLiteral("finished"));
        ports << logField(fields, "port");
        const QString mbsn = logField(fields, "mbsn");
        QVERIFY(!mbsn.isEmpty());
        QVERIFY2(used.contains(mbsn.toLatin1()), qPrintable(mbsn));
    }
    QCOMPARE(ports, (QSet<QString>{"1-1", "1-2"}));
}

// A board plugged in earlier on the bus while a row waits for its own to come back: each
// row programs its own board.
void tst_LibUsbEndToEnd::boardPluggedInDuringAnotherReattach()
{
    prepare(2, {1});
    if (QTest::currentTestFailed())
        return;
    // A board slow to come back, otherwise good: its limits stay real.
    m_sim->setReenumeration(2, 0, int(ProtocolClock::limitRealMs(UsbLink::kReattachLimitMs)) / 4);
    QVERIFY(startAllAndWait(*m_station));
    QCOMPARE(m_station->portTables().usbSlots[0].deviceName(), QStringLiteral("1-2"));
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->restarts(2) == 1, 60000);
    m_sim->holdSocket(1, false);
    QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[0], {"3 Finished!", "0 Closed"}), qPrintable(rowLog(0)),
                              60000);
    QCOMPARE(m_sim->restarts(1), 0);
    const QList<QStringList> rows = productionLogRows(m_dir->path());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(logField(rows[0], "port"), QStringLiteral("1-2"));

    // The board plugged in meanwhile is served by the next "Start all".
    QVERIFY(startAllAndWait(*m_station));
    QCOMPARE(m_station->portTables().usbSlots[0].deviceName(), QStringLiteral("1-1"));
    QTRY_VERIFY2_WITH_TIMEOUT(m_reports[0].count(QStringLiteral("3 Finished!")) == 2, qPrintable(rowLog(0)),
                              60000);
}

void tst_LibUsbEndToEnd::boardUnpluggedMidProgramming()
{
    prepare(2);
    if (QTest::currentTestFailed())
        return;
    // Pulled on the row's own thread as its programming gets under way. The bus lists the
    // boards in its own order: the socket is the one the scan gave the row.
    SimUsbBus &sim = *m_sim;
    std::atomic<int> socket{0};
    connect(&m_station->usbThread(0).target(), &Fastpf_usb::setProgressValue, this,
            [&sim, &socket](int value) {
                if (value > 1 && socket > 0 && sim.deviceAttached(socket))
                    sim.unplug(socket);
            },
            Qt::DirectConnection);
    QVERIFY(startAllAndWait(*m_station));
    socket = m_station->portTables().usbSlots[0].deviceName().mid(2).toInt();
    QVERIFY(socket > 0);
    const auto failedThenClosed = [this] {
        const QStringList &reports = m_reports[0];
        return !reports.isEmpty() && reports.last() == QLatin1String("0 Closed")
               && std::any_of(reports.cbegin(), reports.cend(),
                              [](const QString &report) { return report.startsWith(QLatin1String("-1 ")); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(failedThenClosed(), qPrintable(rowLog(0)), 60000);
    QVERIFY(!m_reports[0].contains(QStringLiteral("3 Finished!")));
    QTRY_VERIFY2_WITH_TIMEOUT(passesThrough(m_reports[1], {"3 Finished!", "0 Closed"}), qPrintable(rowLog(1)),
                              60000);
}

QTEST_GUILESS_MAIN(tst_LibUsbEndToEnd)
#include "tst_LibUsbEndToEnd.moc"
