// Serial number pools, custom generation and the history files.
#include "config/SerialNumberPool.h"

#include "config/DownloadSettings.h"
#include "config/DurableFile.h"
#include "config/Reporter.h"
#include "config/SerialLedger.h"
#include "config/SpreadsheetImport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSysInfo>

#include <algorithm>

namespace {

constexpr int kSourceSpreadsheet = 1;
constexpr int kSourceCustom = 3;

// Marks of the reservation file's lines.
constexpr char kReserved = '+';
constexpr char kWithdrawn = '-';

// Stations whose sources begin with the same candidates share a lease cursor.
constexpr qint64 kSourceKeyCandidates = 64;

// The lines of a history file behind its header line, as they are; none when the file
// cannot be read.
QByteArrayList linesAfterHeader(const QString &path, const QByteArray &header)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
    // The split leaves an empty piece behind the last line end.
    if (lines.last().isEmpty())
        lines.removeLast();
    if (!lines.isEmpty() && lines.first().trimmed() == header)
        lines.removeFirst();
    return lines;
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

QString stationIdentity(const DownloadSettings &settings)
{
    if (!settings.SNLEDGER_STATION.isEmpty())
        return settings.SNLEDGER_STATION;
    return !settings.STATION_NAME.isEmpty() ? settings.STATION_NAME : QSysInfo::machineHostName();
}

SerialNumberPools::SerialNumberPools(const DownloadSettings &settings, Reporter &reporter,
                                     const QString &appDir)
    : mbsn(SerialKind::Mbsn, settings, reporter, appDir)
    , psn(SerialKind::Psn, settings, reporter, appDir)
    , m_settings(settings)
    , m_reporter(reporter)
{
}

SerialNumberPools::~SerialNumberPools()
{
    returnLeases();
}

SerialNumberPools::DeviceMarks SerialNumberPools::markDeviceUsed(int mbsnIndex, int psnIndex,
                                                                 std::optional<uint32_t> uid,
                                                                 const ProductionRecord *record)
{
    using LedgerMark = SerialNumberPool::LedgerMark;
    LedgerMark ledgerMark = LedgerMark::Ask;
    if (m_ledger) {
        QList<LedgerNumber> numbers;
        for (auto [pool, index] : {std::pair{&mbsn, mbsnIndex}, std::pair{&psn, psnIndex}}) {
            const QString sn = pool->takenNumber(index);
            if (!sn.isEmpty())
                numbers.append({pool->kind(), sn});
        }
        ledgerMark = LedgerMark::Marked;
        if (!numbers.isEmpty()) {
            switch (m_ledger->markUsed(numbers, uid, record)) {
            case SerialLedger::Outcome::Done:
                break;
            case SerialLedger::Outcome::Unreachable:
                ledgerMark = LedgerMark::Deferred;
                break;
            case SerialLedger::Outcome::Held:
                ledgerMark = LedgerMark::Lost;
                break;
            }
        }
    }
    return {mbsn.markUsed(mbsnIndex, uid, ledgerMark, record), psn.markUsed(psnIndex, uid, ledgerMark, record),
            ledgerMark == LedgerMark::Deferred};
}

void SerialNumberPools::consultLedger()
{
    const bool sameLedger = m_ledger && m_ledgerUri == m_settings.SNLEDGER_URI
                            && m_ledgerStation == stationIdentity(m_settings);
    if (!sameLedger) {
        mbsn.setLedger(nullptr);
        psn.setLedger(nullptr);
        m_ledger.reset();
        m_opened = false;
        m_ledgerRefusal.clear();
        m_refusalToReport = false;
        m_ledgerUri = m_settings.SNLEDGER_URI;
        m_ledgerStation = stationIdentity(m_settings);
        if (m_ledgerUri.isEmpty())
            return;
        m_ledger = std::make_unique<PostgresLedger>(m_ledgerUri, m_ledgerStation);
        mbsn.setLedger(m_ledger.get());
        psn.setLedger(m_ledger.get());
    }
    if (!m_ledger)
        return;
    // A ledger refused before is tried again: a server back from an outage is used
    // without a restart. A refusal is reported once, not at every try.
    if (!m_opened) {
        const bool wasRefused = !m_ledgerRefusal.isEmpty();
        m_opened = m_ledger->open(m_readOnly ? PostgresLedger::Access::ReadOnly
                                             : PostgresLedger::Access::Station);
        m_ledgerRefusal = m_opened ? QString() : m_ledger->unusableText();
        m_refusalToReport = !m_opened && !wasRefused;
    }
    mbsn.setLedgerOpen(m_opened);
    psn.setLedgerOpen(m_opened);
}

void SerialNumberPools::reportLedger()
{
    if (!m_refusalToReport)
        return;
    m_refusalToReport = false;
    m_reporter.report(MessageKind::Critical, QCoreApplication::translate("PostgresLedger", "Error"),
                      m_ledgerRefusal);
}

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
    if (m_ledger)
        return takeLeased();
    std::lock_guard lock(m_mutex);
    if (m_historyRefused)
        return {};
    const int index = nextFree(m_firstFreeHint);
    m_firstFreeHint = index < 0 ? m_count : index + 1;
    if (index < 0)
        return {};
    Entry &e = m_entries[index];
    if (!appendReservation(kReserved, e.sn)) {
        giveBack(index);
        return {QString(), -1, true};
    }
    e.state = Taken;
    return {e.sn, index};
}

