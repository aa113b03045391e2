// Message boxes for the Reporter, parented to the active window or else the fallback.
#include "ui/MessageBoxReporter.h"

#include <QApplication>
#include <QMessageBox>

MessageBoxReporter::MessageBoxReporter(QWidget *fallbackParent)
    : m_fallbackParent(fallbackParent)
{
}

void MessageBoxReporter::report(MessageKind kind, const QString &title, const QString &text)
{
    QWidget *parent = QApplication::activeWindow();
    if (!parent)
        parent = m_fallbackParent;
    switch (kind) {
    case MessageKind::Critical:
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
        break;
    case MessageKind::Warning:
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
        break;
    case MessageKind::Information:
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
        break;
    }
}
