#include "file_list.h"

#include "drive_file_system.h"
#include "kept_folder.h"

#include <QKeyEvent>

FileList::FileList(const DriveFileSystem& files, QWidget* parent)
    : QListView(parent), files_(files), folder_(new KeptFolder(files, this)) {
    setModel(&model_);
    setUniformItemSizes(true);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            emit clicked();
        }
    });
    followFolder();
}

void FileList::shareFolder(KeptFolder* folder) {
    if (folder_->parent() == this) {
        delete folder_;
    }
    folder_ = folder;
    followFolder();
}

void FileList::followFolder() {
    connect(folder_, &KeptFolder::refreshed, this, [this] {
        if (!path_.isEmpty() && folder_->path() == path_) {
            showEntries(folder_->entries());
        }
    });
}

void FileList::showEntries(const std::shared_ptr<FolderEntries>& entries) {
    // Kept across a new read or pattern while the file is still listed.
    const QString selected = fileName();
    entries_ = entries;
    std::vector<std::uint32_t> rows;
    if (entries_ && patternWritten_) {
        rows = entries_->select(EntryKind::RegularFile, FilePattern(pattern_));
    }
    model_.setRows(entries_, std::move(rows));
    if (!selected.isEmpty()) {
        const int row = model_.rowOf(selected);
        if (row >= 0) {
            selectionModel()->select(model_.index(row), QItemSelectionModel::ClearAndSelect);
            selectionModel()->setCurrentIndex(model_.index(row), QItemSelectionModel::NoUpdate);
        }
    }
    emit listed();
}

void FileList::setPattern(const QString& pattern) {
    patternWritten_ = true;
    pattern_ = pattern;
    showEntries(entries_);
}

void FileList::setFileName(const QString& directory) {
    std::shared_ptr<FolderEntries> entries;
    QString shown;
    if (folder_->entries() && directory == folder_->path()) {
        // What the directory list has just read: taken as it is, so the two
        // lists cannot come to disagree over a folder changed in between.
        entries = folder_->entries();
        shown = directory;
    } else {
        const ResolvedPath dir = files_.ResolveDirectory(directory);
        entries = folder_->entriesOf(dir);
        shown = dir.drivePath();
    }
    const bool moved = shown != path_;
    path_ = shown;
    if (moved) {
        selectionModel()->clear();
    }
    showEntries(entries);
}

QString FileList::fileName() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QString() : model_.name(selected.first().row());
}

void FileList::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // The view makes the first row current on focus without selecting it;
    // then Down would skip the first file. Start from no row instead.
    if (!selectionModel()->hasSelection()) {
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

void FileList::keyPressEvent(QKeyEvent* event) {
    const QString before = fileName();
    QListView::keyPressEvent(event);
    const QString after = fileName();
    if (!after.isEmpty() && after != before) {
        emit clicked();
    }
}
