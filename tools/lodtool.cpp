// lodtool: inspects a firmware image before a job. `lodtool info` reads the header as the
// window does, with the flash list of the application directory, loads the file, and
// prints the flash layout, the checksum state, the block and word counts and the erase
// images generated from the header. Inspection writes nothing into the application
// directory: the next job there must load the erase images of its own firmware, so the
// generated ones go to a fresh temporary folder or to --erase-dir.
#include "config/DeviceLists.h"
#include "config/DownloadSettings.h"
#include "config/Reporter.h"
#include "image/FlashLayout.h"
#include "image/JobPreparation.h"
#include "image/LodImage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <array>

namespace {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitChecksumFailed = 1;
constexpr int kExitUnreadable = 2; // also: incomplete header, usage error

QString hex(uint32_t value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// Moves the generated erase images into `eraseDir` (created when missing) and points the
// settings at them there.
bool placeEraseImages(DownloadSettings &settings, const QString &eraseDir)
{
    if (!QDir().mkpath(eraseDir))
        return false;
    for (QString *image : {&settings.eraseAllPath, &settings.eraseCalibPath,
                           &settings.eraseFactPath, &settings.eraseUserPath}) {
        const QString target = QDir(eraseDir).absoluteFilePath(QFileInfo(*image).fileName());
        QFile::remove(target);
        if (!QFile::copy(*image, target))
            return false;
        *image = target;
    }
    return true;
}

// `eraseDir` empty: a fresh temporary folder, left in place for the caller.
int info(const QString &appDir, const QString &eraseDir, bool json, const QString &path)
{
    if (const QString refusal = lodFileRefusal(path); !refusal.isEmpty()) {
        QTextStream(stderr) << "lodtool: " << refusal << '\n';
        return kExitUnreadable;
    }
    StderrReporter reporter;
    FlashList flashList;
    readFlashList(flashList, reporter, appDir);

    // The header reading writes its erase images below the folder it is given.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        QTextStream(stderr) << "lodtool: cannot create a temporary folder\n";
        return kExitUnreadable;
    }
    DownloadSettings settings;
    LodHeaderDetails details;
    const bool headerOk =
        readLodHeader(settings, flashList, reporter, scratch.path(), path, &details);
    if (headerOk) {
        QString destination = eraseDir;
        if (destination.isEmpty()) {
            QTemporaryDir kept(QDir::temp().filePath(QStringLiteral("lodtool-erase-XXXXXX")));
            kept.setAutoRemove(false);
            destination = kept.path();
        }
        if (destination.isEmpty() || !placeEraseImages(settings, destination)) {
            QTextStream(stderr) << "lodtool: cannot write the erase images to "
                                << (destination.isEmpty() ? QDir::tempPath() : destination) << '\n';
            return kExitUnreadable;
        }
    }
    LodImage image;
    if (image.load(path) != LodImage::LoadOk) {
        QTextStream(stderr) << "lodtool: cannot read " << path << '\n';
        return kExitUnreadable;
    }

    QTextStream out(stdout);
    if (json) {
        QJsonObject object{
            {QStringLiteral("flash_type"), headerOk ? settings.FLASH_TYPE : QString()},
            {QStringLiteral("flash_base"), qint64(settings.flashBase)},
            {QStringLiteral("calib_base"), qint64(settings.calibBase)},
            {QStringLiteral("calib_size"), qint64(settings.calibSize)},
            {QStringLiteral("fact_base"), qint64(settings.factBase)},
            {QStringLiteral("fact_size"), qint64(settings.factSize)},
            {QStringLiteral("checksum_ok"), settings.checksumOk},
            {QStringLiteral("header_ok"), headerOk},
            {QStringLiteral("blocks"), image.blockCount()},
            {QStringLiteral("words"), image.wordTotal()},
        };
        if (headerOk) {
            QJsonObject eraseImages;
            for (const QString &image : {settings.eraseAllPath, settings.eraseCalibPath,
                                         settings.eraseFactPath, settings.eraseUserPath})
                eraseImages.insert(QFileInfo(image).fileName(), image);
            object.insert(QStringLiteral("erase_images"), eraseImages);
        }
        out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
    } else {
        out << "file:         " << path << '\n'
            << "header:       " << (headerOk ? "complete" : "incomplete") << '\n'
            << "flash type:   " << (headerOk ? settings.FLASH_TYPE : QStringLiteral("-")) << '\n'
            << "flash base:   " << hex(settings.flashBase) << '\n'
            << "calibration:  " << hex(settings.calibBase) << " size " << hex(settings.calibSize) << '\n'
            << "factory:      " << hex(settings.factBase) << " size " << hex(settings.factSize) << '\n'
            << "user data:    " << hex(details.userDataBase) << " size " << hex(details.userDataSize) << '\n'
            << "checksum:     " << (settings.checksumOk ? "ok" : "FAILED") << '\n'
            << "blocks:       " << image.blockCount() << '\n'
            << "words:        " << image.wordTotal() << '\n';
        if (headerOk)
            out << "erase images: " << settings.eraseAllPath << '\n'
                << "              " << settings.eraseCalibPath << '\n'
                << "              " << settings.eraseFactPath << '\n'
                << "              " << settings.eraseUserPath << '\n';
    }
    if (!headerOk)
        return kExitUnreadable;
    return settings.checksumOk ? kExitOk : kExitChecksumFailed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Inspects a LOD firmware image."));
    parser.addHelpOption();
    const QCommandLineOption appDirOption(QStringLiteral("app-dir"),
                                          QStringLiteral("Application directory (flash list)."),
                                          QStringLiteral("DIR"), QCoreApplication::applicationDirPath());
    const QCommandLineOption eraseDirOption(
        QStringLiteral("erase-dir"),
        QStringLiteral("Folder for the erase images generated from the header (default: a new "
                       "temporary folder)."),
        QStringLiteral("DIR"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    parser.addOption(appDirOption);
    parser.addOption(eraseDirOption);
    parser.addOption(jsonOption);
    parser.addPositionalArgument(QStringLiteral("info"), QStringLiteral("The command."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The .lod file."));
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2 || arguments[0] != QLatin1String("info")) {
        QTextStream(stderr) << "usage: lodtool info [--app-dir DIR] [--erase-dir DIR] [--json] FILE\n";
        return kExitUnreadable;
    }
    return info(parser.value(appDirOption), parser.value(eraseDirOption), parser.isSet(jsonOption),
                arguments[1]);
}
