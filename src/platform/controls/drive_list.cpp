#include "drive_list.h"

#include "accessible_controls.h"
#include "drive_file_system.h"
#include "names/host_name.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

// One line a drive: its letter, then where it is ("c: [/mnt/oldpc]"), or
// why it is not ready ("c: [not ready: the FAT disk ... is not mounted]").
QStringList LinesOf(const DriveFileSystem& files) {
    QStringList lines;
    for (const MappedDrive& drive : files.map().drives()) {
        std::error_code ec;
        const std::filesystem::path root = std::filesystem::canonical(drive.root, ec);
        const QString where =
            !drive.notReady.isEmpty() ? QStringLiteral("not ready: ") + drive.notReady
            : !drive.origin.isEmpty() ? drive.origin
            : ec ? TextFromHostPath(drive.target.native()) + QStringLiteral(", not found")
                 : TextFromHostPath(root.native());
        QString shown = drive.image ? files.ImageDescription(drive.letter) : where;
        if (drive.mapEntryWaits) {
            shown += QStringLiteral("; the map's %1 takes effect at the next start")
                         .arg(drive.driveText());
        }
        lines << QStringLiteral("%1 [%2]").arg(drive.driveText(), shown);
    }
    return lines;
}

} // namespace

DriveList::DriveList(const DriveFileSystem& files, QWidget* parent) : QComboBox(parent) {
    InstallAccessibleControls();
    addItems(LinesOf(files));
    shownIndex_ = currentIndex();
    currentShown();
    connect(this, &QComboBox::currentIndexChanged, this, &DriveList::currentShown);
    // The drop-down list has the keyboard while it is open; this filter sees
    // its keys before the list's own handling does.
    view()->installEventFilter(this);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index != shownIndex_) {
            shownIndex_ = index;
            emit changed();
        }
    });
}

void DriveList::refresh(const DriveFileSystem& files) {
    const QString shown = currentText();
    QStringList lines = LinesOf(files);
    auto sameLetter = [&](const QString& line) { return line.left(2) == shown.left(2); };
    // The drive in use stays listed even when it is gone: what reads it next
    // reports that, and nothing else does.
    if (!shown.isEmpty() && std::none_of(lines.begin(), lines.end(), sameLetter)) {
        lines << shown;
        std::sort(lines.begin(), lines.end());
    }
    if (lines == items()) {
        return;
    }
    const QSignalBlocker quiet(this);
    clear();
    addItems(lines);
    setCurrentIndex(int(std::find_if(lines.begin(), lines.end(), sameLetter) - lines.begin()));
    shownIndex_ = currentIndex();
    // Quiet to the window, not to a screen reader.
    currentShown();
}

QStringList DriveList::items() const {
    QStringList lines;
    for (int i = 0; i < count(); ++i) {
        lines << itemText(i);
    }
    return lines;
}

void DriveList::setDrive(const QString& text) {
    const QString letter = text.left(2).toLower();
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(letter) && letter.endsWith(u':')) {
            setCurrentIndex(i);
            shownIndex_ = i;
            return;
        }
    }
}

void DriveList::currentShown() {
    // Qt selects the current line in the list only as it opens; a screen
    // reader asks the list which drive is selected at any time.
    if (QItemSelectionModel* selection = view()->selectionModel()) {
        const QModelIndex index = model()->index(currentIndex(), modelColumn(), rootModelIndex());
        if (index.isValid()) {
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        } else {
            selection->clear();
        }
    }
    const QString line = currentText();
    if (line != announced_) {
        const QString before = std::exchange(announced_, line);
        QAccessibleTextUpdateEvent update(this, 0, before, line);
        QAccessible::updateAccessibility(&update);
    }
}

QRect DriveList::textField() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style draws the line a pixel in from either side of this field.
    return style()
        ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
        .adjusted(1, 0, -1, 0);
}

QString DriveList::shownText() const {
    // Cut in the middle: the letter and the end of the path tell drives apart.
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, textField().width());
}

void DriveList::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool DriveList::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (shownText() != currentText()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), currentText(), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QComboBox::event(event);
}

void DriveList::showPopup() {
    QComboBox::showPopup();
    // Some styles open the list as wide as the box, cutting a longer line;
    // others widen it but let it run off the screen. The list is a window of
    // its own, made here as wide as its widest line within the screen.
    QWidget* popup = view()->window();
    if (popup == window() || !popup->isVisible()) {
        return;
    }
    const QRect screen = popup->screen()->availableGeometry();
    const int around = popup->width() - view()->viewport()->width();
    const int wanted = around + view()->sizeHintForColumn(modelColumn());
    const int width = std::min(std::max(popup->width(), wanted), screen.width());
    QRect placed = popup->geometry();
    placed.setWidth(width);
    // It grows to the right of the box, or leftwards where the screen ends.
    if (placed.right() > screen.right()) {
        placed.moveRight(screen.right());
    }
    if (placed.left() < screen.left()) {
        placed.moveLeft(screen.left());
    }
    if (placed != popup->geometry()) {
        popup->setGeometry(placed);
    }
}

void DriveList::hidePopup() {
    QComboBox::hidePopup();
    // Going over the lines selects them; the one in the box is the selected
    // one again, whether or not the user picked another.
    currentShown();
}

bool DriveList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Alt+Up and Alt+Down open and close the list itself.
        const bool forTheWindow = (key->modifiers() & Qt::AltModifier) &&
                                  key->key() != Qt::Key_Up && key->key() != Qt::Key_Down &&
                                  key->key() != Qt::Key_Alt;
        if (forTheWindow) {
            hidePopup();
            // A key sent to a widget is tried on the window's shortcuts first.
            QKeyEvent again(key->type(), key->key(), key->modifiers(), key->text(),
                            key->isAutoRepeat(), key->count());
            QCoreApplication::sendEvent(window(), &again);
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}
