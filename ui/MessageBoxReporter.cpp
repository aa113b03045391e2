// Message boxes for the Reporter, parented to the active window or else the fallback.
#include "ui/MessageBoxReporter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

MessageBoxReporter::MessageBoxReporter(QWidget *fallbackParent)
    : m_fallbackParent(fallbackParent)
{
}

void MessageBoxReporter::report(MessageKind kind, const QString &title, const QString &text)
{
    // Work the window runs aside reports too; only the GUI thread may show a box.
    if (QThread::currentThread() != qApp->thread()) {
        QMetaObject::invokeMethod(
            qApp, [this, kind, title, text] { report(kind, title, text); }, Qt::QueuedConnection);
        return;
    }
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