// Under the lock.
int SerialNumberPool::nextFree(int from)
{
    for (int i = from; i < m_count; ++i) {
        Entry &e = m_entries[i];
        if (e.state != Free)
            continue;
        // Recorded as used since the pool was prepared (settled reservations of an
        // earlier run).
        if (m_historySet.contains(e.sn)) {
            e.state = Used;
            continue;
        }
        return i;
    }
    return -1;
}

TakenSerialNumber SerialNumberPool::takeLeased()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_historyRefused)
                return {};
            // A lease is this station's already: it carries the ports through a ledger
            // outage, their marks kept until the ledger answers again.
            if (!m_lease.empty()) {
                const int index = m_lease.front();
                m_lease.pop_front();
                m_entries[index].state = Taken;
                return {m_entries[index].sn, index};
            }
            // One refill at a time: the ports that find the lease empty together share the
            // block the first of them brings, instead of each claiming one.
            if (m_refilling) {
                m_refilled.wait(lock, [this] { return !m_refilling; });
                continue;
            }
            m_refilling = true;
        }
        TakenSerialNumber taken;
        const bool refilled = refillLease(taken);
        {
            std::lock_guard lock(m_mutex);
            m_refilling = false;
        }
        m_refilled.notify_all();
        if (!refilled)
            return taken;
    }
}

bool SerialNumberPool::refillLease(TakenSerialNumber &taken)
{
    // The server is asked without the pool's lock, so that a slow one holds up only the
    // threads that need a number from it; the block's entries are taken meanwhile.
    QString key;
    {
        std::lock_guard lock(m_mutex);
        key = m_sourceKey;
    }
    const std::optional<qint64> start = m_ledger->claimBlock(m_kind, key, kLeaseSize);
    if (!start) {
        taken.ledgerLost = true;
        return false;
    }
    QList<int> indices;
    QStringList candidates;
    {
        std::lock_guard lock(m_mutex);
        auto takeForLease = [&](int index) {
            m_entries[index].state = Taken;
            indices << index;
            candidates << m_entries[index].sn;
        };
        if (*start < m_offered) {
            const auto first = std::lower_bound(m_entries.begin(), m_entries.begin() + m_count, *start,
                                                [](const Entry &e, qint64 ordinal) { return e.ordinal < ordinal; });
            for (int i = int(first - m_entries.begin()); i < m_count && m_entries[i].ordinal < *start + kLeaseSize;
                 ++i) {
                if (nextFree(i) == i)
                    takeForLease(i);
            }
        } else {
            // The cursor has passed the whole source: what is left behind (a block claimed
            // while the ledger went away, numbers other stations gave back) is walked in
            // order.
            for (int i = nextFree(m_firstFreeHint); i >= 0 && indices.size() < kLeaseSize; i = nextFree(i + 1))
                takeForLease(i);
            if (indices.isEmpty())
                m_firstFreeHint = m_count;
        }
        // A block of numbers this station issued before (the next one is claimed), or the
        // ledger answered again while the lease still holds numbers.
        if (indices.isEmpty())
            return *start < m_offered || !m_lease.empty();
    }
    const std::optional<QStringList> leased = m_ledger->lease(m_kind, candidates);
    std::unique_lock lock(m_mutex);
    if (!leased) {
        for (int index : std::as_const(indices))
            giveBack(index);
        taken.ledgerLost = true;
        return false;
    }
    QByteArray journal;
    for (const QString &sn : *leased)
        journal += kReserved + sn.toLocal8Bit() + '\n';
    if (!journal.isEmpty() && !appendDurably(reservationFilePath(), {}, journal)) {
        for (int index : std::as_const(indices))
            giveBack(index);
        lock.unlock();
        m_ledger->release(m_kind, *leased);
        taken.unrecorded = true;
        return false;
    }
    const QSet<QString> mine(leased->cbegin(), leased->cend());
    for (int index : std::as_const(indices)) {
        Entry &e = m_entries[index];
        if (mine.contains(e.sn)) {
            e.state = Leased;
            m_lease.push_back(index);
        } else {
            // Another station issued it or holds it: it never comes back to this pool.
            e.state = Used;
        }
    }
    return true;
}

