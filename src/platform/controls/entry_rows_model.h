#pragma once

#include "names/folder_entries.h"

#include <QAbstractListModel>

#include <cstdint>
#include <memory>
#include <vector>

// Rows that are entries of a kept folder, shown by name. A row is four bytes;
// a name becomes text only when a view asks for it, which for a long list is
// the few rows on screen.
class EntryRowsModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(std::shared_ptr<const FolderEntries> entries, std::vector<std::uint32_t> rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QString name(int row) const { return entries_->shown(rows_[std::size_t(row)]); }
    // The row showing `name`, or -1.
    int rowOf(const QString& name) const;
    QStringList names() const;

  private:
    std::shared_ptr<const FolderEntries> entries_;
    std::vector<std::uint32_t> rows_;
};
