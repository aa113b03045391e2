// Reads the serial numbers of a spreadsheet: the .xls workbook at the kind's FROM_EXCEL
// path, the sheet named "MBSN" or "PSN", column A from the first non-empty of rows 1 to 3
// down to the first empty cell, each cell as displayed. What enters a pool is the pool's
// decision.
#pragma once

#include "config/SpreadsheetReader.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

class Reporter;

class SpreadsheetImport {
    Q_DECLARE_TR_FUNCTIONS(SpreadsheetImport)

public:
    // Reads the column into cells. On failure reports why and returns false; cells then
    // holds the rows read before a failing row. The workbook is read by the tarsel-xlsread
    // helper beside the executable; the calling thread waits for it (a window calls this
    // from a thread of its own).
    static bool readColumn(const QString &path, const QString &sheetName, Reporter &reporter,
                           QList<SheetCell> &cells);
};
