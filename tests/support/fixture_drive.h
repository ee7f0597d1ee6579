#pragma once

#include "drive_file_system.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>

// A throw-away drive map in a temporary folder: "c:" links to <tmp>/c, and
// tests add what else they need. Paths given to its helpers are relative to
// the temporary folder.
class FixtureDrive {
  public:
    FixtureDrive();

    std::filesystem::path path(const QString& relative) const;
    std::filesystem::path mapFolder() const { return path(QStringLiteral("map")); }
    void write(const QString& relative, const QByteArray& content) const;
    QByteArray read(const QString& relative) const;
    void makeDirectory(const QString& relative) const;
    // A relative link to `target` (a host path, or one relative to the link).
    void link(const QString& relative, const std::filesystem::path& target) const;
    void mapDrive(char letter, const std::filesystem::path& target) const;
    // The names in a directory, hidden ones included, sorted.
    QStringList entries(const QString& relative) const;

    DriveFileSystem fileSystem(const QString& workingDirectory = QStringLiteral("c")) const;

  private:
    QTemporaryDir dir_;
};
