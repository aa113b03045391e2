// Progress bar of a port row: the normal bar with a coloured veil on top that shows the
// row's stage (white or light blue hide the bar, amber, green and red tint it).
#pragma once

#include <QProgressBar>

class QColorProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit QColorProgressBar(QWidget *parent = nullptr);

    int colorCode() const { return m_colorCode; }

public slots:
    void setColors(int nType);
    void setProgressValue(int value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_colorCode = 0;
};
