// Column reading with FreeXL; see SpreadsheetReader.h.
#include "config/SpreadsheetReader.h"

#include "config/XlsNumberFormats.h"

#include <QFile>

#include <freexl.h>

#include <optional>

namespace {

// Rows searched for the first number; a column starting lower is refused.
constexpr unsigned kStartRowsSearched = 3;

// Owns an open workbook; FreeXL wants its handle closed even after a failed open.
class Workbook {
public:
    explicit Workbook(const QString &path)
    {
        m_status = freexl_open(QFile::encodeName(path).constData(), &m_handle);
    }
    ~Workbook()
    {
        if (m_handle)
            freexl_close(m_handle);
    }
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    bool isOpen() const
    {
        if (m_status != FREEXL_OK || !m_handle)
            return false;
        // Cells of an encrypted workbook cannot be read.
        unsigned int password = 0;
        return freexl_get_info(m_handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK
            && password != FREEXL_BIFF_OBFUSCATED;
    }

    // Excel matches sheet names without regard to case.
    std::optional<unsigned short> findSheet(const QString &name) const
    {
        unsigned int sheets = 0;
        if (freexl_get_info(m_handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK)
            return std::nullopt;
        for (unsigned int i = 0; i < sheets && i <= 0xFFFF; ++i) {
            const char *sheetName = nullptr;
            if (freexl_get_worksheet_name(m_handle, static_cast<unsigned short>(i), &sheetName) == FREEXL_OK
                && sheetName
                && QString::fromUtf8(sheetName).compare(name, Qt::CaseInsensitive) == 0)
                return static_cast<unsigned short>(i);
        }
        return std::nullopt;
    }

    bool selectSheet(unsigned short index)
    {
        return freexl_select_active_worksheet(m_handle, index) == FREEXL_OK
            && freexl_worksheet_dimensions(m_handle, &m_rows, &m_columns) == FREEXL_OK;
    }

    // Cell A<row + 1> as displayed: text as stored, a number under its number format
    // where that is certain, otherwise marked unknown. An empty text below the last row
    // and for an empty cell; nothing when the cell cannot be read.
    std::optional<SheetCell> columnACell(unsigned int row, const XlsNumberFormats &formats) const
    {
        SheetCell result;
        result.row = int(row) + 1;
        if (row >= m_rows || m_columns == 0)
            return result;
        FreeXL_CellValue cell;
        if (freexl_get_cell_value(m_handle, row, 0, &cell) != FREEXL_OK)
            return std::nullopt;
        std::optional<QString> shown;
        switch (cell.type) {
        case FREEXL_CELL_INT:
            shown = number(double(cell.value.int_value), formats.columnAFormat(row));
            break;
        case FREEXL_CELL_DOUBLE:
            shown = number(cell.value.double_value, formats.columnAFormat(row));
            break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
            shown = QString::fromUtf8(cell.value.text_value);
            break;
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
            // Shown in the workbook's own date format, which is not read here.
            break;
        default:
            return result;
        }
        result.displayKnown = shown.has_value();
        result.text = shown.value_or(QString());
        return result;
    }

private:
    static std::optional<QString> number(double value, const std::optional<QString> &format)
    {
        return format ? displayedNumber(value, *format) : std::nullopt;
    }

    const void *m_handle = nullptr;
    int m_status = FREEXL_OK;
    unsigned int m_rows = 0;
    unsigned short m_columns = 0;
};

}  // namespace

SheetColumn readSheetColumn(const QString &path, const QString &sheetName)
{
    SheetColumn column;
    Workbook workbook(path);
    if (!workbook.isOpen()) {
        column.status = SheetColumn::CannotOpen;
        return column;
    }
    const std::optional<unsigned short> sheet = workbook.findSheet(sheetName);
    if (!sheet) {
        column.status = SheetColumn::NoSheet;
        return column;
    }
    if (!workbook.selectSheet(*sheet)) {
        column.status = SheetColumn::ReadError;
        return column;
    }

    const XlsNumberFormats formats = XlsNumberFormats::read(path, sheetName);
    auto isEmpty = [](const SheetCell &cell) { return cell.displayKnown && cell.text.isEmpty(); };
    unsigned int row = 0;
    for (;; ++row) {
        if (row == kStartRowsSearched) {
            column.status = SheetColumn::Empty;
            return column;
        }
        const std::optional<SheetCell> cell = workbook.columnACell(row, formats);
        if (!cell) {
            column.status = SheetColumn::ReadError;
            return column;
        }
        if (!isEmpty(*cell))
            break;
    }
    for (;; ++row) {
        const std::optional<SheetCell> cell = workbook.columnACell(row, formats);
        if (!cell) {
            column.status = SheetColumn::ReadError;
            return column;
        }
        if (isEmpty(*cell))
            return column;
        column.cells.append(*cell);
    }
}
