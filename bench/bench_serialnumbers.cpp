// Serial number benchmark: preparing a custom pool against a large history (must grow
// linearly, like reading the history file), and the cost of a durable take and mark (two
// synced appends: the reservation, then the history line).
// Usage: bench_serialnumbers [DIR]  (DIR: where the history files go; default: a
// temporary folder under the current directory, so the figures are those of that disk.)
#include "config/DownloadSettings.h"
#include "config/Reporter.h"
#include "config/SerialNumberPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void setSettings(DownloadSettings &s, int maxNum)
{
    s.USEMBSN = true;
    s.MBSNSOURCE_SOURCE_TYPE = 3;
    s.MBSNSOURCE_INIT_NUM = QStringLiteral("T10MZZZ200000000");
    s.MBSNSOURCE_MASK_NUM = QStringLiteral("T10MZZZ2********");
    s.MBSNSOURCE_MAX_NUM = maxNum;
    s.BSNLEN = 16;
    s.PSNLEN = 20;
}

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// History of `used` numbers, the first `used` candidates of the generator: preparation
// skips all of them and then stores `used` new ones (up to the pool's size).
void preparation(const QString &dir, int used)
{
    QDir(dir).mkpath(QStringLiteral("cfg"));
    QFile file(dir + QStringLiteral("/cfg/mbsn_history.data"));
    file.open(QIODevice::WriteOnly);
    QByteArray bytes = "#History MBSN\n";
    for (int i = 0; i < used; ++i)
        bytes += QByteArray("T10MZZZ2") + QByteArray::number(i).rightJustified(8, '0') + '\n';
    file.write(bytes);
    file.close();

    DownloadSettings settings;
    setSettings(settings, 2 * used);
    RecordingReporter reporter;
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, dir);
    QElapsedTimer t;
    t.start();
    pool.readHistory();
    const double readMs = msSince(t);
    t.restart();
    pool.prepare();
    const double prepareMs = msSince(t);
    std::printf("history %6d, pool %6d: read history %7.1f ms, prepare pool %7.1f ms "
                "(%5.0f ns per candidate), prepare/read %.2f\n",
                used, pool.count(), readMs, prepareMs, prepareMs * 1e6 / (2.0 * used),
                prepareMs / readMs);
}

void marks(const QString &dir, int n)
{
    QDir(dir).mkpath(QStringLiteral("cfg"));
    QFile::remove(dir + QStringLiteral("/cfg/mbsn_history.data"));
    DownloadSettings settings;
    setSettings(settings, n);
    RecordingReporter reporter;
    SerialNumberPool pool(SerialKind::Mbsn, settings, reporter, dir);
    pool.readHistory();
    pool.prepare();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        pool.markUsed(pool.take().index);
    const double markMs = msSince(t);

    // Baseline: the same open, append and close without flushing to the disk.
    QFile plain(dir + QStringLiteral("/plain.data"));
    t.restart();
    for (int i = 0; i < n; ++i) {
        plain.open(QIODevice::WriteOnly | QIODevice::Append);
        plain.write("T10MZZZ200000000\n");
        plain.close();
    }
    const double plainMs = msSince(t);
    std::printf("%d takes and marks: %.0f/s (%.3f ms each); unflushed appends %.0f/s; "
                "take and mark/unflushed time %.1f\n",
                n, n * 1000.0 / markMs, markMs / n, n * 1000.0 / plainMs, markMs / plainMs);
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary(QDir::currentPath() + QStringLiteral("/bench-serial-XXXXXX"));
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    for (const int used : {25000, 50000, 100000})
        preparation(dir + QStringLiteral("/h%1").arg(used), used);
    marks(dir, 2000);
    return 0;
}
