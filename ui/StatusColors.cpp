// The colour table of the status codes.
#include "ui/StatusColors.h"

namespace StatusColors {

namespace {

struct Row {
    int code;
    QColor veil;
    qreal veilOpacity;
    QColor text;
    QColor edge;
    QColor centre;
    // A closed row's result is a stopped attempt; idle and downloading are never results.
    QColor resultText;
    QColor resultBase;
};

// Codes outside -1 ... 3 are never sent; they are drawn like idle.
constexpr int kFallbackRow = 2;

const QColor kStoppedText(110, 70, 0);
const QColor kStoppedBase(255, 235, 185);

const Row kRows[] = {
    {-1, QColor(255, 0, 0), 0.3, QColor(255, 0, 0), QColor(255, 0, 0), QColor(150, 0, 0),
     QColor(160, 0, 0), QColor(255, 215, 215)},
    {0, QColor(255, 255, 255), 1.0, QColor(180, 180, 180), QColor(170, 170, 170), QColor(230, 230, 230),
     kStoppedText, kStoppedBase},
    {1, QColor(145, 187, 215), 1.0, QColor(0, 0, 255), QColor(145, 187, 215), QColor(95, 135, 150),
     kStoppedText, kStoppedBase},
    {2, QColor(250, 190, 10), 0.3, QColor(0, 0, 255), QColor(250, 190, 10), QColor(205, 145, 0),
     kStoppedText, kStoppedBase},
    {3, QColor(0, 255, 0), 0.3, QColor(0, 255, 0), QColor(0, 255, 0), QColor(0, 150, 0),
     QColor(0, 100, 0), QColor(205, 255, 205)},
};

const Row &row(int code)
{
    for (const Row &r : kRows) {
        if (r.code == code)
            return r;
    }
    return kRows[kFallbackRow];
}

} // namespace

Veil progressVeil(int code)
{
    return {row(code).veil, row(code).veilOpacity};
}

QColor statusText(int code)
{
    return row(code).text;
}

QColor lampEdge(int code)
{
    return row(code).edge;
}

QColor lampCentre(int code)
{
    return row(code).centre;
}

QColor resultText(int code)
{
    return row(code).resultText;
}

QColor resultBase(int code)
{
    return row(code).resultBase;
}

} // namespace StatusColors
