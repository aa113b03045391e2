// The window's Reporter: every message becomes a modal message box with exactly the given
// title and text and one OK button, parented to the current window. GUI thread only.
#pragma once

#include "config/Reporter.h"

#include <QPointer>
#include <QWidget>

class MessageBoxReporter : public Reporter {
public:
    // `fallbackParent` is used when no window of the application is active.
    explicit MessageBoxReporter(QWidget *fallbackParent = nullptr);

    void setFallbackParent(QWidget *parent) { m_fallbackParent = parent; }
    void report(MessageKind kind, const QString &title, const QString &text) override;

private:
    QPointer<QWidget> m_fallbackParent;
};
