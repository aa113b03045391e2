// The port row widgets and the setup table's delegate, driven offscreen through their slots.
#include "ui/MessageBoxReporter.h"
#include "ui/QColorDelegate.h"
#include "ui/QColorDrawView.h"
#include "ui/QColorLineEdit.h"
#include "ui/QColorProgressBar.h"
#include "ui/QDownloadTimeLCD.h"
#include "ui/StatusColors.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QRadialGradient>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cmath>

class tst_PortWidgets : public QObject {
    Q_OBJECT
private slots:
    void progressBarVeil_data();
    void progressBarVeil();
    void progressBarClearAndRefill();
    void statusTextColour_data();
    void statusTextColour();
    void lampColours_data();
    void lampColours();
    void lampResizeAndRecolour();
    void resultColoursReadable_data();
    void resultColoursReadable();
    void lcdCountsOnlyWhileDownloading();
    void delegateChoosers();
    void delegateLoadsAndStores();
    void messageBoxShowsExactTitleAndText();
};

namespace {

QImage grab(QWidget &w)
{
    return w.grab().toImage();
}

} // namespace

void tst_PortWidgets::progressBarVeil_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QColor>("veil");
    QTest::addColumn<bool>("opaque");
    QTest::newRow("failed") << -1 << QColor(255, 0, 0) << false;
    QTest::newRow("closed") << 0 << QColor(255, 255, 255) << true;
    QTest::newRow("idle") << 1 << QColor(145, 187, 215) << true;
    QTest::newRow("downloading") << 2 << QColor(250, 190, 10) << false;
    QTest::newRow("finished") << 3 << QColor(0, 255, 0) << false;
}

// Opaque veils hide the bar whatever its value; translucent ones let progress show through.
void tst_PortWidgets::progressBarVeil()
{
    QFETCH(int, code);
    QFETCH(QColor, veil);
    QFETCH(bool, opaque);
    QColorProgressBar bar;
    bar.resize(200, 24);
    bar.setColors(code);
    QCOMPARE(bar.colorCode(), code);

    bar.setProgressValue(0);
    const QImage empty = grab(bar);
    bar.setProgressValue(100);
    const QImage full = grab(bar);

    const QPoint middle(empty.width() / 2, empty.height() / 2);
    if (opaque) {
        QCOMPARE(empty.pixelColor(middle), veil);
        QCOMPARE(full, empty);
    } else {
        QVERIFY(full != empty);
        // A translucent veil tints: the veil's strongest channel dominates the pixel.
        const QColor tinted = empty.pixelColor(middle);
        QVERIFY(tinted != veil);
        if (veil.red() == 255 && veil.green() < 255)
            QVERIFY(tinted.red() >= tinted.blue());
        if (veil.green() == 255 && veil.red() == 0)
            QVERIFY(tinted.green() >= tinted.red());
    }
}

void tst_PortWidgets::progressBarClearAndRefill()
{
    QColorProgressBar bar;
    bar.setProgressValue(40);
    QVERIFY(bar.isTextVisible());
    QCOMPARE(bar.value(), 40);
    bar.setProgressValue(-1);
    QVERIFY(!bar.isTextVisible());
    QCOMPARE(bar.value(), 0);
    bar.setProgressValue(0);
    QVERIFY(bar.isTextVisible());
    QCOMPARE(bar.value(), 0);
}

void tst_PortWidgets::statusTextColour_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("failed") << -1 << QColor(255, 0, 0);
    QTest::newRow("closed") << 0 << QColor(180, 180, 180);
    QTest::newRow("idle") << 1 << QColor(0, 0, 255);
    QTest::newRow("downloading") << 2 << QColor(0, 0, 255);
    QTest::newRow("finished") << 3 << QColor(0, 255, 0);
}

void tst_PortWidgets::statusTextColour()
{
    QFETCH(int, code);
    QFETCH(QColor, colour);
    QColorLineEdit cell;
    cell.setLineText(QStringLiteral("Closed"));
    cell.setColors(code);
    cell.setLineText(QStringLiteral("Read Chip ID error!"));
    cell.setLineText(QStringLiteral("Finished!"));

    QCOMPARE(cell.toPlainText(), QStringLiteral("Finished!"));
    QCOMPARE(cell.document()->blockCount(), 1);
    const QTextCharFormat format = cell.document()->firstBlock().begin().fragment().charFormat();
    QCOMPARE(format.foreground().color(), colour);
    QCOMPARE(format.font().family(), QStringLiteral("Times"));
    QCOMPARE(format.font().pointSize(), 14);
    QVERIFY(format.font().bold());
    QVERIFY(!format.font().italic());
}

