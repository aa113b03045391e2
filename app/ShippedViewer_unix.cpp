// No viewer is shipped beside the tool on POSIX systems: the window shows the manual.
#include "app/ShippedViewer.h"

QProcess *startShippedViewer(const QString &, QObject *)
{
    return nullptr;
}
