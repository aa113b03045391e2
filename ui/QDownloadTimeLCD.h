// Elapsed-time display of a port row: counts seconds as "MMM:SS" while the row downloads
// and freezes on any other stage. Every row, counted or not, shows that one format.
#pragma once

#include <QLCDNumber>
#include <QTimer>

class QDownloadTimeLCD : public QLCDNumber {
    Q_OBJECT
public:
    // What a row shows before anything was counted.
    static inline const QString kZeroTime = QStringLiteral("000:00");

    // "MMM:SS"; a time past the widest the display holds shows as that widest.
    static QString timeText(int seconds);

    explicit QDownloadTimeLCD(QWidget *parent = nullptr);

    // The last text handed to the display.
    QString shownText() const { return m_shownText; }
    bool isCounting() const { return m_timer.isActive(); }

    // Shows a text and remembers it (the display itself keeps only segments).
    void showText(const QString &text);

public slots:
    void updateType(int nType);
    void startTimer();
    void stopTimer();
    void updLcdTimer();

private:
    QTimer m_timer;
    int m_type = 0;
    int m_seconds = 0;
    QString m_shownText;
};
