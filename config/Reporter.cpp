// The command line's Reporter.
#include "config/Reporter.h"

#include <cstdio>

void StderrReporter::report(MessageKind, const QString &title, const QString &text)
{
    const QByteArray line = (title + QStringLiteral(": ") + text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
