/*
 * Shows one open directory with its ancestors and subdirectories. User input does not open
 * anything here: openRow emits openRequested, and whoever listens calls setPath. That resolves and
 * reads the directory, then fills the model through showFolder and emits changed. A refresh of the
 * kept folder redraws through showFolder too, without changed.
 */
#include "directory_list.h"

#include "drive_file_system.h"
#include "folder_icons.h"
#include "kept_folder.h"

#include <QKeyEvent>
#include <QRegularExpression>
#include <QStyledItemDelegate>

namespace {

constexpr int kIndent = 10;

class IndentingDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem indented = option;
        // Only the left edge moves: depth 2 starts the row 20 pixels in.
        indented.rect.adjust(index.data(DirectoryModel::DepthRole).toInt() * kIndent, 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }
};

} // namespace

DirectoryList::DirectoryList(const DriveFileSystem& files, QWidget* parent)
    : QListView(parent), files_(files), folder_(new KeptFolder(files, this)) {
    model_.setIcons(OpenFolderIcon(), ClosedFolderIcon());
    setModel(&model_);
    setItemDelegate(new IndentingDelegate(this));
    setUniformItemSizes(true);
    setEditTriggers(NoEditTriggers);
    connect(folder_, &KeptFolder::refreshed, this, [this] {
        // During a move setPath has not updated path_ yet, so a signal for the new folder is
        // ignored here and setPath does the drawing.
        if (folder_->path() == path_) {
            showFolder(components_);
        }
    });
}

QString DirectoryList::text(int row) const {
    return model_.index(row).data().toString();
}

// The cursor is remembered by path, not row, because setFolder may shift the rows.
void DirectoryList::showFolder(const QStringList& components) {
    // The cursor stays on the entry it was on when that is still there.
    const QString atCursor = currentIndex().data(DirectoryModel::PathRole).toString();
    components_ = components;
    model_.setFolder(path_, components_, folder_->entries());
    const int row = atCursor.isEmpty() ? -1 : model_.rowOf(atCursor);
    setCurrentRow(row >= 0 ? row : model_.openRow());
}

void DirectoryList::setPath(const QString& text) {
    // A drive list's line: the drive letter is what counts.
    static const QRegularExpression driveLine(QStringLiteral("^[A-Za-z]: \\[.*\\]$"));
    // "c: [label]" becomes "c:", while "c:\windows" is passed on whole.
    const QString asked = driveLine.match(text).hasMatch() ? text.left(2) : text;
    try {
        // Resolving and reading can both throw, so they come before path_ is changed.
        const ResolvedPath dir = files_.ResolveDirectory(asked);
        const QString shown = dir.drivePath();
        const bool moved = shown != path_;
        folder_->read(dir); // the open directory again: refreshed() redraws

        path_ = shown;
        if (moved) {
            // Without a current index showFolder finds no old path and puts the cursor on the open
            // directory. Otherwise it could stay on an ancestor that both listings contain.
            selectionModel()->clear();
            setCurrentIndex({});
            showFolder(dir.components);
            // Emitted last, so that listeners already see the new path and rows.
            emit changed();
        }
    } catch (...) {
        // The cursor marks the directory that is open, not the one asked for.
        if (!path_.isEmpty()) {
            // Before the first successful open there is no row to go back to.
            setCurrentRow(model_.openRow());
        }
        throw;
    }
}

void DirectoryList::openRow(const QModelIndex& index) {
    // A double-click below the last entry gives an invalid index.
    if (!index.isValid()) {
        return;
    }
    emit openRequested(index.data(DirectoryModel::PathRole).toString());
}

void DirectoryList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openRow(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

void DirectoryList::mouseDoubleClickEvent(QMouseEvent* event) {
    openRow(indexAt(event->position().toPoint()));
}
