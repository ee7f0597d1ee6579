/*
 * Lists chosen entries of a shared folder listing, holding for each row its index into entries_.
 * setRows replaces the listing and the indices together within one reset, since an index has
 * meaning only for the listing it was taken from.
 */
#include "entry_rows_model.h"

#include "names/host_name.h"

void EntryRowsModel::setRows(std::shared_ptr<const FolderEntries> entries,
                             std::vector<std::uint32_t> rows) {
    beginResetModel();
    entries_ = std::move(entries);
    rows_ = std::move(rows);
    endResetModel();
}

int EntryRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant EntryRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()) ||
        (role != Qt::DisplayRole && role != Qt::EditRole)) {
        return {};
    }
    return name(index.row());
}

int EntryRowsModel::rowOf(const QString& name) const {
    // The text is turned into host bytes once, and the loop compares those with the stored names,
    // making no text for the rows it passes.
    const std::string bytes = HostNameFromText(name);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (entries_->name(rows_[i]) == bytes) {
            return int(i);
        }
    }
    return -1;
}

QStringList EntryRowsModel::names() const {
    QStringList shown;
    shown.reserve(qsizetype(rows_.size()));
    for (std::uint32_t row : rows_) {
        shown.append(entries_->shown(row));
    }
    return shown;
}
