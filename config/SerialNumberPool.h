// The MBSN and PSN pools: candidate serial numbers prepared before a job (custom
// generation or spreadsheet import) and handed to download threads one at a time. What is
// where: the pool table and its entries in SerialNumberTable.h; the history of numbers
// written into devices (cfg/mbsn_history.data, cfg/psn_history.data) in
// SerialNumberHistory; the reservation journal beside it in ReservationJournal; how
// numbers go out and are recorded, the store, in SerialNumberStore.h with its two
// implementations HistoryFileStore (a station alone) and LedgerLeaseStore (the lease of a
// shared ledger); the PostgreSQL ledger itself in SerialLedger.
//
// One SerialNumberPool class serves both kinds; SerialNumberPools holds the pair.
#pragma once

#include "config/LedgerLeaseStore.h"
#include "config/SerialNumberStore.h"
#include "config/SerialNumberTable.h"

#include <QCoreApplication>
#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

struct DownloadSettings;
class Reporter;
class SerialLedger;
class PostgresLedger;
struct ProductionRecord;

class SerialNumberPool {
    Q_DECLARE_TR_FUNCTIONS(SerialNumberPool)

public:
    static constexpr int kCapacity = SerialNumberTable::kCapacity;
    static constexpr qint64 kMaxHistoryFileBytes = SerialNumberHistory::kMaxFileBytes;
    static constexpr int kLeaseSize = LedgerLeaseStore::kLeaseSize;
    using EntryState = SerialNumberTable::EntryState;
    using enum SerialNumberTable::EntryState;
    using Entry = SerialNumberTable::Entry;
    using LedgerMark = ::LedgerMark;

    SerialNumberPool(SerialKind kind, const DownloadSettings &settings, Reporter &reporter,
                     const QString &appDir);
    ~SerialNumberPool();
    SerialNumberPool(const SerialNumberPool &) = delete;
    SerialNumberPool &operator=(const SerialNumberPool &) = delete;

    SerialKind kind() const { return m_kind; }

    // Download threads, any thread; none holds the pool's lock while it waits for the
    // shared ledger, and none reports through the Reporter.
    //
    // take: a number for a device from the pool's store, reserved on stable storage before
    // it is handed out, so that a number that may reach a device survives a crash before
    // markUsed: readHistory counts it as used. A station alone takes the first free entry
    // in index order whose number is not in the history (HistoryFileStore); with a shared
    // ledger set, the number comes from the station's lease (LedgerLeaseStore).
    TakenSerialNumber take();
    // release: a taken entry becomes free again and its reservation is withdrawn; with a
    // shared ledger it goes back to the lease instead, still reserved. −1, an index out of
    // range and an entry that is not taken are ignored, so a number written into a device
    // cannot return. Should the withdrawal not reach the file, the number merely counts as
    // used at the next start.
    void release(int index);
    // markUsed: the entry becomes used, its number is recorded used in the shared ledger
    // (when set, with the device's UID) and appended to the history and, before returning,
    // to the history file, flushed to stable storage. Call it before the device is reported
    // finished. Whatever fails, the number never returns to the pool: HistoryFileFailed
    // leaves it recorded as used in memory and written at close; LedgerLost leaves this
    // station's reservation in the ledger, settled as used at the next start.
    // ledger: Ask marks the number in the ledger here; Marked, Deferred and Lost say that
    // the caller asked the ledger already, for all of a device's numbers at once (the
    // device's attempt does), and how it answered: Deferred, that it could not
    // be asked and the caller keeps the mark for it (the number stays reserved to this
    // station meanwhile). record: the device's production record, which the ledger keeps
    // in the same transaction as the mark.
    // −1, an index out of range and an entry already used change nothing (Recorded).
    struct Mark {
        enum Kind { Recorded, HistoryFileFailed, LedgerLost };
        Kind kind = Recorded;
        explicit operator bool() const { return kind == Recorded; }
    };
    Mark markUsed(int index, std::optional<uint32_t> uid = std::nullopt,
                  LedgerMark ledger = LedgerMark::Ask, const ProductionRecord *record = nullptr);
    // Gives the lease back to the ledger unused, while it answers: as the station closes,
    // once no download thread works. A lease not given back is burned at the next start.
    void returnLease();
    // The number of a taken entry; empty for −1, an index out of range or a free entry.
    QString takenNumber(int index) const;

    // The shared ledger the pool records in besides its files; nullptr: the files alone.
    // Set while no download thread works. A lease of the ledger set before is dropped (its
    // numbers count as used).
    void setLedger(SerialLedger *ledger);
    // Whether the ledger answered its opening: then prepare() asks it which of the pool's
    // candidates it holds, and leaves those out.
    void setLedgerOpen(bool open) { m_ledgerOpen = open; }
    // A pool that only looks: readHistory writes nothing (no missing file created, left
    // reservations counted used in memory only). For a check beside a running station.
    void setReadOnly(bool readOnly) { m_table.readOnly = readOnly; }

