// tarsel-manual: writes a user manual as PDF from its Markdown source, with screenshots
// of the window and the setup dialog that the tool renders offscreen on a demo
// installation, so the pictures always show the current build in the manual's language.
//
//   tarsel-manual --source doc/manual_en.md --sample-dir SAMPLE --language en|zh --out FILE.pdf
//
// An image `![caption](NAME.png)` in the source names a screenshot: mainwindow.png,
// setup-port.png, setup-download.png, setup-flash.png, setup-flag.png, setup-sn.png.
#include "app/DownloadStation.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "config/Reporter.h"
#include "tests/support/DemoStation.h"
#include "ui/QColorDrawView.h"
#include "ui/QColorLineEdit.h"
#include "ui/QColorProgressBar.h"
#include "ui/QDownloadTimeLCD.h"
#include "ui/QSetupDialog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QMap>
#include <QPageLayout>
#include <QPdfWriter>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTranslator>

#include <cstdio>

namespace {

constexpr int kShotWidth = 1280;
constexpr int kShotHeight = 800;
constexpr uint32_t kDemoFirmwareBytes = 512 * 1024;
constexpr int kDemoPorts = 4;
constexpr int kPdfDpi = 300;
// Body text size in points; the page is A4 with 20 mm margins.
constexpr qreal kBodyPoints = 10.5;
constexpr qreal kMarginMm = 20;
constexpr qreal kCodePoints = 9;
// Screenshots are printed a little smaller than on a 96 dpi screen.
constexpr qreal kPointsPerShotPixel = 0.45;

void fail(const QString &text)
{
    std::fprintf(stderr, "tarsel-manual: %s\n", qPrintable(text));
}

// A row of each state a line shows while it works.
void showSampleRows(MainWindow &window)
{
    struct Sample {
        int code;
        int progress;
        const char *context;
        const char *text;
        const char *time;
        // The row's last result: its code and text (none: no result yet).
        int resultCode;
        const char *resultContext;
        const char *result;
    };
    const Sample samples[] = {
        {2, 46, "QDownloadWorker", "Downloading...", "000:21", 3, "QDownloadWorker", "Finished!"},
        {3, 100, "QDownloadWorker", "Finished!", "000:43", 3, "QDownloadWorker", "Finished!"},
        {-1, 12, "QDownloadThread", "Verify flash failed!", "000:09", -1, "QDownloadThread",
         "Verify flash failed!"},
        {0, -1, "QDownloadWorker", "Closed", "000:17", 0, "QDownloadWorker", "Stopped"},
    };
    for (int row = 0; row < kDemoPorts; ++row) {
        const Sample &s = samples[row];
        window.serialProgressBar(row)->setColors(s.code);
        window.serialProgressBar(row)->setProgressValue(s.progress);
        window.serialStatus(row)->setColors(s.code);
        window.serialStatus(row)->setLineText(QCoreApplication::translate(s.context, s.text));
        window.serialLamp(row)->setEclipse(s.code);
        window.serialTimeLcd(row)->showText(QString::fromLatin1(s.time));
        window.showResult(false, row, s.resultCode,
                          QCoreApplication::translate(s.resultContext, s.result));
    }
}

QMap<QString, QImage> renderScreenshots(DownloadStation &station, bool chinese)
{
    QMap<QString, QImage> shots;
    MainWindow window(station, chinese);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.setGeometry(0, 0, kShotWidth, kShotHeight);
    window.show();
    showSampleRows(window);
    QCoreApplication::processEvents();
    shots.insert(QStringLiteral("mainwindow.png"), window.grab().toImage());

    // As an installation names them, not by the temporary folder.
    station.settings().MBSNSOURCE_FROM_EXCEL = QStringLiteral("cfg/mbsn.xls");
    station.settings().PSNSOURCE_FROM_EXCEL = QStringLiteral("cfg/psn.xls");
    QSetupDialog dialog(SetupContext{station.settings(), station.flashList(), station.lcdList(),
                                     station.manualFlashParameters(), station.appDir()},
                        &window, 0, &station.reporter());
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.show();
    auto *tabs = dialog.findChild<QTabWidget *>(QStringLiteral("tabSetup"));
    const char *pages[] = {"setup-port.png", "setup-download.png", "setup-flash.png",
                           "setup-flag.png", "setup-sn.png"};
    for (int page = 0; tabs && page < tabs->count() && page < int(std::size(pages)); ++page) {
        tabs->setCurrentIndex(page);
        QCoreApplication::processEvents();
        shots.insert(QString::fromLatin1(pages[page]), dialog.grab().toImage());
    }
    dialog.reject();
    window.close();
    return shots;
}

// Images take the text width at most, keeping their proportions; code takes the body size.
void adjustFormats(QTextDocument &document, const QMap<QString, QImage> &shots, qreal textWidth)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                QTextImageFormat image = format.toImageFormat();
                const QImage shot = shots.value(image.name());
                if (shot.isNull())
                    continue;
                const qreal width = qMin(textWidth, shot.width() * kPointsPerShotPixel);
                image.setWidth(width);
                image.setHeight(width * shot.height() / shot.width());
                format = image;
            } else if (format.fontFixedPitch()) {
                format.setFontPointSize(kCodePoints);
            } else {
                continue;
            }
            QTextCursor cursor(&document);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
}

