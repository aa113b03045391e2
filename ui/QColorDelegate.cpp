// Port and baud choosers of the setup dialog's serial port table.
#include "ui/QColorDelegate.h"

#include <QComboBox>

namespace {
constexpr int kPortColumn = 1;
constexpr int kBaudColumn = 2;
// The one baud rate the targets' boot loader speaks, with the index it has always carried.
constexpr int kBaudItemData = 3;
const char kBaudRate[] = "921600";

bool isChooserColumn(const QModelIndex &index)
{
    return index.column() == kPortColumn || index.column() == kBaudColumn;
}
} // namespace

QColorDelegate::QColorDelegate(QObject *parent)
    : QItemDelegate(parent)
{
}

QWidget *QColorDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                      const QModelIndex &index) const
{
    if (index.column() == kPortColumn) {
        auto *combo = new QComboBox(parent);
        for (int port : m_ports)
            combo->addItem(QStringLiteral("COM%1").arg(port), port);
        return combo;
    }
    if (index.column() == kBaudColumn) {
        auto *combo = new QComboBox(parent);
        combo->addItem(QString::fromLatin1(kBaudRate), kBaudItemData);
        return combo;
    }
    return nullptr;
}

void QColorDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo || !isChooserColumn(index))
        return;
    const QString text = index.model()->data(index, Qt::EditRole).toString();
    combo->setCurrentIndex(combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void QColorDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                  const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo || !isChooserColumn(index))
        return;
    model->setData(index, combo->currentText(), Qt::EditRole);
}

void QColorDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                          const QModelIndex &) const
{
    editor->setGeometry(option.rect);
}
