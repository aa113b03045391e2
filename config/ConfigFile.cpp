// The settings file format is described once, as a tree of element names bound to fields
// of the record; reading, saving and the default document all walk that one tree.
#include "config/ConfigFile.h"

#include "config/DurableFile.h"
#include "config/PasswordHash.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>

#include <memory>
#include <variant>
#include <vector>

namespace {

const QString kRootTag = QStringLiteral("DOWNLOAD_TOOL");
const QString kLedgerTag = QStringLiteral("SNLEDGER");
const QString kSetupLockTag = QStringLiteral("SETUPLOCK");
const QString kDefaultBaud = QStringLiteral("921600");
constexpr int kIndent = 4;

using Field = std::variant<std::monostate, bool DownloadSettings::*, int DownloadSettings::*,
                           QString DownloadSettings::*>;

enum class NodeKind {
    Leaf,    // the element's own text is the value
    Wrapped, // the value sits in the element's first child, whatever its tag
    Group,   // children matched by tag
    Ports,   // PORT_LIST
};

struct Node {
    NodeKind kind;
    QString tag;
    Field field;
    QString innerTag; // Wrapped: the child's tag in a new document
    std::vector<Node> children;
};

Node leaf(const char *tag, Field field)
{
    return {NodeKind::Leaf, QString::fromLatin1(tag), field, {}, {}};
}

Node wrapped(const char *tag, const char *innerTag, Field field)
{
    return {NodeKind::Wrapped, QString::fromLatin1(tag), field, QString::fromLatin1(innerTag), {}};
}

Node group(const char *tag, std::vector<Node> children)
{
    return {NodeKind::Group, QString::fromLatin1(tag), {}, {}, std::move(children)};
}

// Children of DOWNLOAD_TOOL in the order of a new file.
const std::vector<Node> &settingsFormat()
{
    using S = DownloadSettings;
    static const std::vector<Node> format{
        wrapped("USE_USB", "Text", &S::USE_USB),
        {NodeKind::Ports, QStringLiteral("PORT_LIST"), {}, {}, {}},
        group("PROBETYPE", {leaf("ISWAIT", &S::ISWAIT)}),
        group("FILEPATH",
              {leaf("DOWNLOAD_FILE", &S::DOWNLOAD_FILE), leaf("ISUPDATE", &S::ISUPDATE),
               leaf("UPDATE_FILE", &S::UPDATE_FILE), leaf("CFP_AUDIO", &S::CFP_AUDIO),
               leaf("CFP_RF", &S::CFP_RF), leaf("CFP_GPADC", &S::CFP_GPADC),
               leaf("CFP_ALL", &S::CFP_ALL), leaf("UPD_CFP_AUDIO", &S::UPD_CFP_AUDIO),
               leaf("UPD_CFP_RF", &S::UPD_CFP_RF), leaf("UPD_CFP_GPADC", &S::UPD_CFP_GPADC),
               leaf("UPD_CFP_ALL", &S::UPD_CFP_ALL), leaf("ISCFGCANCFG", &S::ISCFGCANCFG),
               leaf("ISAUDONLY", &S::ISAUDONLY), leaf("ISLCDCANCFG", &S::ISLCDCANCFG),
               leaf("SELLCD", &S::SELLCD), leaf("LCDID", &S::LCDID)}),
        group("FLASH",
              {leaf("TYPE", &S::FLASH_TYPE), leaf("ERASE_USER", &S::ERASE_USER),
               leaf("ERASE_CALIB", &S::ERASE_CALIB), leaf("ERASE_FACT", &S::ERASE_FACT),
               leaf("ERASE_ALL", &S::ERASE_ALL), leaf("ISERASECANCFG", &S::ISERASECANCFG)}),
        group("SETFLAG",
              {group("SETBIT", {leaf("ISSET", &S::ISSET), leaf("FLAG", &S::SETBIT_FLAG)}),
               group("PREBIT", {leaf("ISGET", &S::ISGET), leaf("FLAG", &S::PREBIT_FLAG)}),
               group("SETFUN", {leaf("ISFUN", &S::ISFUN), leaf("FLAG", &S::SETFUN_FLAG)}),
               leaf("ISCANCFG", &S::ISCANCFG), leaf("ISSETUID", &S::ISSETUID),
               leaf("ISRFCRC", &S::ISRFCRC), leaf("ISRFCHK", &S::ISRFCHK)}),
        group("SNSELECT",
              {group("MBSNSOURCE",
                     {leaf("USEMBSN", &S::USEMBSN),
                      leaf("SOURCE_TYPE", &S::MBSNSOURCE_SOURCE_TYPE),
                      leaf("FROM_EXCEL", &S::MBSNSOURCE_FROM_EXCEL),
                      group("CUSTOM", {leaf("INIT_NUM", &S::MBSNSOURCE_INIT_NUM),
                                       leaf("MASK_NUM", &S::MBSNSOURCE_MASK_NUM)}),
                      leaf("MAX_NUM", &S::MBSNSOURCE_MAX_NUM)}),
               group("PSNSOURCE",
                     {leaf("USEPSN", &S::USEPSN), leaf("SOURCE_TYPE", &S::PSNSOURCE_SOURCE_TYPE),
                      leaf("FROM_EXCEL", &S::PSNSOURCE_FROM_EXCEL),
                      group("CUSTOM", {leaf("INIT_NUM", &S::PSNSOURCE_INIT_NUM),
                                       leaf("MASK_NUM", &S::PSNSOURCE_MASK_NUM)}),
                      leaf("MAX_NUM", &S::PSNSOURCE_MAX_NUM)})}),
        wrapped("PASSWORD", "Text", &S::PASSWORD),
        wrapped("PSNLEN", "LEN", &S::PSNLEN),
        wrapped("BSNLEN", "LEN", &S::BSNLEN),
        group("SNLEDGER", {leaf("URI", &S::SNLEDGER_URI), leaf("STATION", &S::SNLEDGER_STATION)}),
        wrapped("SETUPLOCK", "Text", &S::SETUPLOCK),
    };
    return format;
}

const Node *findNode(const std::vector<Node> &nodes, const QString &tag)
{
    for (const Node &node : nodes) {
        if (node.tag == tag)
            return &node;
    }
    return nullptr;
}

QString flagText(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// Only the exact text "Yes" is true.
bool isYes(const QString &text)
{
    return text == QLatin1String("Yes");
}

QString fieldText(const DownloadSettings &s, const Field &field)
{
    if (auto flag = std::get_if<bool DownloadSettings::*>(&field))
        return flagText(s.**flag);
    if (auto number = std::get_if<int DownloadSettings::*>(&field))
        return QString::number(s.**number);
    if (auto text = std::get_if<QString DownloadSettings::*>(&field))
        return s.**text;
    return {};
}

void setField(DownloadSettings &s, const Field &field, const QString &text)
{
    if (auto flag = std::get_if<bool DownloadSettings::*>(&field))
        s.**flag = isYes(text);
    else if (auto number = std::get_if<int DownloadSettings::*>(&field))
        s.**number = text.toInt(); // not a number reads as 0
    else if (auto str = std::get_if<QString DownloadSettings::*>(&field))
        s.**str = text;
}

// The element holding a Wrapped value: its first child element, or itself when the value
// was written straight into it.
QDomElement valueElement(const QDomElement &element)
{
    const QDomElement inner = element.firstChildElement();
    return inner.isNull() ? element : inner;
}

// Replaces all text of `element` by `text`; an element without text gets a text node, so
// a value the operator changed is saved even where the file held an empty element.
void replaceText(QDomElement element, const QString &text)
{
    for (QDomNode child = element.firstChild(); !child.isNull();) {
        const QDomNode next = child.nextSibling();
        if (child.isText())
            element.removeChild(child);
        child = next;
    }
    element.insertBefore(element.ownerDocument().createTextNode(text), element.firstChild());
}

PortEntry defaultPortEntry(int row)
{
    PortEntry entry;
    entry.used = true;
    entry.com = QStringLiteral("COM%1").arg(row + 1);
    entry.baud = kDefaultBaud;
    return entry;
}

// Reads or writes one document against the format. Port entries are paired with PORT
// elements only, in order, and never past the 16 rows of the port table.
class FormatWalker {
public:
    enum class Mode { Read, Write };

    FormatWalker(DownloadSettings &settings, Mode mode) : m_settings(settings), m_mode(mode) {}

    void walk(const QDomElement &parent, const std::vector<Node> &nodes)
    {
        for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            const Node *node = findNode(nodes, e.tagName());
            if (!node)
                continue;
            switch (node->kind) {
            case NodeKind::Leaf:
                value(e, node->field);
                break;
            case NodeKind::Wrapped:
                value(valueElement(e), node->field);
                break;
            case NodeKind::Group:
                walk(e, node->children);
                break;
            case NodeKind::Ports:
                ports(e);
                break;
            }
        }
    }

private:
    void value(const QDomElement &element, const Field &field)
    {
        if (m_mode == Mode::Read)
            setField(m_settings, field, element.text());
        else
            replaceText(element, fieldText(m_settings, field));
    }

    void ports(QDomElement list)
    {
        for (QDomElement port = list.firstChildElement(QStringLiteral("PORT"));
             !port.isNull() && m_portRow < kPortCount;
             port = port.nextSiblingElement(QStringLiteral("PORT")), ++m_portRow) {
            PortEntry &entry = m_settings.PORT_LIST[size_t(m_portRow)];
            if (m_mode == Mode::Read) {
                // Within a PORT element, missing children leave these starting values.
                entry = PortEntry();
                entry.baud = kDefaultBaud;
            }
            for (QDomElement e = port.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
                portValue(e, entry);
            if (m_mode == Mode::Write)
                completePort(port, entry);
        }
        // The window shows and edits all 16 rows: a save stores every one of them, or an
        // edit of a row the file lacked would be gone after a restart.
        if (m_mode == Mode::Write) {
            for (; m_portRow < kPortCount; ++m_portRow) {
                QDomElement port = list.ownerDocument().createElement(QStringLiteral("PORT"));
                completePort(port, m_settings.PORT_LIST[size_t(m_portRow)]);
                list.appendChild(port);
            }
        }
    }

    // Adds the values a PORT element lacks.
    static void completePort(QDomElement port, const PortEntry &entry)
    {
        const std::pair<QString, QString> values[] = {
            {QStringLiteral("USED"), flagText(entry.used)},
            {QStringLiteral("COM"), entry.com},
            {QStringLiteral("BAUD"), entry.baud},
        };
        for (const auto &[tag, text] : values) {
            if (!port.firstChildElement(tag).isNull())
                continue;
            QDomElement element = port.ownerDocument().createElement(tag);
            element.appendChild(port.ownerDocument().createTextNode(text));
            port.appendChild(element);
        }
    }

    void portValue(const QDomElement &element, PortEntry &entry)
    {
        const QString tag = element.tagName();
        const bool read = m_mode == Mode::Read;
        if (tag == QLatin1String("USED")) {
            if (read)
                entry.used = isYes(element.text());
            else
                replaceText(element, flagText(entry.used));
        } else if (tag == QLatin1String("COM")) {
            if (read)
                entry.com = element.text();
            else
                replaceText(element, entry.com);
        } else if (tag == QLatin1String("BAUD")) {
            if (read)
                entry.baud = element.text();
            else
                replaceText(element, entry.baud);
        }
    }

    DownloadSettings &m_settings;
    Mode m_mode;
    int m_portRow = 0;
};

void appendElement(QDomDocument &doc, QDomElement &parent, const QString &tag, const QString &text)
{
    QDomElement element = doc.createElement(tag);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
}

void appendNodes(QDomDocument &doc, QDomElement &parent, const std::vector<Node> &nodes,
                 const DownloadSettings &s)
{
    for (const Node &node : nodes) {
        switch (node.kind) {
        case NodeKind::Leaf:
            appendElement(doc, parent, node.tag, fieldText(s, node.field));
            break;
        case NodeKind::Wrapped: {
            QDomElement element = doc.createElement(node.tag);
            appendElement(doc, element, node.innerTag, fieldText(s, node.field));
            parent.appendChild(element);
            break;
        }
        case NodeKind::Group: {
            QDomElement element = doc.createElement(node.tag);
            appendNodes(doc, element, node.children, s);
            parent.appendChild(element);
            break;
        }
        case NodeKind::Ports: {
            QDomElement list = doc.createElement(node.tag);
            for (const PortEntry &entry : s.PORT_LIST) {
                QDomElement port = doc.createElement(QStringLiteral("PORT"));
                appendElement(doc, port, QStringLiteral("USED"), flagText(entry.used));
                appendElement(doc, port, QStringLiteral("COM"), entry.com);
                appendElement(doc, port, QStringLiteral("BAUD"), entry.baud);
                list.appendChild(port);
            }
            parent.appendChild(list);
            break;
        }
        }
    }
}

void applyDefaults(DownloadSettings &s, const QString &appDir)
{
    s.USE_USB = false;
    for (int row = 0; row < kPortCount; ++row)
        s.PORT_LIST[size_t(row)] = defaultPortEntry(row);
    s.ISWAIT = false;
    s.DOWNLOAD_FILE = QStringLiteral("Undefined");
    s.ISUPDATE = false;
    s.UPDATE_FILE = QStringLiteral("Undefined");
    s.CFP_AUDIO = s.CFP_RF = s.CFP_GPADC = s.CFP_ALL = false;
    s.UPD_CFP_AUDIO = s.UPD_CFP_RF = s.UPD_CFP_GPADC = s.UPD_CFP_ALL = false;
    s.ISCFGCANCFG = false;
    s.ISAUDONLY = true;
    s.ISLCDCANCFG = false;
    s.SELLCD = false;
    s.LCDID = QStringLiteral("0x0000916300000000");
    s.FLASH_TYPE = QStringLiteral("flsh_spi32m");
    s.ERASE_USER = s.ERASE_CALIB = s.ERASE_FACT = s.ERASE_ALL = false;
    s.ISERASECANCFG = false;
    s.ISSET = true;
    s.SETBIT_FLAG = QStringLiteral("0x01");
    s.ISGET = false;
    s.PREBIT_FLAG = QStringLiteral("0x00");
    s.ISFUN = false;
    s.SETFUN_FLAG = QStringLiteral("0x00");
    s.ISCANCFG = s.ISSETUID = s.ISRFCRC = s.ISRFCHK = false;
    s.USEMBSN = false;
    s.MBSNSOURCE_SOURCE_TYPE = 1;
    s.MBSNSOURCE_FROM_EXCEL = appDir + QStringLiteral("/cfg/mbsn.xls");
    s.MBSNSOURCE_INIT_NUM = QStringLiteral("T10MZZZ201010001");
    s.MBSNSOURCE_MASK_NUM = QStringLiteral("T10MZZZ20101****");
    s.MBSNSOURCE_MAX_NUM = 10000;
    s.USEPSN = false;
    s.PSNSOURCE_SOURCE_TYPE = 1;
    s.PSNSOURCE_FROM_EXCEL = appDir + QStringLiteral("/cfg/psn.xls");
    s.PSNSOURCE_INIT_NUM = QString(20, QLatin1Char('0'));
    s.PSNSOURCE_MASK_NUM = QString(12, QLatin1Char('0')) + QString(8, QLatin1Char('*'));
    s.PSNSOURCE_MAX_NUM = 10000;
    s.PASSWORD = hashPassword(QString::fromLatin1(kDefaultPassword));
    s.PSNLEN = 20;
    s.BSNLEN = 16;
}

// Custom generation counts in the masked positions of the initial number, so all three
// must have the configured length.
bool customLengthMismatch(bool used, int sourceType, int length, const QString &initNum,
                          const QString &maskNum)
{
    constexpr int kCustomSource = 3;
    return used && sourceType == kCustomSource
        && (length != initNum.size() || length != maskNum.size());
}

// The file is always written as UTF-8, so it always declares that, in the quoting of the
// files this tool has always written (a parsed declaration is re-quoted on output).
void setDeclaration(QDomDocument &doc)
{
    const QDomProcessingInstruction declaration = doc.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"utf-8\""));
    const QDomNode first = doc.firstChild();
    if (first.isProcessingInstruction() && first.toProcessingInstruction().target() == QLatin1String("xml"))
        doc.replaceChild(declaration, first);
    else
        doc.insertBefore(declaration, first);
}