bool writePdf(const QString &markdown, const QMap<QString, QImage> &shots, const QString &title,
              const QStringList &fontFamilies, const QString &out)
{
    QPdfWriter pdf(out);
    pdf.setTitle(title);
    pdf.setCreator(QStringLiteral("tarsel-manual"));
    pdf.setResolution(kPdfDpi);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                  QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                  QPageLayout::Millimeter));

    QTextDocument document;
    QFont font;
    font.setFamilies(fontFamilies);
    font.setPointSizeF(kBodyPoints);
    document.setDefaultFont(font);
    document.setMarkdown(markdown);
    for (auto it = shots.cbegin(); it != shots.cend(); ++it)
        document.addResource(QTextDocument::ImageResource, QUrl(it.key()), it.value());
    // The document lays out in points (72 a inch) on the printable width.
    const QRectF page = pdf.pageLayout().paintRect(QPageLayout::Point);
    document.setPageSize(page.size());
    adjustFormats(document, shots, page.width());
    document.print(&pdf);
    return QFileInfo(out).size() > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sourceOption(QStringLiteral("source"), QStringLiteral("Markdown source"), QStringLiteral("FILE"));
    const QCommandLineOption sampleOption(QStringLiteral("sample-dir"), QStringLiteral("sample installation"), QStringLiteral("DIR"));
    const QCommandLineOption trOption(QStringLiteral("tr-dir"), QStringLiteral("folder of the catalogues"), QStringLiteral("DIR"));
    const QCommandLineOption languageOption(QStringLiteral("language"), QStringLiteral("en or zh"), QStringLiteral("LANGUAGE"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("PDF to write"), QStringLiteral("FILE"));
    parser.addOptions({sourceOption, sampleOption, trOption, languageOption, outOption});
    parser.process(app);
    for (const QCommandLineOption &option : {sourceOption, sampleOption, languageOption, outOption}) {
        if (!parser.isSet(option)) {
            fail(QStringLiteral("--%1 is required").arg(option.names().constFirst()));
            return 2;
        }
    }
    const bool chinese = parser.value(languageOption) == QLatin1String("zh");

    QFile source(parser.value(sourceOption));
    if (!source.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read %1").arg(source.fileName()));
        return 1;
    }
    const QString markdown = QString::fromUtf8(source.readAll());

    QTranslator toolTranslator;
    QTranslator toolkitTranslator;
    if (chinese && !installLanguage(app, parser.value(trOption), Language::Chinese, toolTranslator,
                                    toolkitTranslator)) {
        fail(QStringLiteral("no catalogue in %1").arg(parser.value(trOption)));
        return 1;
    }
    // Latin letters and digits from a Latin font (Debian fonts-dejavu-core): the CJK font's
    // text layer names some of them wrongly, and a reader could not search the PDF for them.
    QStringList fontFamilies{QStringLiteral("DejaVu Sans")};
    if (chinese)
        fontFamilies << QStringLiteral("Noto Sans CJK SC");
    // The style the tool's window uses.
    app.setStyle(QStyleFactory::create(QStringLiteral("Windows")));

    QTemporaryDir demo;
    QString error;
    if (!demo.isValid()
        || !prepareDemoStation(parser.value(sampleOption), demo.path(), "flsh_spi32m",
                               kDemoFirmwareBytes, kDemoPorts, &error)) {
        fail(QStringLiteral("cannot prepare the demo installation: %1").arg(error));
        return 1;
    }
    QDir::setCurrent(demo.path());
    RecordingReporter reporter;
    DownloadStation station(reporter, demo.path());
    const QMap<QString, QImage> shots = renderScreenshots(station, chinese);

    const QString title = markdown.section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('#')).trimmed();
    if (!writePdf(markdown, shots, title, fontFamilies, parser.value(outOption))) {
        fail(QStringLiteral("cannot write %1").arg(parser.value(outOption)));
        return 1;
    }
    return 0;
}
