#include "directory_list.h"

#include "drive_file_system.h"

#include <QKeyEvent>
#include <QRegularExpression>
#include <QStyledItemDelegate>

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;
constexpr int kIndent = 10;

class IndentingDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem indented = option;
        indented.rect.adjust(index.data(kDepthRole).toInt() * kIndent, 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }
};

} // namespace

DirectoryList::DirectoryList(const DriveFileSystem& files, QWidget* parent)
    : QListWidget(parent), files_(files) {
    setItemDelegate(new IndentingDelegate(this));
    setUniformItemSizes(true);
}

void DirectoryList::setPath(const QString& text) {
    // A drive list's line: the drive letter is what counts.
    static const QRegularExpression driveLine(QStringLiteral("^[A-Za-z]: \\[.*\\]$"));
    const QString asked = driveLine.match(text).hasMatch() ? text.left(2) : text;
    const ResolvedPath dir = files_.ResolveDirectory(asked);
    const QString shown = dir.drivePath();
    const QStringList subdirectories = files_.ListSubdirectories(dir);

    clear();
    const QString driveRoot = shown.left(3);
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    auto add = [&](const QString& name, const QString& path, int depth, bool open) {
        auto* item = new QListWidgetItem(open ? openIcon : closedIcon, name, this);
        item->setData(kPathRole, path);
        item->setData(kDepthRole, depth);
        return item;
    };
    QListWidgetItem* openItem = add(driveRoot, driveRoot, 0, true);
    QString walked = driveRoot;
    for (qsizetype i = 0; i < dir.components.size(); ++i) {
        walked += (i == 0 ? QString() : QStringLiteral("\\")) + dir.components[i];
        openItem = add(dir.components[i], walked, int(i) + 1, true);
    }
    const QString prefix = dir.components.isEmpty() ? shown : shown + u'\\';
    for (const QString& name : subdirectories) {
        add(name, prefix + name, int(dir.components.size()) + 1, false);
    }
    setCurrentItem(openItem);

    const bool moved = shown != path_;
    path_ = shown;
    if (moved) {
        emit changed();
    }
}

void DirectoryList::openItem(const QListWidgetItem* item) {
    if (!item) {
        return;
    }
    emit openRequested(item->data(kPathRole).toString());
}

void DirectoryList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openItem(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
}

void DirectoryList::mouseDoubleClickEvent(QMouseEvent* event) {
    openItem(itemAt(event->position().toPoint()));
}
