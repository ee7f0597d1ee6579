#include "drive_list.h"

#include "accessible_controls.h"
#include "drive_file_system.h"

#include <system_error>

DriveList::DriveList(const DriveFileSystem& files, QWidget* parent) : QComboBox(parent) {
    InstallAccessibleControls();
    for (const MappedDrive& drive : files.map().drives()) {
        std::error_code ec;
        const std::filesystem::path root = std::filesystem::canonical(drive.root, ec);
        const QString where =
            ec ? QString::fromStdString(drive.target.string()) + QStringLiteral(", not found")
               : QString::fromStdString(root.string());
        addItem(QStringLiteral("%1 [%2]").arg(drive.driveText(), where));
    }
    shownIndex_ = currentIndex();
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
