// Reads column A of one sheet of an .xls workbook with FreeXL: from the first non-empty
// cell of rows 1 to 3 down to the first empty cell, each cell as displayed.
//
// FreeXL can crash on some damaged workbooks, so the tool never calls this in its own
// process: SpreadsheetImport runs it in the tarsel-xlsread helper.
#pragma once

#include <QString>
#include <QStringList>

struct SheetColumn {
    // Also the helper's exit code.
    enum Status { Ok = 0, CannotOpen = 2, NoSheet = 3, Empty = 4, ReadError = 5 };
    Status status = Ok;
    QStringList cells;  // on ReadError, the cells read before the failing one
};

SheetColumn readSheetColumn(const QString &path, const QString &sheetName);