// Under the lock.
void SerialNumberPool::giveBack(int index)
{
    m_entries[index].state = Free;
    m_firstFreeHint = std::min(m_firstFreeHint, index);
}

void SerialNumberPool::release(int index)
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= m_count || m_entries[index].state != Taken)
        return;
    if (m_ledger) {
        // Still reserved for this station: the next device takes it.
        m_entries[index].state = Leased;
        m_lease.push_front(index);
        return;
    }
    appendReservation(kWithdrawn, m_entries[index].sn);
    giveBack(index);
}

void SerialNumberPool::returnLease()
{
    QStringList numbers;
    {
        std::lock_guard lock(m_mutex);
        if (!m_ledger || m_readOnly || !m_ledger->answering())
            return;
        QByteArray journal;
        for (int index : m_lease) {
            Entry &e = m_entries[index];
            numbers << e.sn;
            journal += kWithdrawn + e.sn.toLocal8Bit() + '\n';
            giveBack(index);
        }
        for (const QString &sn : std::as_const(m_leftLease)) {
            numbers << sn;
            journal += kWithdrawn + sn.toLocal8Bit() + '\n';
        }
        m_lease.clear();
        m_leftLease.clear();
        // Withdrawn here first: should the ledger not hear of it, it settles them as used
        // at this station's next start, never as free on two stations.
        if (numbers.isEmpty() || !appendDurably(reservationFilePath(), {}, journal))
            return;
    }
    m_ledger->release(m_kind, numbers);
}

void SerialNumberPool::setLedger(SerialLedger *ledger)
{
    std::lock_guard lock(m_mutex);
    if (ledger == m_ledger)
        return;
    for (int index : m_lease)
        m_entries[index].state = Used;
    m_lease.clear();
    m_leftLease.clear();
    m_ledger = ledger;
}

SerialNumberPool::Mark SerialNumberPool::markUsed(int index, std::optional<uint32_t> uid,
                                                  LedgerMark ledger, const ProductionRecord *record)
{
    QString sn;
    {
        std::lock_guard lock(m_mutex);
        if (index < 0 || index >= m_count || m_entries[index].state == Used)
            return {};
        m_entries[index].state = Used;
        sn = m_entries[index].sn;
    }
    // The ledger first, without the pool's lock: the local history is the station's audit
    // copy of what it records.
    const bool recorded =
        !m_ledger || ledger == LedgerMark::Marked || ledger == LedgerMark::Deferred
        || (ledger == LedgerMark::Ask
            && m_ledger->markUsed({{m_kind, sn}}, uid, record) == SerialLedger::Outcome::Done);
    const QByteArray line = sn.toLocal8Bit();
    std::lock_guard lock(m_mutex);
    addToHistory(line);
    const bool inFile = appendToHistoryFile(line + '\n');
    if (!recorded)
        return {Mark::LedgerLost};
    return {inFile ? Mark::Recorded : Mark::HistoryFileFailed};
}

QString SerialNumberPool::takenNumber(int index) const
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= m_count || m_entries[index].state != Taken)
        return {};
    return m_entries[index].sn;
}

// Under the lock, so lines of concurrent threads never interleave.
bool SerialNumberPool::appendToHistoryFile(const QByteArray &lines)
{
    return appendDurably(historyFilePath(), historyHeader().toLocal8Bit() + '\n', lines);
}

bool SerialNumberPool::appendReservation(char mark, const QString &sn)
{
    return appendDurably(reservationFilePath(), {}, mark + sn.toLocal8Bit() + '\n');
}

void SerialNumberPool::addToHistory(const QByteArray &line)
{
    m_historyLines.append(line);
    const QString text = QString::fromLocal8Bit(line);
    if (!text.isEmpty())
        m_historySet.insert(text);
    // Its words too: a hand-edited line with a carriage return or two numbers keeps them.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); }))
        return;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        const qsizetype start = i;
        while (i < text.size() && !text.at(i).isSpace())
            ++i;
        if (i > start)
            m_historySet.insert(text.mid(start, i - start));
    }
}

