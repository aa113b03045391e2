// Spreadsheet import of serial numbers. The workbook is read in the tarsel-xlsread helper
// process: the reading library crashes on some damaged files, and a damaged workbook must
// end the import with a message, not end the tool.
#include "config/SpreadsheetImport.h"

#include "config/Reporter.h"

#include <QFileInfo>
#include <QProcess>

namespace {

// The helper reads a full workbook well within a second; a reader still busy after this
// long is stuck on a damaged file.
constexpr int kReadLimitMs = 60000;

QString helperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tarsel-xlsread");
}

}  // namespace

bool SpreadsheetImport::readColumn(const QString &path, const QString &sheetName,
                                   Reporter &reporter, QList<SheetCell> &cells)
{
    cells.clear();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        reporter.report(MessageKind::Critical, tr("Error"), tr("The source file does not exist!"));
        return false;
    }
    auto fail = [&reporter](const QString &text) {
        reporter.report(MessageKind::Warning, tr("Error"), text);
        return false;
    };
    const QString cannotRead =
        tr("The excel file can't be read! It must be an unprotected Excel 97-2003 workbook (.xls).");

    QProcess reader;
    reader.setProgram(helperPath());
    reader.setArguments({path, sheetName});
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QIODevice::ReadOnly);
    if (!reader.waitForStarted())
        return fail(tr("Create a excel object failed!"));
    // The window runs the import aside: waiting here blocks no event loop.
    if (reader.state() != QProcess::NotRunning && !reader.waitForFinished(kReadLimitMs)) {
        reader.kill();
        reader.waitForFinished();
        return fail(cannotRead);
    }
    if (reader.exitStatus() != QProcess::NormalExit)
        return fail(cannotRead);

    switch (reader.exitCode()) {
    case SheetColumn::Ok:
    case SheetColumn::ReadError:
        break;
    case SheetColumn::NoSheet:
        return fail(tr("Not find the string sheet in the excel file!"));
    case SheetColumn::Empty:
        return fail(tr("Empty file or the format of file is error!"));
    default:
        return fail(cannotRead);
    }

    while (reader.canReadLine()) {
        const std::optional<SheetCell> cell = SheetCell::fromLine(reader.readLine());
        if (!cell)
            return fail(cannotRead);
        cells.append(*cell);
    }
    if (reader.exitCode() == SheetColumn::ReadError)
        return fail(tr("Read excel file error!"));
    return true;
}
