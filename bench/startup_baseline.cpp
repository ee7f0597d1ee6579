// A bare Qt Widgets window with sixteen default controls, shown maximised,
// whose file list lists the working directory once.

#include "baselines.h"
#include "first_paint.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QStringListModel>

// The window is declared after the application and so destroyed before it, as Qt requires of
// widgets. It owns the controls made with new below, so none is deleted by hand.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Form1"));
    // Tops are 64 apart and heights are 65, so neighbours share a pixel row: the first button
    // covers rows 0 to 64 and the second starts at 64.
    for (int i = 0; i < 6; ++i) {
        (new QPushButton(QStringLiteral("Button"), &window))->setGeometry(536, i * 64, 89, 65);
    }
    (new QLineEdit(&window))->setGeometry(8, 104, 185, 19);
    (new QLineEdit(&window))->setGeometry(8, 408, 185, 25);
    (new QLabel(QStringLiteral("Label"), &window))->setGeometry(200, 400, 321, 57);
    (new QComboBox(&window))->setGeometry(8, 0, 185, 21);
    (new QListWidget(&window))->setGeometry(8, 24, 185, 77);
    auto* files = new QListView(&window);
    files->setGeometry(8, 128, 185, 277);
    files->setUniformItemSizes(true);
    std::vector<std::string> names = ReadNames(".", false);
    std::erase_if(names, [](const std::string& name) { return !IsBitmap(name); });
    SortLikeTheLists(names);
    // setModel() does not take ownership, so the view is made the model's parent.
    files->setModel(new QStringListModel(AsText(names), files));
    for (int i = 0; i < 3; ++i) {
        (new QFrame(&window))->setGeometry(528, i * 200, 105, 65);
    }
    (new QWidget(&window))->setGeometry(200, 0, 321, 401);
    window.showMaximized();
    // Installed before exec(), so it is in place when the event loop starts delivering events.
    window.installEventFilter(new FirstPaint(&window));
    return app.exec();
}
