// Serial number pools, custom generation and the history files.
#include "config/SerialNumberPool.h"

#include "config/DownloadSettings.h"
#include "config/Reporter.h"
#include "config/SpreadsheetImport.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int kSourceSpreadsheet = 1;
constexpr int kSourceCustom = 3;

// Makes written data survive a power cut, not only a crash of this process.
bool syncToDisk(int fd)
{
#if defined(Q_OS_WIN)
    return ::_commit(fd) == 0;
#elif defined(Q_OS_MACOS)
    return ::fsync(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

// A newly created file is only durable once its directory entry is.
void syncDirectory(const QString &dirPath)
{
#if !defined(Q_OS_WIN)
    const int fd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(dirPath);
#endif
}

// The digits of a start or limit text; 0 when empty, not all digits or beyond 64 bits.
uint64_t parseDecimal(const QString &text)
{
    if (text.isEmpty())
        return 0;
    uint64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        const uint64_t digit = uint64_t(c.unicode() - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

bool isValidSerialNumber(const QString &text, SerialKind kind, const DownloadSettings &settings)
{
    const int required = kind == SerialKind::Mbsn ? settings.BSNLEN : settings.PSNLEN;
    if (text.size() != required)
        return false;
    static const QString placeholder = QStringLiteral("##%%");
    bool placeholderSeen = false;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i).isLetterOrNumber()) {
            ++i;
        } else if (kind == SerialKind::Mbsn && !placeholderSeen
                   && QStringView(text).mid(i, placeholder.size()) == placeholder) {
            placeholderSeen = true;
            i += placeholder.size();
        } else {
            return false;
        }
    }
    return true;
}

SerialNumberPool::SerialNumberPool(SerialKind kind, const DownloadSettings &settings,
                                   Reporter &reporter, const QString &appDir)
    : m_kind(kind), m_settings(settings), m_reporter(reporter), m_appDir(appDir),
      m_entries(kCapacity)
{
}

TakenSerialNumber SerialNumberPool::take()
{
    std::lock_guard lock(m_mutex);
    for (int i = m_firstFreeHint; i < m_count; ++i) {
        if (m_entries[i].state == Free) {
            m_entries[i].state = Taken;
            m_firstFreeHint = i + 1;
            return {m_entries[i].sn, i};
        }
    }
    m_firstFreeHint = m_count;
    return {};
}

void SerialNumberPool::release(int index)
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= m_count || m_entries[index].state != Taken)
        return;
    m_entries[index].state = Free;
    m_firstFreeHint = std::min(m_firstFreeHint, index);
}

bool SerialNumberPool::markUsed(int index)
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= m_count || m_entries[index].state == Used)
        return true;
    Entry &e = m_entries[index];
    e.state = Used;
    addToHistory(e.sn);
    return appendToHistoryFile(e.sn);
}

// Appends one line under the lock, so lines of concurrent marks never interleave. A file
// created at start-up holds only its header without a line end; that line is closed first.
bool SerialNumberPool::appendToHistoryFile(const QString &sn)
{
    const QString path = historyFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    const bool existed = file.exists();
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return false;

    QByteArray bytes;
    const qint64 size = file.size();
    if (size == 0) {
        bytes = historyHeader().toLocal8Bit() + '\n';
    } else {
        char last = 0;
        if (!file.seek(size - 1) || file.read(&last, 1) != 1)
            return false;
        if (last != '\n')
            bytes = "\n";
    }
    bytes += sn.toLocal8Bit() + '\n';
    if (file.write(bytes) != bytes.size() || !syncToDisk(file.handle()))
        return false;
    file.close();
    if (!existed)
        syncDirectory(QFileInfo(path).absolutePath());
    return true;
}

void SerialNumberPool::addToHistory(const QString &sn)
{
    m_history.append(sn);
    m_historySet.insert(sn);
}

