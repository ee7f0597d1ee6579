#include "drive_list.h"

#include "accessible_controls.h"
#include "drive_file_system.h"
#include "names/host_name.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>
#include <system_error>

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
