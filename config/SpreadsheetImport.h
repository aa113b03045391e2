// Fills a serial number pool from a spreadsheet: the .xls workbook at the kind's
// FROM_EXCEL path, the sheet named "MBSN" or "PSN", column A from the first non-empty of
// rows 1 to 3 down to the first empty cell, each cell as displayed.
#pragma once

#include <QCoreApplication>

class Reporter;
class SerialNumberPool;

class SpreadsheetImport {
    Q_DECLARE_TR_FUNCTIONS(SpreadsheetImport)

public:
    // Appends every number not yet in the pool's history as a free entry, stopping after
    // MAX_NUM stored entries or when the pool is full. The pool has been cleared by the
    // caller. On failure reports why and returns false; entries stored so far stay.
    // The workbook is read by the tarsel-xlsread helper beside the executable.
    static bool importInto(SerialNumberPool &pool, Reporter &reporter);
};
