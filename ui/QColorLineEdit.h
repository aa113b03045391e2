// Status cell of a port row: a read-only rich-text box used as a one-line label whose
// text colour follows the row's colour code.
#pragma once

#include <QTextCharFormat>
#include <QTextEdit>

class QColorLineEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit QColorLineEdit(QWidget *parent = nullptr);

    int colorCode() const { return m_colorCode; }

public slots:
    void setColors(int nType);
    void setLineText(const QString &s);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int fittingPointSize() const;
    void showLine();

    int m_colorCode = 0;
    QTextCharFormat m_format;
    QString m_text;
    int m_shownPointSize = 0;
    bool m_showingLine = false;
};