void SerialNumberPool::readHistory()
{
    const QString path = historyFilePath();
    if (!m_readOnly)
        QDir().mkpath(QFileInfo(path).absolutePath());

    std::lock_guard lock(m_mutex);
    m_historyLines.clear();
    m_historySet.clear();

    m_historyRefused = false;
    // Without its history the pool could issue a number again: it issues none.
    const auto refuse = [&](const QString &text) {
        m_historyRefused = true;
        m_reporter.report(MessageKind::Critical, tr("Error"), text);
    };
    const QString shownPath = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (info.exists() && (!info.isFile() || info.size() > kMaxHistoryFileBytes)) {
        refuse(tr("%1: not a regular file of at most %2 MiB, no serial number of it is issued!")
                   .arg(shownPath)
                   .arg(kMaxHistoryFileBytes >> 20));
        return;
    }
    QFile file(path);
    if (!file.exists()) {
        if (!m_readOnly && file.open(QIODevice::WriteOnly))
            file.write(historyHeader().toLocal8Bit());
        file.close();
    } else if (!file.open(QIODevice::ReadOnly)) {
        refuse(tr("%1 cannot be read, no serial number of it is issued!").arg(shownPath));
        return;
    } else {
        file.close();
        for (const QByteArray &line : linesAfterHeader(path, historyHeader().toLocal8Bit()))
            addToHistory(line);
    }
    settleReservations();
}

// A number taken and neither marked used nor released may be in a device: the tool stopped
// between sending it and marking it. It is recorded as used, then the reservations are
// cleared. Should the history not take it, the reservation file is kept for the next try;
// the number is in the history in memory anyway.
void SerialNumberPool::settleReservations()
{
    QFile file(reservationFilePath());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    QByteArrayList lines = file.readAll().split('\n');
    // A last line without its line end is a reservation torn by a crash: its take never
    // returned, so its number went nowhere.
    lines.removeLast();
    QHash<QByteArray, int> open;
    QByteArrayList order;
    for (const QByteArray &line : std::as_const(lines)) {
        if (line.isEmpty())
            continue;
        const QByteArray sn = line.mid(1);
        if (line.at(0) == kReserved) {
            if (open[sn]++ == 0)
                order.append(sn);
        } else if (line.at(0) == kWithdrawn) {
            --open[sn];
        }
    }
    file.close();

    QByteArray unsettled;
    for (const QByteArray &sn : std::as_const(order)) {
        if (open.value(sn) > 0 && !m_historySet.contains(QString::fromLocal8Bit(sn))) {
            addToHistory(sn);
            unsettled += sn + '\n';
        }
    }
    // A look that only reads counts them used and leaves the files to the station.
    if (m_readOnly)
        return;
    if (!unsettled.isEmpty() && !appendToHistoryFile(unsettled))
        return;
    emptyDurably(reservationFilePath());
}

