// The number formats of column A of one sheet, read from the records of an .xls (BIFF8)
// workbook: the FORMAT and XF records of the workbook and the XF index of each number
// cell. The cell values come from FreeXL, which does not expose formats; this reads only
// what it needs. Anything it cannot read with certainty stays unknown.
#pragma once

#include <QHash>
#include <QString>

#include <optional>

class XlsNumberFormats {
public:
    // Reads the formats of the sheet named sheetName (case ignored). Nothing is known when
    // the file is not a BIFF8 workbook or any structure in it does not add up.
    static XlsNumberFormats read(const QString &path, const QString &sheetName);

    // The format code of the number cell in column A of the 0-based row, if known.
    std::optional<QString> columnAFormat(unsigned row) const;

private:
    QHash<unsigned, QString> m_columnA;
};

// The text a number shows under a format code, for the codes whose result is certain:
// General and text ("@") for whole numbers of at most 11 digits, and codes of zeros only
// ("0000000000000000") for whole numbers from 0 to below 10^15, zero-padded. Nothing for
// any other code or value.
std::optional<QString> displayedNumber(double value, const QString &formatCode);
