// tarsel-xlsread PATH SHEET: prints column A of the sheet (see SpreadsheetReader.h), one
// cell a line, and exits with the reading's status. Runs FreeXL
// apart from the tool, so a damaged workbook that crashes it cannot take the tool down.
#include "config/SpreadsheetReader.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("usage: tarsel-xlsread WORKBOOK SHEET\n", stderr);
        return 1;
    }
    const SheetColumn column =
        readSheetColumn(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    for (const SheetCell &cell : column.cells) {
        const QByteArray line = cell.toLine();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    std::fflush(stdout);
    return column.status;
}
