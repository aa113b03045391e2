// Serial number pools: filling them (custom generation, spreadsheet import) and handing
// their numbers out through the pool's store.
#include "config/SerialNumberPool.h"

#include "config/DownloadSettings.h"
#include "config/HistoryFileStore.h"
#include "config/Reporter.h"
#include "config/SerialLedger.h"
#include "config/SpreadsheetImport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>

namespace {

constexpr int kSourceSpreadsheet = 1;
constexpr int kSourceCustom = 3;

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
      m_table(historyFilePath(), historyHeader(), reservationFilePath(), reporter),
      m_store(std::make_unique<HistoryFileStore>(m_table))
{
}

SerialNumberPool::~SerialNumberPool() = default;

TakenSerialNumber SerialNumberPool::take()
{
    return m_store->take();
}

void SerialNumberPool::release(int index)
{
    std::lock_guard lock(m_table.mutex);
    if (m_table.holds(index, Taken))
        m_store->putBack(index);
}

void SerialNumberPool::returnLease()
{
    m_store->returnLease();
}

void SerialNumberPool::setLedger(SerialLedger *ledger)
{
    std::lock_guard lock(m_table.mutex);
    if (ledger == m_ledger)
        return;
    m_store->drop();
    m_ledger = ledger;
    if (ledger)
        m_store = std::make_unique<LedgerLeaseStore>(m_table, *ledger, m_kind);
    else
        m_store = std::make_unique<HistoryFileStore>(m_table);
}

SerialNumberPool::Mark SerialNumberPool::markUsed(int index, std::optional<uint32_t> uid,
                                                  LedgerMark ledger, const ProductionRecord *record)
{
    QString sn;
    {
        std::lock_guard lock(m_table.mutex);
        if (index < 0 || index >= m_table.count || m_table.entries[index].state == Used)
            return {};
        m_table.entries[index].state = Used;
        sn = m_table.entries[index].sn;
    }
    // The store first, without the lock: the history is the station's audit copy of what
    // it records.
    const bool recorded = m_store->recordUsed(sn, uid, ledger, record);
    const QByteArray line = sn.toLocal8Bit();
    std::lock_guard lock(m_table.mutex);
    m_table.history.add(line);
    const bool inFile = m_table.history.appendToFile(line + '\n');
    if (!recorded)
        return {Mark::LedgerLost};
    return {inFile ? Mark::Recorded : Mark::HistoryFileFailed};
}

QString SerialNumberPool::takenNumber(int index) const
{
    std::lock_guard lock(m_table.mutex);
    return m_table.holds(index, Taken) ? m_table.entries[index].sn : QString();
}

void SerialNumberPool::readHistory()
{
    if (!m_table.readOnly)
        QDir().mkpath(QFileInfo(historyFilePath()).absolutePath());
    std::lock_guard lock(m_table.mutex);
    m_table.history.read(m_table.readOnly);
    if (!m_table.history.refused())
        settleReservations();
}

// Under the lock. A number taken and neither marked used nor released may be in a
// device: the tool stopped between sending it and marking it. It is recorded as used, then
// the reservations are cleared. Should the history file not take it, the journal is kept
// for the next try; the number is in the history in memory anyway.
void SerialNumberPool::settleReservations()
{
    const std::optional<QByteArrayList> open = m_table.journal.open();
    if (!open)
        return;
    QByteArray unsettled;
    for (const QByteArray &sn : *open) {
        if (!m_table.history.contains(QString::fromLocal8Bit(sn))) {
            m_table.history.add(sn);
            unsettled += sn + '\n';
        }
    }
    // A look that only reads counts them used and leaves the files to the station.
    if (m_table.readOnly)
        return;
    if (!unsettled.isEmpty() && !m_table.history.appendToFile(unsettled))
        return;
    m_table.journal.empty();
}

bool SerialNumberPool::writeHistory()
{
    QDir().mkpath(QFileInfo(historyFilePath()).absolutePath());
    bool written = false;
    {
        std::lock_guard lock(m_table.mutex);
        // A refused file stays as it is; nothing was issued against it.
        if (m_table.history.refused())
            return true;
        written = m_table.history.rewrite();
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
    std::lock_guard lock(m_table.mutex);
    m_store->tableFilled();
}

void SerialNumberPool::consultStore(const QStringList &candidates)
{
    if (m_ledgerOpen)
        m_store->consult(candidates);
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
        consultStore(batch);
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
    consultStore(texts);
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
    std::lock_guard lock(m_table.mutex);
    return m_table.history.contains(sn);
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
    std::lock_guard lock(m_table.mutex);
    m_store->tableCleared();
    m_table.count = 0;
    m_table.firstFreeHint = 0;
    m_table.numbers.clear();
    m_table.offered = 0;
    m_table.firstOffered.clear();
    m_table.sourceKey.clear();
}

SerialNumberPool::Appended SerialNumberPool::append(const QString &sn)
{
    std::lock_guard lock(m_table.mutex);
    const qint64 ordinal = m_table.offered++;
    if (ordinal < SerialNumberTable::kSourceKeyCandidates) {
        m_table.firstOffered += sn.toUtf8() + '\n';
        m_table.sourceKey = QString::fromLatin1(
            QCryptographicHash::hash(m_table.firstOffered, QCryptographicHash::Sha256).toHex());
    }
    if (!fitsDevice(sn))
        return Appended::Unfit;
    if (m_table.count >= kCapacity)
        return Appended::Full;
    if (m_table.history.contains(sn))
        return Appended::InHistory;
    if (m_table.numbers.contains(sn))
        return Appended::Repeated;
    const SerialNumberStore::Admission admission = m_store->admit(sn, m_table.count);
    if (admission == SerialNumberStore::Admission::HeldElsewhere)
        return Appended::InHistory;
    m_table.entries[m_table.count] = {admission == SerialNumberStore::Admission::Leased ? Leased : Free, sn, ordinal};
    m_table.numbers.insert(sn);
    ++m_table.count;
    return Appended::Stored;
}

int SerialNumberPool::count() const
{
    std::lock_guard lock(m_table.mutex);
    return m_table.count;
}

SerialNumberPool::Entry SerialNumberPool::entry(int index) const
{
    std::lock_guard lock(m_table.mutex);
    if (index < 0 || index >= m_table.count)
        return {};
    return m_table.entries[index];
}

QStringList SerialNumberPool::history() const
{
    std::lock_guard lock(m_table.mutex);
    return m_table.history.lines();
}

QString SerialNumberPool::summary() const
{
    std::lock_guard lock(m_table.mutex);
    const QString kind = m_kind == SerialKind::Mbsn ? QStringLiteral("MBSN") : QStringLiteral("PSN");
    if (m_table.count == 0)
        return tr("%1 pool: empty").arg(kind);
    return tr("%1 pool: %2 numbers, first %3, last %4")
        .arg(kind)
        .arg(m_table.count)
        .arg(m_table.entries[0].sn, m_table.entries[m_table.count - 1].sn);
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
