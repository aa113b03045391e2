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
// The "Last result" cell of a row: dark text on a light tint of the code's colour, to be
// read from a metre away (finished, failed, or closed for a stopped attempt).
QColor resultText(int code);
QColor resultBase(int code);

} // namespace StatusColors
