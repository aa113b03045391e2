#include "link/EventPump.h"

#include <QCoreApplication>

void pumpEvents(int times)
{
    if (!QCoreApplication::instance())
        return;
    for (int i = 0; i < times; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