bool SerialNumberPool::writeHistory()
{
    const QString path = historyFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    bool written = false;
    {
        std::lock_guard lock(m_mutex);
        // A refused file stays as it is; nothing was issued against it.
        if (m_historyRefused)
            return true;
        // The file as it is now (markUsed appended to it, someone may have added lines),
        // then whatever the history holds that the file lacks (an append that failed, a
        // file deleted under the running tool): no line is ever dropped.
        QByteArrayList lines = linesAfterHeader(path, historyHeader().toLocal8Bit());
        QSet<QByteArray> present(lines.cbegin(), lines.cend());
        for (const QByteArray &line : std::as_const(m_historyLines)) {
            if (!present.contains(line)) {
                lines.append(line);
                present.insert(line);
            }
        }
        // A crash or a full disk while writing leaves the previous file intact.
        QByteArray bytes = historyHeader().toLocal8Bit() + '\n';
        for (const QByteArray &line : std::as_const(lines))
            bytes += line + '\n';
        written = replaceDurably(path, bytes);
        if (written) {
            m_historyLines.clear();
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
    std::lock_guard lock(m_mutex);
    m_ledgerHeld.clear();
}

void SerialNumberPool::askLedgerAbout(const QStringList &candidates)
{
    // Left out when the pool is filled: one reservation attempt per number other stations
    // used would hold up the first devices. take() still skips any the set lacks.
    if (!m_ledger || !m_ledgerOpen || candidates.isEmpty())
        return;
    QSet<QString> held = m_ledger->held(m_kind, candidates).value_or(QSet<QString>());
    std::lock_guard lock(m_mutex);
    m_ledgerHeld.unite(held);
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

    // Candidates go in by batches, each asked about at the ledger in one exchange.
    QStringList batch;
    const auto appendBatch = [this, &batch] {
        askLedgerAbout(batch);
        for (const QString &candidate : std::as_const(batch)) {
            if (append(candidate) == Appended::Full)  // refused when in the history
                break;
        }
        batch.clear();
    };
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
        batch << candidate;
        if (batch.size() >= kCapacity - count())
            appendBatch();
        ++counter;
        if (counter > limit || counter - start >= maxSpan)
            break;
    }
    appendBatch();
    return true;
}

bool SerialNumberPool::importFromSpreadsheet()
{
    QList<SheetCell> cells;
    const bool read = SpreadsheetImport::readColumn(spreadsheetPath(), sheetName(), m_reporter, cells);

    QStringList texts;
    for (const SheetCell &cell : std::as_const(cells)) {
        if (cell.displayKnown)
            texts << cell.text;
    }
    askLedgerAbout(texts);
    const int limit = std::min(maxNum(), kCapacity);
    int repeated = 0;
    int unfit = 0;
    int firstUnfitRow = 0;
    for (const SheetCell &cell : std::as_const(cells)) {
        const Appended result = cell.displayKnown ? append(cell.text) : Appended::Unfit;
        if (result == Appended::Stored) {
            if (count() >= limit)
                break;
        } else if (result == Appended::Repeated) {
            ++repeated;
        } else if (result == Appended::Unfit) {
            if (unfit++ == 0)
                firstUnfitRow = cell.row;
        } else if (result == Appended::Full) {
            break;
        }
    }

    QStringList notes;
    if (repeated > 0)
        notes << tr("Numbers that appeared more than once in the sheet: %1. Each went into the "
                    "pool once.")
                     .arg(repeated);
    if (unfit > 0)
        notes << tr("Rows left out: %1, the first of them row %2. Their numbers cannot be written "
                    "into a device as they are (%3 printable ASCII characters, a number format "
                    "the workbook makes known).")
                     .arg(unfit)
                     .arg(firstUnfitRow)
                     .arg(serialLength());
    if (!notes.isEmpty())
        m_reporter.report(MessageKind::Warning, tr("Warning"), notes.join(QLatin1Char('\n')));
    return read;
}

bool SerialNumberPool::inHistory(const QString &sn) const
{
    std::lock_guard lock(m_mutex);
    return m_historySet.contains(sn);
}

bool SerialNumberPool::fitsDevice(const QString &sn) const
{
    if (sn.size() != serialLength())
        return false;
    return std::all_of(sn.cbegin(), sn.cend(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E; });
}

void SerialNumberPool::clear()
{
    std::lock_guard lock(m_mutex);
    for (int index : m_lease)
        m_leftLease.insert(m_entries[index].sn);
    m_lease.clear();
    m_count = 0;
    m_firstFreeHint = 0;
    m_poolSet.clear();
    m_offered = 0;
    m_firstOffered.clear();
    m_sourceKey.clear();
}

SerialNumberPool::Appended SerialNumberPool::append(const QString &sn)
{
    std::lock_guard lock(m_mutex);
    const qint64 ordinal = m_offered++;
    if (ordinal < kSourceKeyCandidates) {
        m_firstOffered += sn.toUtf8() + '\n';
        m_sourceKey = QString::fromLatin1(QCryptographicHash::hash(m_firstOffered, QCryptographicHash::Sha256).toHex());
    }
    if (!fitsDevice(sn))
        return Appended::Unfit;
    if (m_count >= kCapacity)
        return Appended::Full;
    if (m_historySet.contains(sn))
        return Appended::InHistory;
    if (m_poolSet.contains(sn))
        return Appended::Repeated;
    // The ledger holds this station's own lease too: that goes back into the lease.
    const bool leased = m_leftLease.remove(sn);
    if (!leased && m_ledgerHeld.contains(sn))
        return Appended::InHistory;
    m_entries[m_count] = {leased ? Leased : Free, sn, ordinal};
    if (leased)
        m_lease.push_back(m_count);
    m_poolSet.insert(sn);
    ++m_count;
    return Appended::Stored;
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
    QStringList lines;
    for (const QByteArray &line : m_historyLines)
        lines.append(QString::fromLocal8Bit(line));
    return lines;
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

QString SerialNumberPool::reservationFilePath() const
{
    return m_appDir
        + (m_kind == SerialKind::Mbsn ? QStringLiteral("/cfg/mbsn_reserved.data")
                                      : QStringLiteral("/cfg/psn_reserved.data"));
}

QString SerialNumberPool::historyHeader() const
{
    return m_kind == SerialKind::Mbsn ? QStringLiteral("#History MBSN")
                                      : QStringLiteral("#History phone SN");
}
