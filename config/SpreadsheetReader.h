// Reads column A of one sheet of an .xls workbook with FreeXL: from the first non-empty
// cell of rows 1 to 3 down to the first empty cell, each cell as displayed.
//
// FreeXL can crash on some damaged workbooks, so the tool never calls this in its own
// process: SpreadsheetImport runs it in the tarsel-xlsread helper, which prints one line
// per cell (SheetCell::toLine) and exits with the status.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct SheetCell {
    int row = 0;  // 1 for A1
    QString text;
    // False for a number whose displayed text the workbook does not tell for certain.
    bool displayKnown = true;

    // "ROW K TEXT\n": K is 'T' for a known text, '?' for an unknown one; the text is
    // percent-encoded UTF-8.
    QByteArray toLine() const
    {
        return QByteArray::number(row) + (displayKnown ? " T " : " ? ")
            + text.toUtf8().toPercentEncoding() + '\n';
    }
    static std::optional<SheetCell> fromLine(const QByteArray &line)
    {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() > 3 || parts.size() < 2 || (parts[1] != "T" && parts[1] != "?"))
            return std::nullopt;
        bool ok = false;
        SheetCell cell;
        cell.row = parts[0].toInt(&ok);
        cell.displayKnown = parts[1] == "T";
        if (parts.size() == 3)
            cell.text = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[2]));
        return ok ? std::optional(cell) : std::nullopt;
    }
};

struct SheetColumn {
    // Also the helper's exit code.
    enum Status { Ok = 0, CannotOpen = 2, NoSheet = 3, Empty = 4, ReadError = 5 };
    Status status = Ok;
    QList<SheetCell> cells;  // on ReadError, the cells read before the failing one
};

SheetColumn readSheetColumn(const QString &path, const QString &sheetName);
