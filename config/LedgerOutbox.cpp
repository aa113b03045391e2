// The outbox of production records for the shared ledger.
#include "config/LedgerOutbox.h"

#include "config/DurableFile.h"
#include "config/SerialLedger.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const char *const kOutboxFile = "log/ledger-outbox.jsonl";
const QString kAttemptKey = QStringLiteral("attempt");
const QString kFieldsKey = QStringLiteral("fields");
const QString kMarksKey = QStringLiteral("marks");
const QString kUidKey = QStringLiteral("uid");

// The outbox's lines; a line cut off by a crash (no line end) is dropped: its add never
// returned, so its attempt still had its record in hand.
QByteArrayList completeLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
    lines.removeLast();
    lines.removeAll(QByteArray());
    return lines;
}

} // namespace

LedgerOutbox::LedgerOutbox(const QString &appDir)
    : m_path(QDir(appDir).filePath(QLatin1String(kOutboxFile)))
{
}

bool LedgerOutbox::add(const ProductionRecord &record, const QList<LedgerNumber> &marks,
                       std::optional<uint32_t> uid)
{
    QJsonObject entry{{kAttemptKey, record.attemptId}, {kFieldsKey, QJsonArray::fromStringList(record.fields())}};
    if (!marks.isEmpty()) {
        // Each mark as [kind, number], the kind as SerialKind counts it.
        QJsonArray numbers;
        for (const LedgerNumber &number : marks)
            numbers.append(QJsonArray{int(number.kind), number.sn});
        entry.insert(kMarksKey, numbers);
        if (uid)
            entry.insert(kUidKey, qint64(*uid));
    }
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    std::lock_guard lock(m_mutex);
    return appendDurably(m_path, {}, line);
}

int LedgerOutbox::deliver(SerialLedger &ledger)
{
    std::lock_guard lock(m_mutex);
    const QByteArrayList lines = completeLines(m_path);
    qsizetype delivered = 0;
    for (const QByteArray &line : lines) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        QStringList fields;
        for (const QJsonValue &field : entry.value(kFieldsKey).toArray())
            fields << field.toString();
        QList<LedgerNumber> marks;
        // A record kept by an older version lacks the log's newer columns, at its end.
        bool readable = !entry.value(kAttemptKey).toString().isEmpty() && !fields.isEmpty()
                        && fields.size() <= ProductionRecord::columns().size();
        while (fields.size() < ProductionRecord::columns().size())
            fields << QString();
        for (const QJsonValue &value : entry.value(kMarksKey).toArray()) {
            const QJsonArray mark = value.toArray();
            const int kind = mark.at(0).toInt();
            readable = readable && mark.size() == 2 && !mark.at(1).toString().isEmpty()
                       && (kind == int(SerialKind::Mbsn) || kind == int(SerialKind::Psn));
            marks.append({SerialKind(kind), mark.at(1).toString()});
        }
        const std::optional<uint32_t> uid = entry.contains(kUidKey)
                                                ? std::optional<uint32_t>(uint32_t(entry.value(kUidKey).toInteger()))
                                                : std::nullopt;
        // A line no reader can make sense of would block every later one: it is left out.
        if (readable) {
            const QString attempt = entry.value(kAttemptKey).toString();
            SerialLedger::Outcome outcome = marks.isEmpty() ? ledger.recordFields(attempt, fields)
                                                            : ledger.markFields(marks, uid, attempt, fields);
            // Numbers another station holds are no mark of this one's to make; the record
            // still tells what the device holds.
            if (outcome == SerialLedger::Outcome::Held)
                outcome = ledger.recordFields(attempt, fields);
            if (outcome != SerialLedger::Outcome::Done)
                break;
        }
        ++delivered;
    }
    if (delivered == 0)
        return int(lines.size());
    const QByteArrayList rest = lines.mid(delivered);
    const QByteArray bytes = rest.isEmpty() ? QByteArray() : rest.join('\n') + '\n';
    // Should the rewrite fail, the delivered records are delivered again later, harmlessly.
    replaceDurably(m_path, bytes);
    return int(rest.size());
}

int LedgerOutbox::waiting() const
{
    std::lock_guard lock(m_mutex);
    return int(completeLines(m_path).size());
}
