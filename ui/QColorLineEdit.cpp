// The coloured status text of a port row.
#include "ui/QColorLineEdit.h"

#include "ui/StatusColors.h"

#include <QFontMetrics>

namespace {
constexpr int kStatusPointSize = 14;
// A long failure text on a narrow screen steps down to this size at most.
constexpr int kSmallestPointSize = 8;
} // namespace

QColorLineEdit::QColorLineEdit(QWidget *parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
}

void QColorLineEdit::setColors(int nType)
{
    m_colorCode = nType;
    QFont font(QStringLiteral("Times"), kStatusPointSize, QFont::Bold, false);
    m_format = QTextCharFormat();
    m_format.setForeground(StatusColors::statusText(nType));
    m_format.setFont(font);
    setCurrentCharFormat(m_format);
}

void QColorLineEdit::setLineText(const QString &s)
{
    m_text = s;
    showLine();
}

void QColorLineEdit::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // Showing the text can itself resize the viewport (a scroll bar comes or goes).
    if (!m_showingLine && !m_text.isEmpty() && fittingPointSize() != m_shownPointSize)
        showLine();
}

int QColorLineEdit::fittingPointSize() const
{
    // The text stays on its one line: when it is wider than the cell, a smaller size.
    QFont font = m_format.font();
    const qreal room = viewport()->width() - 2 * document()->documentMargin() - 1;
    while (font.pointSize() > kSmallestPointSize && QFontMetricsF(font).horizontalAdvance(m_text) > room)
        font.setPointSize(font.pointSize() - 1);
    return font.pointSize();
}

void QColorLineEdit::showLine()
{
    m_showingLine = true;
    QTextCharFormat format = m_format;
    m_shownPointSize = fittingPointSize();
    if (format.hasProperty(QTextFormat::FontPointSize))
        format.setFontPointSize(m_shownPointSize);
    // Clearing the document drops the cursor's format; the last colour must still apply.
    clear();
    setCurrentCharFormat(format);
    append(m_text);
    m_showingLine = false;
}
