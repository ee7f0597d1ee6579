#include "drive_list.h"

#include "accessible_controls.h"
#include "drive_file_system.h"
#include "host_name.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QKeyEvent>

#include <system_error>

DriveList::DriveList(const DriveFileSystem& files, QWidget* parent) : QComboBox(parent) {
    InstallAccessibleControls();
    for (const MappedDrive& drive : files.map().drives()) {
        std::error_code ec;
        const std::filesystem::path root = std::filesystem::canonical(drive.root, ec);
        const QString where =
            ec ? TextFromHostName(drive.target.native()) + QStringLiteral(", not found")
               : TextFromHostName(root.native());
        const QString shown = drive.image ? files.ImageDescription(drive.letter) : where;
        addItem(QStringLiteral("%1 [%2]").arg(drive.driveText(), shown));
    }
    shownIndex_ = currentIndex();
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
