// The job list's own events: removal, move by drag, and files dropped from the desktop.
#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeView>
#include <QUrl>

#include "common/errorreport.h"
#include "common/paths.h"
#include "joblist/folderscan.h"
#include "mainwindow/cursorfile.h"
#include "mainwindow/form1.h"

namespace vc {

// Returns the first selected row, or -1 when nothing is selected; removal and the start of a drag
// both read it.
int Form1::selectedRow() const {
    const QModelIndexList rows = m_controls.ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Makes the row current and the only selection, so a dragged entry stays highlighted at its new
// place.
void Form1::selectRow(int row) {
    const QModelIndex index = m_jobs.index(row, 0);
    m_controls.ListView1->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Routes the list viewport's events to the handlers; returning true keeps the list from also
// handling the event itself, false lets its own behaviour run after ours.
bool Form1::listViewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            ListView1_MouseDown();
            return false;  // the list selects the entry, then reports the item click
        case QEvent::MouseMove:
            ListView1_MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
            // While an entry is being moved the list must not move its selection on its own.
            return m_mouseDown;
        case QEvent::MouseButtonRelease:
            ListView1_MouseUp();
            return false;
        // Consumed, so the double click only removes the entry.
        case QEvent::MouseButtonDblClick:
            ListView1_DblClick();
            return true;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (ListView1_OLEDragOver(drag->mimeData())) {
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            return true;
        }
        // Checked again at the drop, since a run may have started while the drag was over the
        // list; a refused drop leaves the list as it was.
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!ListView1_OLEDragOver(drop->mimeData())) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            ListView1_OLEDragDrop(drop->mimeData());
            return true;
        }
        default:
            return false;
    }
}

// Removal never changes the list under a run or a scan that is working through it.
void Form1::removeSelectedEntry() {
    // busy() covers a folder scan and listLocked() a run; an empty list has nothing to remove.
    if (busy() || listLocked() || m_jobs.count() == 0) return;
    const int row = selectedRow();
    if (row >= 0) m_jobs.removeAt(row);
}

void Form1::ListView1_KeyDown(int key) {
    if (key == Qt::Key_Delete) removeSelectedEntry();
}

void Form1::ListView1_DblClick() {
    removeSelectedEntry();
}

void Form1::ListView1_MouseDown() {
    m_mouseDown = true;
}

// Loads the drag cursor only once and falls back to the vertical resize arrow when the cursor file
// cannot be loaded; the row selected at this click becomes the one a drag moves.
void Form1::ListView1_ItemClick() {
    if (!m_dragCursor) {
        const QString path = JoinPath(m_services.programFolder, QStringLiteral("drag.ico"));
        try {
            m_dragCursor = LoadCursorFile(path);
        } catch (const Fault&) {
            m_dragCursor = QCursor(Qt::SizeVerCursor);
        }
    }
    m_controls.ListView1->viewport()->setCursor(*m_dragCursor);
    m_draggedRow = selectedRow();
}

void Form1::ListView1_MouseMove(const QPoint& position) {
    // Any move over the list drops the hand pointer back to the arrow, unless a run or scan shows
    // the busy pointer.
    if (!busy() && m_mousePointer != MousePointer::Default) setMousePointer(MousePointer::Default);
    if (!m_mouseDown || listLocked()) return;

    QTreeView* list = m_controls.ListView1;
    const QModelIndex under = list->indexAt(position);
    // The dragged row is -1 when the press did not select an entry, and can be out of range once
    // the list has shrunk.
    if (m_draggedRow < 0 || m_draggedRow >= m_jobs.count() || !under.isValid()) return;
    const int row = under.row();
    // Nothing to do over the same row, or over another entry equal to the dragged one.
    if (m_jobs.at(m_draggedRow) == m_jobs.at(row)) return;

    // Swaps with the row under the pointer directly: a fast move from row 1 to row 3 swaps those
    // two and leaves row 2 in place.
    m_jobs.swapTexts(m_draggedRow, row);
    selectRow(row);
    m_draggedRow = row;

    // Near an edge of the list, bring the next entry beyond it into view so the move can go on.
    const int rowHeight = list->visualRect(under).height();
    // With rows 20 pixels high, a pointer at y 12 over row 5 scrolls row 4 into view.
    if (position.y() < rowHeight && row >= 1) {
        list->scrollTo(m_jobs.index(row - 1, 0));
    } else if (position.y() > list->viewport()->height() - rowHeight && row + 1 < m_jobs.count()) {
        list->scrollTo(m_jobs.index(row + 1, 0));
    }
}

// Ends any drag, so later moves without a pressed button swap nothing.
void Form1::ListView1_MouseUp() {
    m_mouseDown = false;
    m_draggedRow = -1;
    m_controls.ListView1->viewport()->unsetCursor();
}

// A single URL that is not a local file refuses the whole drop.
bool Form1::ListView1_OLEDragOver(const QMimeData* data) const {
    if (listLocked() || data == nullptr || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty()) return false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty()) return false;
    }
    return true;
}

// Checked again because the handler can be called directly, not only after the viewport's own
// check.
void Form1::ListView1_OLEDragDrop(const QMimeData* data) {
    if (!ListView1_OLEDragOver(data)) return;
    GuardedProcedure g(m_services.dialogs, stampOf("ListView1_OLEDragDrop"));
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        const bool ok = g(100, [&] {
            if (IsFolder(path)) {
                // Unlike files handed in from outside, a dropped folder adds files of every
                // extension.
                AddFolderFiles(path, QStringLiteral("*.*"), m_jobs, m_services.pump,
                               m_services.dialogs);
            } else {
                m_jobs.append(path);
            }
        });
        if (!ok) return;  // what was added so far stays
    }
}

}  // namespace vc
