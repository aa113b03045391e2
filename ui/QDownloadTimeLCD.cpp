// Counting and showing a port row's download time.
#include "ui/QDownloadTimeLCD.h"

#include <algorithm>

namespace {
constexpr int kTickMs = 1000;
constexpr int kDownloadingType = 2;
// "MMM:SS": the colon takes a position of its own, so five would cut off a digit.
constexpr int kDigitPositions = 6;
constexpr int kSecondsPerMinute = 60;
constexpr int kMostMinutes = 999;
} // namespace

QDownloadTimeLCD::QDownloadTimeLCD(QWidget *parent)
    : QLCDNumber(parent)
{
    setDigitCount(kDigitPositions);
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &QDownloadTimeLCD::updLcdTimer);
}

void QDownloadTimeLCD::showText(const QString &text)
{
    m_shownText = text;
    display(text);
}

void QDownloadTimeLCD::updateType(int nType)
{
    m_type = nType;
}

void QDownloadTimeLCD::startTimer()
{
    m_seconds = 0;
    // A new device starts from zero; the previous device's time must not stay up until
    // the first tick.
    showText(kZeroTime);
    m_timer.start();
}

void QDownloadTimeLCD::stopTimer()
{
    m_timer.stop();
    m_seconds = 0;
}

void QDownloadTimeLCD::updLcdTimer()
{
    if (m_type != kDownloadingType)
        return;
    ++m_seconds;
    showText(timeText(m_seconds));
}

QString QDownloadTimeLCD::timeText(int seconds)
{
    const int shown = std::min(seconds, kMostMinutes * kSecondsPerMinute + kSecondsPerMinute - 1);
    return QStringLiteral("%1:%2")
        .arg(shown / kSecondsPerMinute, 3, 10, QLatin1Char('0'))
        .arg(shown % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
}