namespace {

QGraphicsEllipseItem *onlyLamp(QColorDrawView &view)
{
    const QList<QGraphicsItem *> items = view.scene()->items();
    if (items.size() != 1)
        return nullptr;
    return qgraphicsitem_cast<QGraphicsEllipseItem *>(items.first());
}

} // namespace

void tst_PortWidgets::lampColours_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QColor>("edge");
    QTest::addColumn<QColor>("centre");
    QTest::newRow("failed") << -1 << QColor(255, 0, 0) << QColor(150, 0, 0);
    QTest::newRow("closed") << 0 << QColor(170, 170, 170) << QColor(230, 230, 230);
    QTest::newRow("idle") << 1 << QColor(145, 187, 215) << QColor(95, 135, 150);
    QTest::newRow("downloading") << 2 << QColor(250, 190, 10) << QColor(205, 145, 0);
    QTest::newRow("finished") << 3 << QColor(0, 255, 0) << QColor(0, 150, 0);
}

void tst_PortWidgets::lampColours()
{
    QFETCH(int, code);
    QFETCH(QColor, edge);
    QFETCH(QColor, centre);
    QColorDrawView view;
    QVERIFY(view.scene()->items().isEmpty());
    QCOMPARE(view.sceneRect(), QRectF(0, 0, 30, 30));

    view.setEclipse(code);
    QGraphicsEllipseItem *lamp = onlyLamp(view);
    QVERIFY(lamp);
    QCOMPARE(lamp->rect(), QRectF(0, 0, 24, 24));
    QCOMPARE(lamp->pen().style(), Qt::NoPen);
    const auto *gradient = static_cast<const QRadialGradient *>(lamp->brush().gradient());
    QVERIFY(gradient && gradient->type() == QGradient::RadialGradient);
    QCOMPARE(gradient->center(), QPointF(12, 12));
    QCOMPARE(gradient->radius(), 12.0);
    QCOMPARE(gradient->stops().first(), QGradientStop(0.0, centre));
    QCOMPARE(gradient->stops().last(), QGradientStop(1.0, edge));
}

// A resize redraws the lamp with an outline; the next colour change drops it again.
void tst_PortWidgets::lampResizeAndRecolour()
{
    QColorDrawView view;
    view.setEclipse(2);
    view.resizeRect(14);
    QCOMPARE(view.sceneRect(), QRectF(0, 0, 14, 14));
    QGraphicsEllipseItem *lamp = onlyLamp(view);
    QVERIFY(lamp);
    QCOMPARE(lamp->rect(), QRectF(0, 0, 14, 14));
    QCOMPARE(lamp->pen().style(), Qt::SolidLine);
    QCOMPARE(static_cast<const QRadialGradient *>(lamp->brush().gradient())->radius(), 7.0);
    QCOMPARE(lamp->brush().gradient()->stops().last().second, QColor(250, 190, 10));

    view.setEclipse(3);
    lamp = onlyLamp(view);
    QVERIFY(lamp);
    QCOMPARE(lamp->rect(), QRectF(0, 0, 14, 14));
    QCOMPARE(lamp->pen().style(), Qt::NoPen);
}

void tst_PortWidgets::lcdCountsOnlyWhileDownloading()
{
    QDownloadTimeLCD lcd;
    lcd.showText(QDownloadTimeLCD::kZeroTime);
    // Room for the longest text it counts to, "MMM:SS", and the same format before any count.
    QCOMPARE(lcd.digitCount(), 6);
    QCOMPARE(QDownloadTimeLCD::kZeroTime, QStringLiteral("000:00"));
    QCOMPARE(QDownloadTimeLCD::timeText(1000 * 60), QStringLiteral("999:59"));

    lcd.updateType(1);
    lcd.updLcdTimer();
    QCOMPARE(lcd.shownText(), QStringLiteral("000:00"));

    lcd.updateType(2);
    lcd.startTimer();
    QVERIFY(lcd.isCounting());
    for (int i = 0; i < 3725; ++i)
        lcd.updLcdTimer();
    QCOMPARE(lcd.shownText(), QStringLiteral("062:05"));

    lcd.updateType(3);
    lcd.updLcdTimer();
    QCOMPARE(lcd.shownText(), QStringLiteral("062:05"));
    QVERIFY(lcd.isCounting());

    lcd.stopTimer();
    QVERIFY(!lcd.isCounting());
    QCOMPARE(lcd.shownText(), QStringLiteral("062:05"));

    // A new download counts from zero again, and shows zero from its start, not the
    // previous device's time until the first tick.
    lcd.updateType(2);
    lcd.startTimer();
    QCOMPARE(lcd.shownText(), QStringLiteral("000:00"));
    lcd.updLcdTimer();
    QCOMPARE(lcd.shownText(), QStringLiteral("000:01"));
}

