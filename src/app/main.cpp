#include "drive_file_system.h"
#include "form1.h"

#include <QApplication>

#include <filesystem>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Resources in a static library must be brought in by name.
    Q_INIT_RESOURCE(icons);
    const DriveFileSystem files(DriveMap::Read(DriveMap::DefaultFolder()),
                                std::filesystem::current_path());
    Form1 window(files);
    QObject::connect(&window, &Form1::endRequested, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    window.load();
    window.start();
    return app.exec();
}
