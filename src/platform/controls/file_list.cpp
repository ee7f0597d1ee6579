#include "file_list.h"

#include "drive_file_system.h"

#include <QKeyEvent>

FileList::FileList(const DriveFileSystem& files, QWidget* parent)
    : QListView(parent), files_(files) {
    setModel(&model_);
    setUniformItemSizes(true);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            emit clicked();
        }
    });
}

void FileList::list(const QString& directory, const QString& pattern) {
    QStringList names;
    if (!directory.isEmpty()) {
        const ResolvedPath dir = files_.ResolveDirectory(directory);
        const QString shown = dir.drivePath();
        // Until a pattern is written the directory is only taken, not read:
        // the window writes its pattern right after it has placed the list.
        if (patternWritten_) {
            names = files_.ListFiles(dir, FilePattern(pattern));
        }
        path_ = shown;
    }
    pattern_ = pattern;
    model_.setStringList(names);
}

void FileList::setPattern(const QString& pattern) {
    patternWritten_ = true;
    list(path_, pattern);
}

void FileList::setFileName(const QString& directory) {
    list(directory, pattern_);
}

QString FileList::fileName() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QString() : selected.first().data().toString();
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