    // GUI thread, while no download thread works.
    //
    // readHistory: loads the history file (creating it with its header when missing).
    // Every line after the header is kept as it is, whatever its length or characters; a
    // number is in the history when it equals a line or one of a line's blank-separated
    // words. Numbers still reserved by an earlier run (taken, never marked used nor
    // released: the tool stopped in between) are then appended to the history file and
    // the reservation file is emptied. A history file that is not a regular file or is
    // larger than kMaxHistoryFileBytes is refused with a message; the pool then issues no
    // number and writeHistory leaves the file alone.
    void readHistory();
    // writeHistory: rewrites the history file: its present lines, then any line of the
    // history (every line read and every number marked since) it lacks; empties the
    // history. On failure reports "Error" and keeps the history. Holds the lock so that a
    // concurrent markUsed waits.
    bool writeHistory();
    // prepare: when the kind is in use, refills the pool from its configured source,
    // leaving out the numbers the shared ledger held when it was last consulted.
    void prepare();
    // generateCustom: custom generation from INIT_NUM and MASK_NUM; `today` fills the
    // "##" (month) and "%%" (day) placeholders of MBSNs.
    bool generateCustom(const QDate &today = QDate::currentDate());
    // importFromSpreadsheet: fills the pool from the kind's sheet of FROM_EXCEL, up to
    // MAX_NUM new entries. Rows the pool refuses are counted and reported in one warning
    // (numbers repeated in the sheet; numbers that cannot go into a device as they are,
    // with the first such row); numbers in the history are skipped without a word.
    bool importFromSpreadsheet();
    bool inHistory(const QString &sn) const;
    // Whether a number can be written into a device as it is: exactly the configured length
    // of printable ASCII characters.
    bool fitsDevice(const QString &sn) const;

    // Pool contents. append() decides what enters: a free entry is stored only for a
    // number that fits a device and is neither in the history (nor held by the shared
    // ledger when prepare() asked it) nor already in the pool.
    enum class Appended { Stored, Full, Unfit, InHistory, Repeated };
    void clear();
    Appended append(const QString &sn);
    int count() const;
    Entry entry(int index) const;
    QStringList history() const;
    // One line for the start-up check: the kind, the pool size, the first and last number.
    QString summary() const;

    // Kind-specific settings and texts.
    bool inUse() const;
    int sourceType() const;
    QString spreadsheetPath() const;
    QString sheetName() const;
    QString initNum() const;
    QString maskNum() const;
    int serialLength() const;
    int maxNum() const;
    QString historyFilePath() const;
    QString historyHeader() const;
    // Beside the history file: "+NUMBER" when a number is taken, "-NUMBER" when released.
    QString reservationFilePath() const;

private:
    // Numbers an earlier run reserved and never marked used nor released.
    void settleReservations();
    // Asks the store which candidates other stations hold, while the pool is filled.
    void consultStore(const QStringList &candidates);

    const SerialKind m_kind;
    const DownloadSettings &m_settings;
    Reporter &m_reporter;
    const QString m_appDir;
    SerialNumberTable m_table;
    std::unique_ptr<SerialNumberStore> m_store;
    SerialLedger *m_ledger = nullptr;
    bool m_ledgerOpen = false;
};

// The one name a station's numbers and records go under: the ledger's station name when
// set, else the settings' STATION_NAME, else the host name.
QString stationIdentity(const DownloadSettings &settings);

// The check shared with the setup dialog: length BSNLEN (MBSN) or PSNLEN (PSN), letters
// and digits only, and in an MBSN at most one "##%%" date placeholder.
bool isValidSerialNumber(const QString &text, SerialKind kind, const DownloadSettings &settings);

// The process's two pools, owned by the application and passed down by reference, and the
// shared ledger they record in when the settings name one.
struct SerialNumberPools {
    SerialNumberPools(const DownloadSettings &settings, Reporter &reporter, const QString &appDir);
    ~SerialNumberPools();

    // consultLedger: connects to the ledger the settings name when it is not the one in use
    // or was refused before (preparing its tables and settling this station's
    // reservations), then asks it which numbers it holds, for the pools' next prepare(). It
    // may wait for the server: any thread, while no download thread works and the settings
    // do not change; it reports nothing. An empty URI leaves the history files alone.
    void consultLedger();
    // reportLedger: GUI thread, after consultLedger: a ledger newly found unusable is
    // reported once with its reason; it stays the refusal of every start.
    void reportLedger();
    // Start-up: both in turn, on the calling thread.
    void openLedger()
    {
        consultLedger();
        reportLedger();
    }
    // Why no job may start (the ledger named in the settings is not usable); empty when it may.
    QString ledgerRefusal() const { return m_ledgerRefusal; }
    // Pools and ledger that only look (a check beside a running station): no file written,
    // no table created, no reservation settled, the station's name not claimed. Set before
    // the first consultLedger.
    void setReadOnly(bool readOnly)
    {
        m_readOnly = readOnly;
        mbsn.setReadOnly(readOnly);
        psn.setReadOnly(readOnly);
    }
    PostgresLedger *ledger() const { return m_ledger.get(); }

    // Both pools' leases back to the ledger (see SerialNumberPool::returnLease); also done
    // when the pools go.
    void returnLeases()
    {
        mbsn.returnLease();
        psn.returnLease();
    }

    SerialNumberPool mbsn;
    SerialNumberPool psn;

private:
    const DownloadSettings &m_settings;
    Reporter &m_reporter;
    std::unique_ptr<PostgresLedger> m_ledger;
    QString m_ledgerUri;      // the settings m_ledger was made from
    QString m_ledgerStation;
    QString m_ledgerRefusal;
    bool m_refusalToReport = false;
    bool m_opened = false;
    bool m_readOnly = false;
};

// Start-up order: the ledger, MBSN history, MBSN pool, PSN history, PSN pool.
inline void readHistoriesAndPreparePools(SerialNumberPools &p)
{
    p.openLedger();
    p.mbsn.readHistory();
    p.mbsn.prepare();
    p.psn.readHistory();
    p.psn.prepare();
}
