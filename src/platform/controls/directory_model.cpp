/*
 * Presents one open folder as a flat list: the levels from the drive's root down to it, then its
 * subfolders. setFolder builds both groups inside one model reset, and the other methods tell them
 * apart by comparing a row with the size of levels_. A subfolder row is just an index into
 * entries_, through which its text is looked up on request.
 */
#include "directory_model.h"

#include "names/file_pattern.h"

void DirectoryModel::setIcons(const QIcon& open, const QIcon& closed) {
    open_ = open;
    closed_ = closed;
}

void DirectoryModel::setFolder(const QString& path, const QStringList& components,
                               std::shared_ptr<FolderEntries> entries) {
    beginResetModel();
    const QString driveRoot = path.left(3);
    levels_.clear();
    levels_.push_back({driveRoot, driveRoot});
    QString walked = driveRoot;
    for (qsizetype i = 0; i < components.size(); ++i) {
        walked += (i == 0 ? QString() : QStringLiteral("\\")) + components[i];
        levels_.push_back({components[i], walked});
    }
    prefix_ = components.isEmpty() ? path : path + u'\\';
    entries_ = std::move(entries);
    // Without entries there are no subfolder rows, so text() reaches entries_ only when it is set.
    subfolders_ = entries_ ? entries_->select(EntryKind::Directory, FilePattern(QString()))
                           : std::vector<std::uint32_t>();
    endResetModel();
}

int DirectoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(levels_.size() + subfolders_.size());
}

QString DirectoryModel::text(int row) const {
    const std::size_t r = std::size_t(row);
    return r < levels_.size() ? levels_[r].name : entries_->shown(subfolders_[r - levels_.size()]);
}

QString DirectoryModel::pathOf(int row) const {
    const std::size_t r = std::size_t(row);
    return r < levels_.size() ? levels_[r].path : prefix_ + text(row);
}

int DirectoryModel::rowOf(const QString& path) const {
    for (int row = 0; row < int(levels_.size()); ++row) {
        if (levels_[std::size_t(row)].path == path) {
            return row;
        }
    }
    if (!path.startsWith(prefix_)) {
        return -1;
    }
    const QString name = path.mid(prefix_.size());
    for (std::size_t i = 0; i < subfolders_.size(); ++i) {
        if (entries_->shown(subfolders_[i]) == name) {
            return int(levels_.size() + i);
        }
    }
    return -1;
}

QVariant DirectoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return text(row);
    case Qt::DecorationRole:
        return row < int(levels_.size()) ? open_ : closed_;
    case PathRole:
        return pathOf(row);
    case DepthRole:
        // Subfolders share one depth, a step below the open folder: with three levels at 0 to 2,
        // each subfolder gets 3.
        return row < int(levels_.size()) ? row : int(levels_.size());
    default:
        return {};
    }
}
