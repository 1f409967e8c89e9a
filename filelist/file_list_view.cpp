#include "filelist/file_list_view.h"

#include "filelist/list_drop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace filelist {

FileListView::FileListView(QWidget *parent)
    : QTreeWidget(parent)
{
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setMouseTracking(true);
}

void FileListView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Delete) {
        QTreeWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    Q_EMIT removeRequested();
}

// Files are always taken as a copy: a source that honours a move would delete the user's
// originals once they are listed. A drag that can only move is refused.
void FileListView::acceptFileDrag(QDropEvent *event)
{
    if (isFileDrag(event->mimeData()) && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Drags over the rows reach the viewport; drags over the column header come to the view
// itself, which the scroll area would refuse. They are taken alike.
bool FileListView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        acceptFileDrag(static_cast<QDropEvent *>(event));
        return true;
    case QEvent::Drop:
        dropEvent(static_cast<QDropEvent *>(event));
        return true;
    default:
        return QTreeWidget::event(event);
    }
}

void FileListView::dragEnterEvent(QDragEnterEvent *event)
{
    acceptFileDrag(event);
}

void FileListView::dragMoveEvent(QDragMoveEvent *event)
{
    acceptFileDrag(event);
}

void FileListView::dropEvent(QDropEvent *event)
{
    acceptFileDrag(event);
    if (!event->isAccepted())
        return;
    Q_EMIT filesDropped(droppedPaths(event->mimeData()));
}

void FileListView::mousePressEvent(QMouseEvent *event)
{
    m_buttonDown = true;
    QTreeWidget::mousePressEvent(event);
}

void FileListView::mouseMoveEvent(QMouseEvent *event)
{
    Q_EMIT mouseMoved();
    if (!m_buttonDown) {
        QTreeWidget::mouseMoveEvent(event);
        return;
    }
    // The view would otherwise drag its selection along with the mouse.
    Q_EMIT rowDragMoved(event->position().toPoint());
}

void FileListView::mouseReleaseEvent(QMouseEvent *event)
{
    m_buttonDown = false;
    Q_EMIT rowDragEnded();
    QTreeWidget::mouseReleaseEvent(event);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    Q_EMIT removeRequested();
}

} // namespace filelist
