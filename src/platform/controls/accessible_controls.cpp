/*
 * Adds a factory to Qt's accessibility layer that builds the special interfaces for two controls,
 * chosen by class name.
 */
#include "accessible_controls.h"

#include "accessible_drive_list.h"
#include "accessible_picture_box.h"

#include <QAccessible>
#include <QWidget>

namespace {

QAccessibleInterface* ControlInterface(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) {
        return nullptr;
    }
    if (className == QLatin1String("PictureBox")) {
        return new AccessiblePictureBox(widget);
    }
    if (className == QLatin1String("DriveList")) {
        return new AccessibleDriveList(widget);
    }
    // Null leaves the object to Qt's other factories and built-in interfaces.
    return nullptr;
}

} // namespace

void InstallAccessibleControls() {
    // A local static is initialised once, so later calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&ControlInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
