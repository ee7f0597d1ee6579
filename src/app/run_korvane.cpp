#include "run_korvane.h"

#include "drive_file_system.h"
#include "form1.h"

#include <QApplication>

#include <filesystem>

int RunKorvane(QApplication& app, const std::function<void(Form1&)>& beforeEventLoop) {
    // Resources in a static library must be brought in by name.
    Q_INIT_RESOURCE(icons);
    const DriveFileSystem files(DriveMap::Read(DriveMap::DefaultFolder()),
                                std::filesystem::current_path());
    Form1 window(files);
    QObject::connect(&window, &Form1::endRequested, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    window.load();
    window.start();
    if (beforeEventLoop) {
        beforeEventLoop(window);
    }
    return app.exec();
}
