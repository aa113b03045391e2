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

bool LedgerOutbox::add(const ProductionRecord &record)
{
    const QJsonObject entry{{kAttemptKey, record.attemptId},
                            {kFieldsKey, QJsonArray::fromStringList(record.fields())}};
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
        // A line no reader can make sense of would block every later one: it is left out.
        // Lines written before the retries column was added lack only that last field.
        const qsizetype columns = ProductionRecord::columns().size();
        const bool readable = !entry.value(kAttemptKey).toString().isEmpty()
                              && (fields.size() == columns || fields.size() == columns - 1);
        if (readable
            && ledger.recordFields(entry.value(kAttemptKey).toString(), fields)
                   != SerialLedger::Outcome::Done)
            break;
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
