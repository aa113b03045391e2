// A strict reader of RFC 4180 CSV for the tests of the production log: quoted fields with
// doubled quotes, CR LF line ends. Written apart from the log's writer so that a misreading
// on either side shows up. Also today's log of an application directory, read with it.
#pragma once

#include "config/ProductionRecord.h"

#include <QDate>
#include <QFile>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The rows of `csv`; `ok` turns false on anything RFC 4180 does not allow (a quote inside
// an unquoted field, text after a closing quote, an unterminated quote, a bare LF).
inline QList<QStringList> csvRows(const QByteArray &csv, bool *ok)
{
    QList<QStringList> rows;
    QStringList row;
    QByteArray field;
    bool quoted = false;
    bool afterQuote = false;
    *ok = true;
    auto endField = [&] {
        row << QString::fromUtf8(field);
        field.clear();
        afterQuote = false;
    };
    for (qsizetype i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < csv.size() && csv[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
                afterQuote = true;
            }
        } else if (c == ',') {
            endField();
        } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
            endField();
            rows << row;
            row.clear();
            ++i;
        } else if (afterQuote || c == '\n' || c == '\r') {
            *ok = false;
            return rows;
        } else if (c == '"') {
            if (!field.isEmpty()) {
                *ok = false;
                return rows;
            }
            quoted = true;
        } else {
            field += c;
        }
    }
    if (quoted || !field.isEmpty() || !row.isEmpty())
        *ok = false;
    return rows;
}

// The records of today's production log of `appDir` without the header row, each as its
// fields; none when the file is missing, malformed or has another header.
inline QList<QStringList> productionLogRows(const QString &appDir)
{
    const QString path = QStringLiteral("%1/log/production-%2.csv")
                             .arg(appDir, QDate::currentDate().toString(Qt::ISODate));
    bool ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> rows = csvRows(file.readAll(), &ok);
    if (!ok || rows.isEmpty() || rows.first() != ProductionRecord::columns())
        return {};
    rows.removeFirst();
    return rows;
}

inline QString logField(const QStringList &fields, const char *column)
{
    return fields.value(ProductionRecord::columns().indexOf(QLatin1String(column)));
}
