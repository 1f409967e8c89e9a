#pragma once

#include <QStringList>
#include <QTreeWidget>

namespace filelist {

// The File list's control. It takes file drops from the desktop, tells of the editing
// keys and mouse actions, and keeps its rows still while one is being dragged: rows move
// by exchanging texts (see row_drag.h), never by the view's own drag and drop.
class FileListView : public QTreeWidget
{
    Q_OBJECT

public:
    explicit FileListView(QWidget *parent = nullptr);

Q_SIGNALS:
    void filesDropped(const QStringList &paths);
    // Delete pressed, or a row double-clicked: the selected row is to go.
    void removeRequested();
    void mouseMoved();
    // The mouse moved with a button held down since a press on the rows.
    void rowDragMoved(const QPoint &position);
    void rowDragEnded();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void acceptFileDrag(QDropEvent *event);

    bool m_buttonDown = false;
};

} // namespace filelist
