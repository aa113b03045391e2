// Both list files share one shape: a root element holding TYPE elements whose children
// name the fields of one entry.
#include "config/DeviceLists.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>

#include <utility>

namespace {

template <typename Entry>
using FieldTable = std::initializer_list<std::pair<const char *, QString Entry::*>>;

const FieldTable<FlashDescriptor> kFlashFields{
    {"NAME", &FlashDescriptor::NAME},
    {"FACTADDR", &FlashDescriptor::FACTADDR},
    {"FACTSIZE", &FlashDescriptor::FACTSIZE},
    {"CALIBADDR", &FlashDescriptor::CALIBADDR},
    {"CALIBSIZE", &FlashDescriptor::CALIBSIZE},
    {"ERASEFACT", &FlashDescriptor::ERASEFACT},
    {"ERASECALIB", &FlashDescriptor::ERASECALIB},
    {"ERASEUSR", &FlashDescriptor::ERASEUSR},
    {"ERASEALL", &FlashDescriptor::ERASEALL},
    {"HSTRAMRUN", &FlashDescriptor::HSTRAMRUN},
    {"USBRAMRUN", &FlashDescriptor::USBRAMRUN},
};

const FieldTable<LcdEntry> kLcdFields{
    {"ID", &LcdEntry::ID},
    {"VALUE", &LcdEntry::VALUE},
};

// Translation context of the lists' messages.
struct DeviceLists {
    Q_DECLARE_TR_FUNCTIONS(DeviceLists)
};

template <typename Entry>
Entry readEntry(const QDomElement &type, const FieldTable<Entry> &fields)
{
    Entry entry;
    for (QDomElement e = type.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        for (const auto &[tag, field] : fields) {
            if (e.tagName() == QLatin1String(tag))
                entry.*field = e.text();
        }
    }
    return entry;
}

template <typename Entry>
bool readList(QList<Entry> &list, Reporter &reporter, const QString &appDir,
              const QString &fileName, const QString &missingText, const QString &rootTag,
              const FieldTable<Entry> &fields)
{
    QDir().mkpath(appDir + QStringLiteral("/cfg"));
    QFile file(appDir + QStringLiteral("/cfg/") + fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        reporter.report(MessageKind::Critical, DeviceLists::tr("Warning"), missingText);
        return false;
    }
    QDomDocument doc;
    if (!doc.setContent(&file, false) || doc.documentElement().tagName() != rootTag) {
        reporter.report(MessageKind::Critical, DeviceLists::tr("Error"),
                        DeviceLists::tr("Error configure file!"));
        return false;
    }
    for (QDomElement type = doc.documentElement().firstChildElement(QStringLiteral("TYPE"));
         !type.isNull(); type = type.nextSiblingElement(QStringLiteral("TYPE")))
        list.append(readEntry(type, fields));
    return true;
}

} // namespace

bool readFlashList(FlashList &list, Reporter &reporter, const QString &appDir)
{
    return readList(list, reporter, appDir, QStringLiteral("flashlist.cfg"),
                    DeviceLists::tr("flashlist.cfg did not exist!"), QStringLiteral("FLASH_LIST"),
                    kFlashFields);
}

bool readLcdList(LcdList &list, Reporter &reporter, const QString &appDir)
{
    return readList(list, reporter, appDir, QStringLiteral("lcdlist.cfg"),
                    DeviceLists::tr("lcdlist.cfg did not exist!"), QStringLiteral("LCD_LIST"),
                    kLcdFields);
}

const FlashDescriptor *findFlashDescriptor(const FlashList &list, const QString &name)
{
    for (const FlashDescriptor &descriptor : list) {
        if (descriptor.NAME == name)
            return &descriptor;
    }
    return nullptr;
}
