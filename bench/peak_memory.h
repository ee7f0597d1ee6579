#pragma once

#include <QString>

#include <filesystem>

// The most memory the process held above what it held before, while a file
// list listed `folder` (a drive path on the map `map`) of `count` files
// under "*" and was laid out: the kept entries, the list's model and the
// view together, per entry. Needs the QApplication.
double PeakBytesPerEntry(const std::filesystem::path& map, const QString& folder, int count);
