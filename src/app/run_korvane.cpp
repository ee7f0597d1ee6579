#include "run_korvane.h"

#include "drive_file_system.h"
#include "form1.h"
#include "host/mount_table.h"
#include "map/drive_watcher.h"

#include <QApplication>

#include <filesystem>
#include <optional>
#include <utility>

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
    // The copy on the worker thread reads the map: a change that comes
    // meanwhile waits for the copy's end.
    std::optional<DriveMap> waiting;
    auto takeMap = [&](const DriveMap& map) {
        files.ReplaceMap(map);
        window.drivesChanged();
    };
    QObject::connect(&watcher, &DriveWatcher::changed, &window, [&](const DriveMap& map) {
        if (window.copying()) {
            waiting = map;
        } else {
            takeMap(map);
        }
    });
    QObject::connect(&window, &Form1::copyEnded, &window, [&] {
        if (waiting) {
            takeMap(*std::exchange(waiting, std::nullopt));
        }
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
