#pragma once

#include "drive_file_system.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>

class FatMount;

// A throw-away drive map in a temporary folder: "c:" links to <tmp>/c, and
// tests add what else they need. Paths given to its helpers are relative to
// the temporary folder.
//
// With KORVANE_FIXTURE_FAT=1 in the environment, "c" is a FAT image mounted
// through FUSE, so the same tests run on a real FAT file system; its file
// systems then let copies onto that mount go ahead, which a user's never do.
class FixtureDrive {
  public:
    FixtureDrive();
    ~FixtureDrive();

    // Whether "c" is on FAT; and, when it is asked for but cannot be had
    // here, why (for a test to skip with), else "".
    static bool OnFat();
    static QString SkipReason();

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
    std::unique_ptr<FatMount> fat_;
};

// Skips the test where "c" is on FAT and the test needs what FAT lacks.
#define SKIP_ON_FAT(why)                                                                           \
    if (FixtureDrive::OnFat())                                                                     \
    QSKIP("c: is on FAT through FUSE, which has no " why)

// Skips a whole test program where FAT is asked for but cannot be mounted.
#define SKIP_UNLESS_FIXTURE_AVAILABLE()                                                            \
    if (const QString why = FixtureDrive::SkipReason(); !why.isEmpty())                            \
    QSKIP(qPrintable(why))