void SerialNumberPool::readHistory()
{
    const QString path = historyFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());

    std::lock_guard lock(m_mutex);
    m_history.clear();
    m_historySet.clear();

    QFile file(path);
    if (!file.exists()) {
        if (file.open(QIODevice::WriteOnly))
            file.write(historyHeader().toLocal8Bit());
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString content = QString::fromLocal8Bit(file.readAll());
    const QStringView view(content);
    qsizetype i = 0;
    while (i < view.size()) {
        while (i < view.size() && view[i].isSpace())
            ++i;
        const qsizetype start = i;
        while (i < view.size() && !view[i].isSpace())
            ++i;
        if (i > start) {
            const QString word = view.mid(start, i - start).toString();
            if (isValidSerialNumber(word, m_kind, m_settings))
                addToHistory(word);
        }
    }
}

bool SerialNumberPool::writeHistory()
{
    const QString path = historyFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    bool written = false;
    {
        std::lock_guard lock(m_mutex);
        // Written aside and renamed into place, so a crash while writing leaves the
        // previous file (which markUsed kept complete) intact.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            QByteArray bytes = historyHeader().toLocal8Bit() + '\n';
            for (const QString &sn : std::as_const(m_history))
                bytes += sn.toLocal8Bit() + '\n';
            written = file.write(bytes) == bytes.size() && file.commit();
        }
        if (written) {
            m_history.clear();
            m_historySet.clear();
        }
    }
    // Reported outside the lock: a message box must not hold up download threads.
    if (!written) {
        m_reporter.report(MessageKind::Critical, tr("Error"),
                          m_kind == SerialKind::Mbsn ? tr("Can't update the History MBSN file!")
                                                     : tr("Can't update the History phone SN file!"));
    }
    return written;
}

void SerialNumberPool::prepare()
{
    if (!inUse())
        return;
    clear();
    const bool mbsn = m_kind == SerialKind::Mbsn;
    switch (sourceType()) {
    case kSourceSpreadsheet:
        if (!importFromSpreadsheet())
            m_reporter.report(MessageKind::Warning, tr("Error"),
                              mbsn ? tr("Import MBSN from excel file failed!")
                                   : tr("Import PSN from excel file failed!"));
        break;
    case kSourceCustom: {
        // A length mismatch was reported when the settings were read or refused by the
        // setup dialog; nothing is generated and nothing more is said.
        const int length = serialLength();
        if (initNum().size() == length && maskNum().size() == length && !generateCustom())
            m_reporter.report(MessageKind::Warning, tr("Error"),
                              mbsn ? tr("Custom MBSN failed!") : tr("Custom PSN failed!"));
        break;
    }
    default:
        break;
    }
}

bool SerialNumberPool::generateCustom(const QDate &today)
{
    const bool mbsn = m_kind == SerialKind::Mbsn;
    const QString init = initNum();
    const QString mask = maskNum();
    const QString month = today.toString(QStringLiteral("MM"));
    const QString day = today.toString(QStringLiteral("dd"));

    QList<qsizetype> positions;
    QString startText;
    QString limitText;
    for (qsizetype p = 0; p < init.size(); ++p) {
        if (p >= mask.size() || mask.at(p) != QLatin1Char('*'))
            continue;
        if (!init.at(p).isLetterOrNumber()) {
            m_reporter.report(MessageKind::Critical, tr("Error"),
                              mbsn ? tr("The custom part of MBSN must be digits or letters!")
                                   : tr("The custom part of PSN must be digits or letters!"));
            return false;
        }
        positions.append(p);
        startText += init.at(p);
        limitText += QLatin1Char('9');
    }
    const qsizetype n = positions.size();
    const uint64_t start = parseDecimal(startText);
    const uint64_t limit = parseDecimal(limitText);
    // MAX_NUM bounds the span of counter values, skipped candidates included; a negative
    // value compares as a huge unsigned one, as it always has.
    const uint64_t maxSpan = uint64_t(int64_t(maxNum()));

    uint64_t counter = start;
    while (count() < kCapacity) {
        const QString digits = QString::number(counter).rightJustified(n, QLatin1Char('0'));
        QString candidate = init;
        const qsizetype offset = digits.size() - n;
        for (qsizetype i = 0; i < n; ++i)
            candidate[positions[i]] = digits.at(offset + i);
        if (mbsn) {
            candidate.replace(QStringLiteral("##"), month);
            candidate.replace(QStringLiteral("%%"), day);
        }
        if (!inHistory(candidate))
            append(candidate);
        ++counter;
        if (counter > limit || counter - start >= maxSpan)
            break;
    }
    return true;
}