bool writeDocument(QDomDocument &doc, const QString &path)
{
    setDeclaration(doc);
    return replaceDurably(path, doc.toByteArray(kIndent));
}

} // namespace

ConfigFile::ConfigFile(DownloadSettings &settings, Reporter &reporter, const QString &appDir)
    : m_settings(settings)
    , m_reporter(reporter)
    , m_appDir(appDir)
    , m_filePath(appDir + QStringLiteral("/cfg/download_usb.cfg"))
{
}

bool ConfigFile::readConfigFile()
{
    m_fileRead = false;
    QDir().mkpath(m_appDir + QStringLiteral("/cfg"));

    // Defaults are written only where there is no file: an existing file that cannot be
    // read (locked, no permission) holds the operator's settings and must survive.
    if (!QFileInfo::exists(m_filePath)) {
        m_reporter.report(MessageKind::Critical, tr("Warning"),
                          tr("download_usb.cfg did not exist,we will create a new file!"));
        if (!writeDefaultConfigFile(m_filePath))
            return false;
    }

    // A device or a runaway file would be read without end; a folder fails to open below.
    const QFileInfo info(m_filePath);
    if (!info.isDir() && (!info.isFile() || info.size() > kMaxFileBytes)) {
        m_reporter.report(MessageKind::Critical, tr("Error"),
                          tr("download_usb.cfg is not a regular file of at most %1 MiB!").arg(kMaxFileBytes >> 20));
        return false;
    }
    QFile file(m_filePath);
    QDomDocument doc;
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file, false)) {
        m_reporter.report(MessageKind::Critical, tr("Error"), tr("Error configure file!"));
        return false;
    }
    file.close();

    const QDomElement root = doc.documentElement();
    if (root.tagName() != kRootTag) {
        m_reporter.report(MessageKind::Critical, tr("Error"), tr("Error configure file!"));
        return false;
    }

    // The port table always has 16 rows; rows the file does not describe keep the entry a
    // new file would give them.
    for (int row = 0; row < kPortCount; ++row)
        m_settings.PORT_LIST[size_t(row)] = defaultPortEntry(row);
    FormatWalker(m_settings, FormatWalker::Mode::Read).walk(root, settingsFormat());
    m_settings.STATION_NAME =
        root.firstChildElement(QStringLiteral("STATION_NAME")).text().trimmed();
    m_fileRead = true;

    const QString lengthWarning =
        tr("The length of the PSN was not equal to the length of the custum string!");
    if (customLengthMismatch(m_settings.USEPSN, m_settings.PSNSOURCE_SOURCE_TYPE,
                             m_settings.PSNLEN, m_settings.PSNSOURCE_INIT_NUM,
                             m_settings.PSNSOURCE_MASK_NUM))
        m_reporter.report(MessageKind::Critical, tr("Warning"), lengthWarning);
    if (customLengthMismatch(m_settings.USEMBSN, m_settings.MBSNSOURCE_SOURCE_TYPE,
                             m_settings.BSNLEN, m_settings.MBSNSOURCE_INIT_NUM,
                             m_settings.MBSNSOURCE_MASK_NUM))
        m_reporter.report(MessageKind::Critical, tr("Warning"), lengthWarning);
    return true;
}

