// The coloured veil over a port row's progress bar.
#include "ui/QColorProgressBar.h"

#include "ui/StatusColors.h"

#include <QPainter>

QColorProgressBar::QColorProgressBar(QWidget *parent)
    : QProgressBar(parent)
{
}

void QColorProgressBar::setColors(int nType)
{
    m_colorCode = nType;
    // The stage must show even while the worker floods the queue, so no deferred update.
    repaint();
}

void QColorProgressBar::setProgressValue(int value)
{
    if (value >= 0) {
        setTextVisible(true);
        setValue(value);
    } else {
        setTextVisible(false);
        setValue(0);
    }
}

void QColorProgressBar::paintEvent(QPaintEvent *event)
{
    QProgressBar::paintEvent(event);
    const StatusColors::Veil veil = StatusColors::progressVeil(m_colorCode);
    QPainter painter(this);
    painter.setOpacity(veil.opacity);
    painter.fillRect(rect(), QBrush(veil.color, Qt::SolidPattern));
}
