// The coloured status text of a port row.
#include "ui/QColorLineEdit.h"

#include "ui/StatusColors.h"

namespace {
constexpr int kStatusPointSize = 14;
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
    // Clearing the document drops the cursor's format; the last colour must still apply.
    clear();
    setCurrentCharFormat(m_format);
    append(s);
}
