// The history file of serial numbers written into devices.
#include "config/SerialNumberHistory.h"

#include "config/DurableFile.h"
#include "config/Reporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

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

}  // namespace

SerialNumberHistory::SerialNumberHistory(const QString &path, const QString &header, Reporter &reporter)
    : m_path(path), m_header(header), m_reporter(reporter)
{
}

void SerialNumberHistory::read(bool readOnly)
{
    m_lines.clear();
    m_set.clear();
    m_refused = false;
    // Without its history a pool could issue a number again: it issues none.
    const auto refuse = [&](const QString &text) {
        m_refused = true;
        m_reporter.report(MessageKind::Critical, tr("Error"), text);
    };
    const QString shownPath = QDir::toNativeSeparators(m_path);
    const QFileInfo info(m_path);
    if (info.exists() && (!info.isFile() || info.size() > kMaxFileBytes)) {
        refuse(tr("%1: not a regular file of at most %2 MiB, no serial number of it is issued!")
                   .arg(shownPath)
                   .arg(kMaxFileBytes >> 20));
        return;
    }
    QFile file(m_path);
    if (!file.exists()) {
        if (!readOnly && file.open(QIODevice::WriteOnly))
            file.write(m_header.toLocal8Bit());
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(tr("%1 cannot be read, no serial number of it is issued!").arg(shownPath));
        return;
    }
    file.close();
    for (const QByteArray &line : linesAfterHeader(m_path, m_header.toLocal8Bit()))
        add(line);
}

void SerialNumberHistory::add(const QByteArray &line)
{
    m_lines.append(line);
    const QString text = QString::fromLocal8Bit(line);
    if (!text.isEmpty())
        m_set.insert(text);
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
            m_set.insert(text.mid(start, i - start));
    }
}

bool SerialNumberHistory::appendToFile(const QByteArray &lines)
{
    return appendDurably(m_path, m_header.toLocal8Bit() + '\n', lines);
}

bool SerialNumberHistory::rewrite()
{
    // The file as it is now (appended to as devices finished, someone may have added
    // lines), then whatever the memory holds that the file lacks (an append that failed, a
    // file deleted under the running tool).
    QByteArrayList lines = linesAfterHeader(m_path, m_header.toLocal8Bit());
    QSet<QByteArray> present(lines.cbegin(), lines.cend());
    for (const QByteArray &line : std::as_const(m_lines)) {
        if (!present.contains(line)) {
            lines.append(line);
            present.insert(line);
        }
    }
    // A crash or a full disk while writing leaves the previous file intact.
    QByteArray bytes = m_header.toLocal8Bit() + '\n';
    for (const QByteArray &line : std::as_const(lines))
        bytes += line + '\n';
    if (!replaceDurably(m_path, bytes))
        return false;
    m_lines.clear();
    m_set.clear();
    return true;
}

QStringList SerialNumberHistory::lines() const
{
    QStringList texts;
    for (const QByteArray &line : m_lines)
        texts.append(QString::fromLocal8Bit(line));
    return texts;
}