void tst_PortWidgets::delegateChoosers()
{
    QColorDelegate delegate;
    delegate.setAvailablePorts({3, 1, 12});
    QStandardItemModel model(1, 4);
    QWidget parent;
    const QStyleOptionViewItem option;

    std::unique_ptr<QWidget> portEditor(delegate.createEditor(&parent, option, model.index(0, 1)));
    auto *ports = qobject_cast<QComboBox *>(portEditor.get());
    QVERIFY(ports);
    QCOMPARE(ports->count(), 3);
    QCOMPARE(ports->itemText(0), QStringLiteral("COM3"));
    QCOMPARE(ports->itemText(2), QStringLiteral("COM12"));
    QCOMPARE(ports->itemData(1).toInt(), 1);

    std::unique_ptr<QWidget> baudEditor(delegate.createEditor(&parent, option, model.index(0, 2)));
    auto *bauds = qobject_cast<QComboBox *>(baudEditor.get());
    QVERIFY(bauds);
    QCOMPARE(bauds->count(), 1);
    QCOMPARE(bauds->itemText(0), QStringLiteral("921600"));
    QCOMPARE(bauds->itemData(0).toInt(), 3);

    QVERIFY(!delegate.createEditor(&parent, option, model.index(0, 0)));
    QVERIFY(!delegate.createEditor(&parent, option, model.index(0, 3)));
}

void tst_PortWidgets::delegateLoadsAndStores()
{
    QColorDelegate delegate;
    delegate.setAvailablePorts({1, 2, 3});
    QStandardItemModel model(1, 3);
    model.setData(model.index(0, 1), QStringLiteral("COM2"));
    QWidget parent;
    QStyleOptionViewItem option;
    option.rect = QRect(10, 20, 90, 18);

    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, option, model.index(0, 1)));
    auto *combo = qobject_cast<QComboBox *>(editor.get());
    delegate.setEditorData(combo, model.index(0, 1));
    QCOMPARE(combo->currentText(), QStringLiteral("COM2"));

    // Exact, case-sensitive match: an unknown text selects nothing.
    model.setData(model.index(0, 1), QStringLiteral("com2"));
    delegate.setEditorData(combo, model.index(0, 1));
    QCOMPARE(combo->currentIndex(), -1);

    combo->setCurrentIndex(2);
    delegate.setModelData(combo, &model, model.index(0, 1));
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("COM3"));

    delegate.updateEditorGeometry(combo, option, model.index(0, 1));
    QCOMPARE(combo->geometry(), option.rect);
}

void tst_PortWidgets::messageBoxShowsExactTitleAndText()
{
    QWidget window;
    window.show();
    MessageBoxReporter reporter(&window);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons().size();
        QCOMPARE(box->parentWidget(), &window);
        box->accept();
    });
    reporter.report(MessageKind::Critical, QStringLiteral("Error"),
                    QStringLiteral("Load Lod file failed!"));
    QCOMPARE(title, QStringLiteral("Error"));
    QCOMPARE(text, QStringLiteral("Load Lod file failed!"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, 1);
}

void tst_PortWidgets::resultColoursReadable_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("failed") << -1;
    QTest::newRow("stopped") << 0;
    QTest::newRow("finished") << 3;
}

// A row's last result is read from a metre away: its text stands out from its tint by at
// least the contrast ratio asked of normal text (4.5 : 1), and the three results differ.
void tst_PortWidgets::resultColoursReadable()
{
    QFETCH(int, code);
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const qreal text = luminance(StatusColors::resultText(code));
    const qreal base = luminance(StatusColors::resultBase(code));
    const qreal ratio = (std::max(text, base) + 0.05) / (std::min(text, base) + 0.05);
    QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    for (int other : {-1, 0, 3}) {
        if (other != code)
            QVERIFY(StatusColors::resultBase(other) != StatusColors::resultBase(code));
    }
}

QTEST_MAIN(tst_PortWidgets)
#include "tst_PortWidgets.moc"
