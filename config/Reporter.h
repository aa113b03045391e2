// How the core layers tell the operator something. Loaders and settings code never open
// dialogs themselves: they hand (kind, title, text) to a Reporter, which the window shows
// as a message box with exactly that title and text, the command line prints, and tests
// record.
#pragma once

#include <QList>
#include <QString>

enum class MessageKind { Critical, Warning, Information };

struct ReportedMessage {
    MessageKind kind;
    QString title;
    QString text;
};

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void report(MessageKind kind, const QString &title, const QString &text) = 0;
};

// Keeps every message; used by tests and by the command-line checks.
class RecordingReporter : public Reporter {
public:
    void report(MessageKind kind, const QString &title, const QString &text) override
    {
        messages.append({kind, title, text});
    }
    QList<ReportedMessage> messages;
};

// Prints each message as one line "TITLE: TEXT" on standard error.
class StderrReporter : public Reporter {
public:
    void report(MessageKind kind, const QString &title, const QString &text) override;
};
