// The production log's CSV file and the record's texts.
#include "config/ProductionLog.h"

#include "config/DurableFile.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QLockFile>
#include <QThread>

namespace {

const char kLogFolder[] = "log";
const char kFilePattern[] = "production-%1.csv";
// RFC 4180 ends every line, the header's too, with CR LF.
const char kLineEnd[] = "\r\n";
// Stations sharing the log folder take turns through this lock file.
const char kLockFileName[] = "production.lock";
// How long an append waits for another station's append (a sync to a busy disk), and how
// often it looks.
constexpr int kFolderLockWaitMs = 5000;
constexpr int kFolderLockRetryMs = 20;
constexpr qint64 kScanChunkBytes = 64 * 1024;
// A spreadsheet evaluates a cell that starts with one of these; a leading apostrophe makes
// it show the text instead.
constexpr QByteArrayView kFormulaStarts("=+-@\t\r");

QString hex8(uint32_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// ISO 8601 with the local offset, to the millisecond.
QString isoTime(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString sizeText(const JobFileFacts &file)
{
    return file.name.isEmpty() ? QString() : QString::number(file.size);
}

} // namespace

JobFileFacts jobFileFacts(const QString &path)
{
    JobFileFacts facts;
    facts.name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return facts;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return facts;
    facts.size = file.size();
    facts.sha256 = QString::fromLatin1(hash.result().toHex());
    return facts;
}

QString productionResultName(ProductionRecord::Result result)
{
    switch (result) {
    case ProductionRecord::Result::Finished:
        return QStringLiteral("finished");
    case ProductionRecord::Result::Failed:
        return QStringLiteral("failed");
    case ProductionRecord::Result::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

QStringList ProductionRecord::columns()
{
    return {QStringLiteral("start_time"),    QStringLiteral("end_time"),
            QStringLiteral("station"),       QStringLiteral("mode"),
            QStringLiteral("row"),           QStringLiteral("port"),
            QStringLiteral("chip_id"),       QStringLiteral("chip_family"),
            QStringLiteral("encrypted_uid"), QStringLiteral("mbsn"),
            QStringLiteral("psn"),           QStringLiteral("firmware_file"),
            QStringLiteral("firmware_size"), QStringLiteral("firmware_sha256"),
            QStringLiteral("update_file"),   QStringLiteral("update_size"),
            QStringLiteral("update_sha256"), QStringLiteral("result"),
            QStringLiteral("status_text"),   QStringLiteral("duration_ms"),
            QStringLiteral("payload_bytes"), QStringLiteral("retries")};
}

QStringList ProductionRecord::fields() const
{
    return {isoTime(startTime),
            isoTime(endTime),
            station,
            mode,
            QString::number(row),
            port,
            chipId ? hex8(*chipId) : QString(),
            chipFamily,
            encryptedUid ? hex8(*encryptedUid) : QString(),
            mbsn,
            psn,
            firmware.name,
            sizeText(firmware),
            firmware.sha256,
            update.name,
            sizeText(update),
            update.sha256,
            productionResultName(result),
            statusText,
            QString::number(durationMs),
            QString::number(payloadBytes),
            QString::number(retries)};
}

QJsonObject ProductionRecord::toJson() const
{
    const QStringList names = columns();
    const QStringList texts = fields();
    QJsonObject object;
    for (qsizetype i = 0; i < names.size(); ++i)
        object.insert(names[i], texts[i]);
    object.insert(QStringLiteral("row"), row);
    object.insert(QStringLiteral("duration_ms"), double(durationMs));
    object.insert(QStringLiteral("payload_bytes"), double(payloadBytes));
    object.insert(QStringLiteral("retries"), retries);
    // A size is a number, or null without the file: a key never changes its type.
    const auto size = [](const JobFileFacts &file) {
        return file.name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(double(file.size));
    };
    object.insert(QStringLiteral("firmware_size"), size(firmware));
    object.insert(QStringLiteral("update_size"), size(update));
    return object;
}

ProductionLog::ProductionLog(const QString &appDir)
    : m_dir(QDir(appDir).filePath(QLatin1String(kLogFolder)))
{
}

QString ProductionLog::filePath(const QDate &day) const
{
    return QDir(m_dir).filePath(
        QString::fromLatin1(kFilePattern).arg(day.toString(Qt::ISODate)));
}

QByteArray ProductionLog::csvLine(const QStringList &fields)
{
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        QByteArray field = fields[i].toUtf8();
        const bool formula = !field.isEmpty() && kFormulaStarts.contains(field.front());
        if (formula)
            field.prepend('\'');
        if (formula || field.contains(',') || field.contains('"') || field.contains('\r')
            || field.contains('\n')) {
            field.replace("\"", "\"\"");
            field = '"' + field + '"';
        }
        line += field;
    }
    return line;
}

QList<QStringList> ProductionLog::csvRows(const QByteArray &csv)
{
    QList<QStringList> rows;
    QStringList row;
    QByteArray field;
    bool quoted = false;
    const auto endField = [&] {
        row << QString::fromUtf8(field);
        field.clear();
    };
    for (qsizetype i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            if (c != '"')
                field += c;
            else if (i + 1 < csv.size() && csv[i + 1] == '"')
                field += csv[++i];
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\n') {
            endField();
            rows << row;
            row.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    if (!field.isEmpty() || !row.isEmpty()) {
        endField();
        rows << row;
    }
    return rows;
}

bool ProductionLog::append(const ProductionRecord &record)
{
    const QDate day = (record.endTime.isValid() ? record.endTime : QDateTime::currentDateTime())
                          .toLocalTime()
                          .date();
    const QString path = filePath(day);
    const QByteArray header = csvLine(ProductionRecord::columns()) + kLineEnd;
    const QByteArray line = csvLine(record.fields()) + kLineEnd;
    const std::lock_guard<std::mutex> lock(m_mutex);
    QLockFile folderLock(QDir(m_dir).filePath(QLatin1String(kLockFileName)));
    if (!lockFolder(folderLock) || !closeCutOffLine(path)
        || !appendDurably(path, header, line, kLineEnd))
        return false;
    m_wholePath = path;
    m_wholeSize = QFileInfo(path).size();
    return true;
}

bool ProductionLog::closeCutOffLine()
{
    const QStringList days =
        QDir(m_dir).entryList({QString::fromLatin1(kFilePattern).arg(QLatin1Char('*'))},
                              QDir::Files, QDir::Name);
    if (days.isEmpty())
        return true;
    const std::lock_guard<std::mutex> lock(m_mutex);
    QLockFile folderLock(QDir(m_dir).filePath(QLatin1String(kLockFileName)));
    return lockFolder(folderLock) && closeCutOffLine(QDir(m_dir).filePath(days.last()));
}

bool ProductionLog::lockFolder(QLockFile &lock) const
{
    if (!QDir().mkpath(m_dir))
        return false;
    // Looked at often rather than with the lock file's own growing pauses: another
    // station holds it only for one line.
    const QDeadlineTimer deadline(kFolderLockWaitMs);
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        QThread::msleep(kFolderLockRetryMs);
    }
    return true;
}

bool ProductionLog::closeCutOffLine(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const qint64 from = path == m_wholePath && size >= m_wholeSize ? m_wholeSize : 0;
    if (from == size)
        return true;
    // From a line's start, every quote opens or closes a quoted field (a doubled quote
    // does both), so the count tells whether the file ends inside one.
    if (!file.seek(from))
        return false;
    bool quoted = false;
    char last = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kScanChunkBytes);
        if (chunk.isEmpty())
            return false;
        quoted = (chunk.count('"') % 2 == 1) != quoted;
        last = chunk.back();
    }
    file.close();
    QByteArray closing;
    if (quoted)
        closing = QByteArray("\"") + kLineEnd;
    else if (last == '\r')
        closing = "\n";
    else if (last != '\n')
        closing = kLineEnd;
    // With an empty line end, appendDurably adds nothing before the closing bytes.
    if (!closing.isEmpty() && !appendDurably(path, {}, closing, {}))
        return false;
    m_wholePath = path;
    m_wholeSize = size + closing.size();
    return true;
}
