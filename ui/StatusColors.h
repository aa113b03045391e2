// The colours in which the port row widgets draw each colour code of the status report
// (-1 failed, 0 closed, 1 idle, 2 downloading, 3 finished). One table, so the widgets of a
// row always agree.
#pragma once

#include <QColor>

namespace StatusColors {

struct Veil {
    QColor color;
    qreal opacity;
};

// Overlay painted over the progress bar.
Veil progressVeil(int code);
// Colour of the status text.
QColor statusText(int code);
// Lamp gradient: edge (outer ring) and centre.
QColor lampEdge(int code);
QColor lampCentre(int code);

} // namespace StatusColors
