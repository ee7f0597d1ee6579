#pragma once

#include "names/folder_entries.h"

#include <QAbstractListModel>
#include <QIcon>

#include <cstdint>
#include <memory>
#include <vector>

// The directory list's rows: the open folder's path from the root down, then
// its subfolders from the kept entries. Filled in one step, whatever the
// number of subfolders, and each row's text made only when it is shown.
class DirectoryModel : public QAbstractListModel {
    Q_OBJECT
  public:
    static constexpr int PathRole = Qt::UserRole;
    static constexpr int DepthRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    // `path` is the open folder in drive-letter form, `components` the
    // folders below the drive's root that lead there.
    void setFolder(const QString& path, const QStringList& components,
                   std::shared_ptr<FolderEntries> entries);
    void setIcons(const QIcon& open, const QIcon& closed);

    // The row of the open folder itself.
    int openRow() const { return int(levels_.size()) - 1; }
    // The row whose entry's path is `path` (drive-letter form), or -1.
    int rowOf(const QString& path) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    QString text(int row) const;
    QString pathOf(int row) const;

    struct Level {
        QString name;
        QString path;
    };
    std::vector<Level> levels_;
    QString prefix_; // what a subfolder's name is appended to
    std::shared_ptr<FolderEntries> entries_;
    std::vector<std::uint32_t> subfolders_;
    QIcon open_;
    QIcon closed_;
};
