// The window in both languages: the catalogue built into bin/tr turns the window, the
// setup dialog and a download thread's status texts Chinese, keeps the arguments of
// texts built with them, and --language overrides the catalogue's presence. Every
// status text and every label fits its widget at the smallest supported screen size.
#include "app/DownloadStation.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "link/ProtocolClock.h"
#include "ui/QColorLineEdit.h"
#include "ui/QDownloadTimeLCD.h"
#include "ui/QSetupDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTranslator>
#include <QXmlStreamReader>

namespace {

QString catalogueDir()
{
    return qEnvironmentVariable("TARSEL_BIN_DIR") + QStringLiteral("/tr");
}

// Source texts of one context of the catalogue in the repository.
QStringList catalogueTexts(const QString &context)
{
    QFile file(qEnvironmentVariable("TARSEL_SOURCE_DIR") + QStringLiteral("/tr/download_usb_chs.ts"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList texts;
    QString current;
    QXmlStreamReader xml(&file);
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            current = xml.readElementText();
        else if (xml.name() == QLatin1String("source") && current == context)
            texts << xml.readElementText();
        else if (xml.name() != QLatin1String("TS") && xml.name() != QLatin1String("context")
                 && xml.name() != QLatin1String("message"))
            xml.skipCurrentElement();
    }
    return texts;
}

} // namespace

class tst_Language : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void chineseWindowAndSetupDialog();
    void statusFromThreadArrivesTranslated();
    void languageChoice_data();
    void languageChoice();
    void textsFit_data();
    void textsFit();

private:
    void startWindow(Language language, const QString &trDir);

    std::unique_ptr<QTemporaryDir> m_appDir;
    std::unique_ptr<QTranslator> m_tool;
    std::unique_ptr<QTranslator> m_toolkit;
    bool m_chinese = false;
    std::unique_ptr<RecordingReporter> m_reporter;
    std::unique_ptr<DownloadStation> m_station;
    std::unique_ptr<MainWindow> m_window;
};

void tst_Language::init()
{
    ProtocolClock::setSpeedup(50);
    m_appDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appDir->isValid());
    QDir::setCurrent(m_appDir->path());
}

void tst_Language::cleanup()
{
    m_window.reset();
    m_station.reset();
    QCoreApplication::removeTranslator(m_tool.get());
    QCoreApplication::removeTranslator(m_toolkit.get());
    m_tool.reset();
    m_toolkit.reset();
    ProtocolClock::setSpeedup(1);
}

void tst_Language::startWindow(Language language, const QString &trDir)
{
    m_tool = std::make_unique<QTranslator>();
    m_toolkit = std::make_unique<QTranslator>();
    m_chinese = installLanguage(*qApp, trDir, language, *m_tool, *m_toolkit);
    m_reporter = std::make_unique<RecordingReporter>();
    m_station = std::make_unique<DownloadStation>(*m_reporter, m_appDir->path());
    m_window = std::make_unique<MainWindow>(*m_station, m_chinese);
    m_window->bindThreads();
    m_window->loadJob();
    QTRY_VERIFY(!m_window->isBusy());
}

void tst_Language::chineseWindowAndSetupDialog()
{
    startWindow(Language::Automatic, catalogueDir());
    QVERIFY(m_chinese);
    MainWindow &w = *m_window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarsel 下载工具 v9.00.02"));
    QCOMPARE(w.menuBar1->actions().first()->text(), QStringLiteral("操作(&O)"));
    QCOMPARE(w.actionStart_all->text(), QStringLiteral("全部开始"));
    QCOMPARE(w.serialStatus(0)->toPlainText(), QStringLiteral("已关闭"));
    // Built with an argument: the number stays.
    QCOMPARE(w.serialPortCheck(11)->text(), QStringLiteral("端口 12"));
    QCOMPARE(w.tableHstWidget->horizontalHeaderItem(3)->text(), QStringLiteral("状态"));

    QSetupDialog dialog(SetupContext{m_station->settings(), m_station->flashList(),
                                     m_station->lcdList(), m_station->manualFlashParameters(),
                                     m_station->appDir()},
                        &w, 0, m_reporter.get());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("设置"));
    QCOMPARE(dialog.tabSetup->tabText(4), QStringLiteral("写SN"));
    // The toolkit's own texts come from its catalogue.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
}

void tst_Language::statusFromThreadArrivesTranslated()
{
    startWindow(Language::Automatic, catalogueDir());
    DownloadSettings &settings = m_station->settings();
    settings.checksumOk = true;
    settings.PORT_LIST[0].used = true;
    settings.PORT_LIST[0].com = QStringLiteral("COM201");  // nothing behind it
    QDownloadThread &thread = m_station->serialThread(0);
    QSignalSpy reports(&thread, &QDownloadWorker::statusReported);

    m_window->slotCellPressed(0, 0);
    m_window->slotStart();
    QTRY_VERIFY_WITH_TIMEOUT(!thread.isWorking(), 20000);
    QTRY_COMPARE(m_window->serialStatus(0)->toPlainText(), QStringLiteral("已关闭"));
    QStringList texts;
    for (const QList<QVariant> &report : reports)
        texts << report.at(1).toString();
    QCOMPARE(texts, QStringList({"已关闭", "打开串口失败！", "已关闭"}));
}

