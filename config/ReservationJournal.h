// The reservation journal beside a history file (cfg/mbsn_reserved.data,
// cfg/psn_reserved.data): "+NUMBER" when a number is handed towards a device or leased,
// "-NUMBER" when it comes back, each line on stable storage before the number moves. After
// a crash it tells which numbers may be in a device. Not locked itself: the pool that owns
// it serialises every call.
#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <optional>

class ReservationJournal {
public:
    explicit ReservationJournal(const QString &path) : m_path(path) {}

    QString path() const { return m_path; }
    bool reserve(const QStringList &numbers) { return append(kReserved, numbers); }
    bool withdraw(const QStringList &numbers) { return append(kWithdrawn, numbers); }
    // The numbers reserved and not withdrawn, in the order of their first reservation;
    // nullopt when there is no journal to read. A last line without its line end is a
    // reservation torn by a crash: its take never returned, so its number went nowhere.
    std::optional<QByteArrayList> open() const;
    bool empty();

private:
    static constexpr char kReserved = '+';
    static constexpr char kWithdrawn = '-';
    bool append(char mark, const QStringList &numbers);

    const QString m_path;
};
