/*
 * Measures a file list's memory from the kernel's own figures. With one list already shown, it
 * takes the resident size, resets the high-water mark, shows a second list on the folder and
 * divides the rise by the count. The first list stays alive throughout, so that its memory lies in
 * the starting figure.
 */
#include "peak_memory.h"

#include "drive_file_system.h"
#include "file_list.h"

#include <QApplication>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// A line of /proc/self/status, in bytes.
double StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            // For "VmRSS:" the substring starts at 7, past the name and the tab; stod skips the
            // padding and stops at " kB", hence the 1024.
            return std::stod(line.substr(std::string(field).size() + 1)) * 1024;
        }
    }
    return 0;
}

} // namespace

double PeakBytesPerEntry(const std::filesystem::path& map, const QString& folder, int count) {
    const DriveFileSystem files(DriveMap::Read(map), "/");
    FileList warm(files); // Qt's own first-use allocations, out of the count
    warm.show();
    QApplication::processEvents();

    const double before = StatusBytes("VmRSS:");
    // Resets the peak to what is held now.
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
    double peak = 0;
    {
        FileList list(files);
        list.resize(185, 277);
        list.setPattern(QStringLiteral("*"));
        list.setFileName(folder);
        list.show();
        QApplication::processEvents();
        peak = StatusBytes("VmHWM:");
    }
    return (peak - before) / double(count);
}
