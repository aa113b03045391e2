// The window that shows the user manual.
#include "app/ManualViewer.h"

#include <QFileInfo>
#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>

namespace {
// A page of the manual at a readable size on a factory PC's screen.
constexpr int kManualWidth = 900;
constexpr int kManualHeight = 1000;
} // namespace

ManualViewer::ManualViewer(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_document(new QPdfDocument(this))
    , m_view(new QPdfView(this))
{
    setObjectName(QStringLiteral("manualViewer"));
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setDocument(m_document);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    resize(kManualWidth, kManualHeight);
}

bool ManualViewer::open(const QString &path)
{
    if (m_document->load(path) != QPdfDocument::Error::None)
        return false;
    setWindowTitle(QFileInfo(path).fileName());
    return true;
}

int ManualViewer::pageCount() const
{
    return m_document->pageCount();
}
