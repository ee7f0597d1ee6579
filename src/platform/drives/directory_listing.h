#pragma once

#include "file_pattern.h"

#include <QStringList>

#include <filesystem>

// The two listings behind the directory and file lists. Both leave hidden
// ("."-named) entries out and sort without regard to letter case; `shownPath`
// is the drive-letter path that an error names.
QStringList ListSubdirectories(const std::filesystem::path& dir, const QString& shownPath);
QStringList ListMatchingFiles(const std::filesystem::path& dir, const FilePattern& pattern,
                              const QString& shownPath);
