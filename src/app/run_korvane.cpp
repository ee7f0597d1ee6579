#include "run_korvane.h"

#include "drive_file_system.h"
#include "form1.h"
#include "host/mount_table.h"
#include "map/drive_watcher.h"

#include <QApplication>

#include <filesystem>

int RunKorvane(QApplication& app, const std::function<void(Form1&)>& beforeEventLoop) {
    // Resources in a static library must be brought in by name.
    Q_INIT_RESOURCE(icons);
    const std::filesystem::path mapFolder = DriveMap::DefaultFolder();
    const std::filesystem::path mountTable = ThisProcessMountTable();
    std::error_code ec;
    // The letters given now are the run's: the watcher keeps them from one
    // reading of the mounts to the next.
    LetterBook letters;
    DriveFileSystem files(DriveMap::Read(mapFolder, mountTable, letters),
                          std::filesystem::current_path(ec));
    Form1 window(files);
    DriveWatcher watcher(files.map(), std::move(letters), mapFolder, mountTable);
    QObject::connect(&watcher, &DriveWatcher::changed, &window, [&](const DriveMap& map) {
        files.ReplaceMap(map);
        window.drivesChanged();
    });
    QObject::connect(&window, &Form1::endRequested, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    window.load();
    window.start();
    if (beforeEventLoop) {
        beforeEventLoop(window);
    }
    return app.exec();
}