void tst_Language::languageChoice_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("catalogue");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("title");
    const QString english = QStringLiteral("Tarsel download tool v9.00.02");
    const QString chinese = QStringLiteral("Tarsel 下载工具 v9.00.02");
    QTest::newRow("catalogue decides: present") << int(Language::Automatic) << true << true << chinese;
    QTest::newRow("catalogue decides: absent") << int(Language::Automatic) << false << false << english;
    QTest::newRow("en over a catalogue") << int(Language::English) << true << false << english;
    QTest::newRow("zh over a catalogue") << int(Language::Chinese) << true << true << chinese;
    // Chinese asked for without a catalogue: English texts, the Chinese manual.
    QTest::newRow("zh without catalogue") << int(Language::Chinese) << false << true << english;
}

void tst_Language::languageChoice()
{
    QFETCH(int, language);
    QFETCH(bool, catalogue);
    QFETCH(bool, chinese);
    QFETCH(QString, title);
    startWindow(Language(language), catalogue ? catalogueDir() : m_appDir->path());
    QCOMPARE(m_chinese, chinese);
    QCOMPARE(m_window->windowTitle(), title);
    QCOMPARE(QCoreApplication::translate("QDownloadWorker", "Finished!"),
             QString(title == QStringLiteral("Tarsel download tool v9.00.02") ? "Finished!" : "完成！"));
}

void tst_Language::textsFit_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QSize>("screen");
    for (const QSize screen : {QSize(1280, 800), QSize(1600, 900)}) {
        const QByteArray size = QByteArray::number(screen.width()) + "x" + QByteArray::number(screen.height());
        QTest::newRow("en " + size) << int(Language::English) << screen;
        QTest::newRow("zh " + size) << int(Language::Chinese) << screen;
    }
}

// Nothing a row or the setup dialog shows is cut off or pushed out of sight.
void tst_Language::textsFit()
{
    QFETCH(int, language);
    QFETCH(QSize, screen);
    startWindow(Language(language), catalogueDir());
    MainWindow &w = *m_window;
    w.setGeometry(QRect(QPoint(0, 0), screen));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QColorLineEdit *status = w.serialStatus(0);
    int statusTexts = 0;
    for (const char *context : {"QDownloadWorker", "QDownloadThread"}) {
        for (const QString &source : catalogueTexts(QString::fromLatin1(context))) {
            status->setColors(-1);
            status->setLineText(QCoreApplication::translate(context, source.toUtf8().constData()));
            QVERIFY2(status->document()->size().height() <= status->viewport()->height()
                         && status->document()->idealWidth() <= status->viewport()->width(),
                     qPrintable(status->toPlainText()));
            ++statusTexts;
        }
    }
    QVERIFY(statusTexts > 10);

    QDownloadTimeLCD *lcd = w.serialTimeLcd(0);
    QVERIFY(lcd->digitCount() >= QStringLiteral("062:05").size());

    QHeaderView *header = w.tableHstWidget->horizontalHeader();
    for (int column = 0; column < header->count(); ++column)
    {
        const QString text = w.tableHstWidget->horizontalHeaderItem(column)->text();
        QVERIFY2(header->fontMetrics().horizontalAdvance(text) < header->sectionSize(column), qPrintable(text));
    }
    QVERIFY(w.serialPortCheck(15)->sizeHint().width() <= w.tableHstWidget->columnWidth(0));
    // Every toolbar entry is on the bar, none behind its extension button.
    for (QAction *action : w.toolBar->actions())
        QVERIFY2(!w.toolBar->widgetForAction(action) || w.toolBar->widgetForAction(action)->isVisible(),
                 qPrintable(action->text()));

    QSetupDialog dialog(SetupContext{m_station->settings(), m_station->flashList(),
                                     m_station->lcdList(), m_station->manualFlashParameters(),
                                     m_station->appDir()},
                        &w, 0, m_reporter.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (int page = 0; page < dialog.tabSetup->count(); ++page) {
        dialog.tabSetup->setCurrentIndex(page);
        QWidget *shown = dialog.tabSetup->widget(page);
        QCoreApplication::processEvents();
        for (QWidget *widget : shown->findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(shown))
                continue;
            QString text;
            if (auto *label = qobject_cast<QLabel *>(widget))
                text = label->text();
            else if (auto *button = qobject_cast<QAbstractButton *>(widget))
                text = button->text();
            if (text.isEmpty())
                continue;
            QVERIFY2(widget->sizeHint().width() <= widget->width(), qPrintable(text));
        }
    }
    for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        if (button->isVisible() && !button->text().isEmpty())
            QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->text()));
}

QTEST_MAIN(tst_Language)
#include "tst_Language.moc"