bool SerialNumberPool::importFromSpreadsheet()
{
    return SpreadsheetImport::importInto(*this, m_reporter);
}

bool SerialNumberPool::inHistory(const QString &sn) const
{
    std::lock_guard lock(m_mutex);
    return m_historySet.contains(sn);
}

void SerialNumberPool::clear()
{
    std::lock_guard lock(m_mutex);
    m_count = 0;
    m_firstFreeHint = 0;
}

bool SerialNumberPool::append(const QString &sn)
{
    std::lock_guard lock(m_mutex);
    if (m_count >= kCapacity)
        return false;
    m_entries[m_count] = {Free, sn};
    ++m_count;
    return true;
}

int SerialNumberPool::count() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

SerialNumberPool::Entry SerialNumberPool::entry(int index) const
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= m_count)
        return {};
    return m_entries[index];
}

QStringList SerialNumberPool::history() const
{
    std::lock_guard lock(m_mutex);
    return m_history;
}

QString SerialNumberPool::summary() const
{
    std::lock_guard lock(m_mutex);
    const QString kind = m_kind == SerialKind::Mbsn ? QStringLiteral("MBSN") : QStringLiteral("PSN");
    if (m_count == 0)
        return tr("%1 pool: empty").arg(kind);
    return tr("%1 pool: %2 numbers, first %3, last %4")
        .arg(kind)
        .arg(m_count)
        .arg(m_entries[0].sn, m_entries[m_count - 1].sn);
}

bool SerialNumberPool::inUse() const
{
    return m_kind == SerialKind::Mbsn ? m_settings.USEMBSN : m_settings.USEPSN;
}

int SerialNumberPool::sourceType() const
{
    return m_kind == SerialKind::Mbsn ? m_settings.MBSNSOURCE_SOURCE_TYPE
                                      : m_settings.PSNSOURCE_SOURCE_TYPE;
}

QString SerialNumberPool::spreadsheetPath() const
{
    return m_kind == SerialKind::Mbsn ? m_settings.MBSNSOURCE_FROM_EXCEL
                                      : m_settings.PSNSOURCE_FROM_EXCEL;
}

QString SerialNumberPool::sheetName() const
{
    return m_kind == SerialKind::Mbsn ? QStringLiteral("MBSN") : QStringLiteral("PSN");
}

QString SerialNumberPool::initNum() const
{
    return m_kind == SerialKind::Mbsn ? m_settings.MBSNSOURCE_INIT_NUM : m_settings.PSNSOURCE_INIT_NUM;
}

QString SerialNumberPool::maskNum() const
{
    return m_kind == SerialKind::Mbsn ? m_settings.MBSNSOURCE_MASK_NUM : m_settings.PSNSOURCE_MASK_NUM;
}

int SerialNumberPool::serialLength() const
{
    return m_kind == SerialKind::Mbsn ? m_settings.BSNLEN : m_settings.PSNLEN;
}

int SerialNumberPool::maxNum() const
{
    return m_kind == SerialKind::Mbsn ? m_settings.MBSNSOURCE_MAX_NUM : m_settings.PSNSOURCE_MAX_NUM;
}

QString SerialNumberPool::historyFilePath() const
{
    return m_appDir
        + (m_kind == SerialKind::Mbsn ? QStringLiteral("/cfg/mbsn_history.data")
                                      : QStringLiteral("/cfg/psn_history.data"));
}

QString SerialNumberPool::historyHeader() const
{
    return m_kind == SerialKind::Mbsn ? QStringLiteral("#History MBSN")
                                      : QStringLiteral("#History phone SN");
}
