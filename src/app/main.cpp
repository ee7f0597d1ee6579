#include "drive_file_system.h"
#include "form1.h"

#include <QApplication>

#include <filesystem>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const DriveFileSystem files(DriveMap::Read(DriveMap::DefaultFolder()),
                                std::filesystem::current_path());
    Form1 window(files);
    window.showMaximized();
    return app.exec();
}
