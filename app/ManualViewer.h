// The user manual inside the tool: a window that shows a PDF document, so that a PC without
// a PDF viewer still has its manual.
#pragma once

#include <QWidget>

class QPdfDocument;
class QPdfView;

class ManualViewer : public QWidget {
    Q_OBJECT
public:
    explicit ManualViewer(QWidget *parent = nullptr);

    // Loads the document at `path`; false when it cannot be read as a PDF document.
    bool open(const QString &path);
    int pageCount() const;

private:
    QPdfDocument *m_document = nullptr;
    QPdfView *m_view = nullptr;
};
