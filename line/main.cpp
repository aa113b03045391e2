// tarsel-line: the line view. Serves the line's stations, yield and traces to any browser on
// the line's network, from the shared ledger or from stations' production-log folders.
#include "config/SerialLedger.h"
#include "line/LedgerSource.h"
#include "line/LineServer.h"
#include "line/LogSource.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

class CommandLine {
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
};

const QString kDefaultListen = QStringLiteral("127.0.0.1:8080");
constexpr int kExitUsage = 2;
constexpr int kExitCannotListen = 3;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarsel-line"));
    QCommandLineParser parser;
    parser.setApplicationDescription(CommandLine::tr("The line view: every station and row now, yield and "
                                                     "failure causes, and any serial number traced, in a web browser."));
    parser.addHelpOption();
    const QCommandLineOption ledgerOption(
        QStringLiteral("ledger"),
        CommandLine::tr("Read the shared ledger at URI (a role that may only read is enough)."), QStringLiteral("URI"));
    const QCommandLineOption logsOption(
        QStringLiteral("logs"),
        CommandLine::tr("Read the production logs of the stations whose folders follow (application "
                        "folders or their log folders)."));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"), CommandLine::tr("Listen on ADDRESS:PORT (default %1; port 0 takes a free one).").arg(kDefaultListen),
        QStringLiteral("ADDRESS:PORT"), kDefaultListen);
    parser.addOptions({ledgerOption, logsOption, listenOption});
    parser.addPositionalArgument(QStringLiteral("DIR"), CommandLine::tr("With --logs: a station's folder."), QStringLiteral("[DIR...]"));
    parser.process(app);

    QTextStream err(stderr);
    const auto usage = [&](const QString &reason) {
        err << reason << '\n';
        return kExitUsage;
    };
    const bool fromLedger = parser.isSet(ledgerOption);
    const bool fromLogs = parser.isSet(logsOption);
    if (fromLedger == fromLogs)
        return usage(CommandLine::tr("Give either --ledger URI or --logs DIR..."));
    if (fromLogs && parser.positionalArguments().isEmpty())
        return usage(CommandLine::tr("--logs needs at least one station folder."));
    for (const QString &folder : parser.positionalArguments()) {
        if (fromLogs && !QDir(folder).exists())
            return usage(CommandLine::tr("The folder %1 does not exist.").arg(folder));
    }

    const QString listen = parser.value(listenOption);
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = listen.mid(colon + 1).toUInt(&portOk);
    QHostAddress address;
    if (colon <= 0 || !portOk || port > 0xffff || !address.setAddress(listen.left(colon).remove(QLatin1Char('[')).remove(QLatin1Char(']'))))
        return usage(CommandLine::tr("--listen takes ADDRESS:PORT, for example %1.").arg(kDefaultListen));

    std::unique_ptr<LineSource> source;
    if (fromLedger) {
        QString refusal;
        source = std::make_unique<LedgerSource>(parser.value(ledgerOption), &refusal);
        if (!refusal.isEmpty())
            return usage(refusal);
    } else {
        source = std::make_unique<LogSource>(parser.positionalArguments());
    }
    LineServer server(*source, QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tr")));
    const quint16 listening = server.listen(address, quint16(port));
    if (!listening) {
        err << CommandLine::tr("Cannot listen on %1.").arg(listen) << '\n';
        return kExitCannotListen;
    }
    // Tests and scripts read the address from this line.
    QTextStream(stdout) << "Listening on http://" << (address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + address.toString() + QLatin1Char(']') : address.toString())
                        << ':' << listening << "/" << Qt::endl;
    return app.exec();
}
