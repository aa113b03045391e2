// Item delegate of the setup dialog's serial port table: column 1 chooses a COM port among
// those the port scan found, column 2 the baud rate; other columns are not editable.
#pragma once

#include <QItemDelegate>
#include <QList>

class QColorDelegate : public QItemDelegate {
    Q_OBJECT
public:
    explicit QColorDelegate(QObject *parent = nullptr);

    // Port numbers found by the latest port scan, in the order the chooser lists them.
    void setAvailablePorts(const QList<int> &ports) { m_ports = ports; }
    QList<int> availablePorts() const { return m_ports; }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

private:
    QList<int> m_ports;
};
