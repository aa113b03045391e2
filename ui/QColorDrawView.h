// Lamp of a port row: a round radial-gradient light whose colours follow the row's colour
// code, drawn in the view's own scene.
#pragma once

#include <QColor>
#include <QGraphicsView>

class QGraphicsScene;

class QColorDrawView : public QGraphicsView {
    Q_OBJECT
public:
    explicit QColorDrawView(QWidget *parent = nullptr);

    int diameter() const { return m_diameter; }
    int colorCode() const { return m_colorCode; }

public slots:
    void setEclipse(int nType);
    void resizeRect(int d);

private:
    void replaceLamp(const QPen &outline);

    int m_diameter = 24;
    int m_colorCode = 0;
    QColor m_edgeColor{170, 170, 170};
    QColor m_centreColor{230, 230, 230};
    QGraphicsScene *m_scene;
};
