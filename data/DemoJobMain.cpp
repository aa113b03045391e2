// tarsel-demo-job: writes the generated part of the sample installation and demo job files.
//   tarsel-demo-job installation DIR
//   tarsel-demo-job firmware --flash TYPE [--family F] [--size BYTES] [--seed S] --out FILE.lod
//   tarsel-demo-job calib [--family F] [--seed S] --out FILE.cfp
#include "data/DemoFiles.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

int fail(const QString &text)
{
    std::fprintf(stderr, "tarsel-demo-job: %s\n", qPrintable(text));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sample installation images and demo job files."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("installation DIR | firmware | calib"));
    const QCommandLineOption flash(QStringLiteral("flash"), QStringLiteral("Flash type name."), QStringLiteral("TYPE"), QStringLiteral("flsh_spi32m"));
    const QCommandLineOption family(QStringLiteral("family"), QStringLiteral("Chip family (decides the flash base)."), QStringLiteral("F"), QStringLiteral("Q41"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Firmware size in bytes."), QStringLiteral("BYTES"), QStringLiteral("262144"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the content."), QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Output file."), QStringLiteral("FILE"));
    parser.addOptions({flash, family, size, seed, out});
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    QString error;
    const QString command = args.value(0);
    if (command == QLatin1String("installation")) {
        if (args.size() != 2)
            return fail(QStringLiteral("installation needs a directory"));
        return writeInstallationImages(args[1], &error) ? 0 : fail(error);
    }

    const SimChipFamily *f = findSimChipFamily(parser.value(family));
    if (!f)
        return fail(QStringLiteral("unknown family %1").arg(parser.value(family)));
    if (!parser.isSet(out))
        return fail(QStringLiteral("--out is required"));
    const uint64_t s = parser.value(seed).toULongLong();
    if (command == QLatin1String("firmware")) {
        DemoFirmware job;
        job.flash = findSimFlashType(parser.value(flash));
        if (!job.flash)
            return fail(QStringLiteral("unknown flash type %1").arg(parser.value(flash)));
        job.family = f;
        job.sizeBytes = parser.value(size).toUInt();
        job.seed = s;
        return writeDemoFirmware(job, parser.value(out), &error) ? 0 : fail(error);
    }
    if (command == QLatin1String("calib"))
        return writeDemoCalibration(*f, s, parser.value(out), &error) ? 0 : fail(error);
    return fail(QStringLiteral("unknown command \"%1\"").arg(command));
}
