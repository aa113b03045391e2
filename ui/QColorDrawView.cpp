// Drawing of a port row's lamp.
#include "ui/QColorDrawView.h"

#include "ui/StatusColors.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QRadialGradient>

namespace {
constexpr int kInitialSceneSide = 30;
} // namespace

QColorDrawView::QColorDrawView(QWidget *parent)
    : QGraphicsView(parent)
    , m_scene(new QGraphicsScene(this))
{
    m_scene->setBackgroundBrush(QBrush(Qt::white, Qt::SolidPattern));
    m_scene->setSceneRect(0, 0, kInitialSceneSide, kInitialSceneSide);
    setScene(m_scene);
}

void QColorDrawView::setEclipse(int nType)
{
    m_colorCode = nType;
    m_edgeColor = StatusColors::lampEdge(nType);
    m_centreColor = StatusColors::lampCentre(nType);
    replaceLamp(Qt::NoPen);
}

void QColorDrawView::resizeRect(int d)
{
    m_diameter = d;
    m_scene->setSceneRect(0, 0, d, d);
    replaceLamp(QPen(Qt::SolidLine));
}

void QColorDrawView::replaceLamp(const QPen &outline)
{
    const QList<QGraphicsItem *> items = m_scene->items();
    if (!items.isEmpty()) {
        QGraphicsItem *lamp = items.first();
        m_scene->removeItem(lamp);
        delete lamp;
    }
    const int r = m_diameter / 2;
    QRadialGradient gradient(r, r, r);
    gradient.setColorAt(0, m_centreColor);
    gradient.setColorAt(1, m_edgeColor);
    m_scene->addEllipse(0, 0, m_diameter, m_diameter, outline, QBrush(gradient));
}