bool ConfigFile::writeDefaultConfigFile(const QString &path)
{
    auto defaults = std::make_unique<DownloadSettings>();
    applyDefaults(*defaults, m_appDir);

    QDomDocument doc;
    QDomElement root = doc.createElement(kRootTag);
    appendNodes(doc, root, settingsFormat(), *defaults);
    // A new file keeps the shape every version wrote; the ledger and setup lock elements
    // join a file once they are set.
    root.removeChild(root.firstChildElement(kLedgerTag));
    root.removeChild(root.firstChildElement(kSetupLockTag));
    doc.appendChild(root);

    if (!writeDocument(doc, path)) {
        m_reporter.report(MessageKind::Warning, tr("Error"), tr("Create configure error!"));
        return false;
    }
    return true;
}

bool ConfigFile::saveConfigFile()
{
    // The record holds nothing of a file that could not be read: saving it would replace the
    // operator's settings (and password) by empty values.
    if (!m_fileRead) {
        m_reporter.report(MessageKind::Warning, tr("Error"),
                          tr("The configure file %1 could not be read, so the settings were not "
                             "saved. Repair or replace it and start the tool again.")
                              .arg(QDir::toNativeSeparators(m_filePath)));
        return false;
    }
    if (!isPasswordHash(m_settings.PASSWORD))
        m_settings.PASSWORD = hashPassword(m_settings.PASSWORD);

    QFile file(m_filePath);
    QDomDocument doc;
    bool saved = file.open(QIODevice::ReadOnly) && doc.setContent(&file, false)
                 && doc.documentElement().tagName() == kRootTag;
    file.close();
    if (saved) {
        QDomElement root = doc.documentElement();
        if (root.firstChildElement(QStringLiteral("PORT_LIST")).isNull()) {
            const QDomElement list = doc.createElement(QStringLiteral("PORT_LIST"));
            const QDomElement useUsb = root.firstChildElement(QStringLiteral("USE_USB"));
            if (useUsb.isNull())
                root.insertBefore(list, root.firstChild());
            else
                root.insertAfter(list, useUsb);
        }
        // Files older than the ledger setting gain it once it is set, and only then.
        if (root.firstChildElement(kLedgerTag).isNull()
            && !(m_settings.SNLEDGER_URI.isEmpty() && m_settings.SNLEDGER_STATION.isEmpty()))
            appendNodes(doc, root, {*findNode(settingsFormat(), kLedgerTag)}, m_settings);
        if (root.firstChildElement(kSetupLockTag).isNull() && m_settings.SETUPLOCK)
            appendNodes(doc, root, {*findNode(settingsFormat(), kSetupLockTag)}, m_settings);
        FormatWalker(m_settings, FormatWalker::Mode::Write).walk(root, settingsFormat());
        saved = writeDocument(doc, m_filePath);
    }
    if (!saved)
        m_reporter.report(MessageKind::Warning, tr("Error"), tr("Write Configure file failed!"));
    return saved;
}
