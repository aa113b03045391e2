// The question a window closing while boards are programmed asks, answered as an operator
// would, for tests that close such a window.
#pragma once

#include "app/MainWindow.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

// Waits for the question and presses "Stop and quit"; false when no question came.
inline bool stopAndQuit(MainWindow &window)
{
    QMessageBox *question = nullptr;
    const bool asked = QTest::qWaitFor([&] {
        question = window.findChild<QMessageBox *>(QStringLiteral("quitQuestion"));
        return question && question->isVisible();
    });
    if (!asked)
        return false;
    for (QAbstractButton *button : question->buttons()) {
        if (button->text() == QLatin1String("Stop and quit"))
            button->click();
    }
    return window.isClosing();
}
