// The history file of one kind (cfg/mbsn_history.data, cfg/psn_history.data): every number
// written into a device, one a line behind a header line, so that no number is issued
// twice across runs. Read at start, appended to as devices finish, rewritten at close.
// Not locked itself: the pool that owns it serialises every call.
#pragma once

#include <QByteArrayList>
#include <QCoreApplication>
#include <QSet>
#include <QString>
#include <QStringList>

class Reporter;

class SerialNumberHistory {
    // The pool's texts, which operators know.
    Q_DECLARE_TR_FUNCTIONS(SerialNumberPool)

public:
    // A file larger than this (ten million numbers and more) is refused.
    static constexpr qint64 kMaxFileBytes = qint64(256) << 20;

    SerialNumberHistory(const QString &path, const QString &header, Reporter &reporter);

    QString path() const { return m_path; }
    QString header() const { return m_header; }

    // Loads the file, creating it with its header when missing (unless readOnly). Every
    // line after the header is kept as it is, whatever its length or characters. A file
    // that is not a regular file, is larger than kMaxFileBytes or cannot be read is refused
    // with a message: then refused() holds until the next read.
    void read(bool readOnly);
    bool refused() const { return m_refused; }
    // Whether `sn` equals a line or one of a line's blank-separated words.
    bool contains(const QString &sn) const { return m_set.contains(sn); }
    // A line in memory only.
    void add(const QByteArray &line);
    // Lines appended to the file and flushed to stable storage.
    bool appendToFile(const QByteArray &lines);
    // Rewrites the file: its present lines, then any line in memory it lacks; empties the
    // memory when written. No line is ever dropped.
    bool rewrite();
    QStringList lines() const;

private:
    const QString m_path;
    const QString m_header;
    Reporter &m_reporter;
    QByteArrayList m_lines;  // as read and as added, rewritten as they are
    QSet<QString> m_set;     // each line and each of its words, for look-ups
    bool m_refused = false;
};
