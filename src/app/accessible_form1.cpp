/*
 * Gives Form1 its own accessible interface in place of Qt's default one for widgets. Qt asks the
 * installed factory, Form1Interface, for an interface by class name, and gets an AccessibleForm1
 * for Form1. Its count, lookup and index all rest on the same filtered list, so they agree with
 * one another.
 */
#include "accessible_form1.h"

#include "rectangle_shape.h"

#include <QAccessibleWidget>
#include <QFocusFrame>

namespace {

class AccessibleForm1 : public QAccessibleWidget {
  public:
    explicit AccessibleForm1(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Window) {}

    int childCount() const override { return int(children().size()); }
    QAccessibleInterface* child(int index) const override {
        const QWidgetList shown = children();
        return index >= 0 && index < shown.size()
                   ? QAccessible::queryAccessibleInterface(shown[index])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // An interface whose object is no widget casts to null, which the list never holds, so it
        // gives -1 as well.
        return child ? int(children().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

  private:
    // The child widgets as Qt's own interface lists them (which leaves the
    // focus frame out), less the shapes.
    QWidgetList children() const {
        // Built afresh on each call, so an index holds only until the window's children change.
        QWidgetList shown;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && !qobject_cast<QFocusFrame*>(child) &&
                !qobject_cast<RectangleShape*>(child)) {
                shown << child;
            }
        }
        return shown;
    }
};

QAccessibleInterface* Form1Interface(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && className == QLatin1String("Form1")) {
        return new AccessibleForm1(widget);
    }
    // Null leaves the object to Qt's other factories.
    return nullptr;
}

} // namespace

void InstallAccessibleForm1() {
    static const bool installed = [] {
        QAccessible::installFactory(&Form1Interface);
        return true;
    }();
    Q_UNUSED(installed);
}
