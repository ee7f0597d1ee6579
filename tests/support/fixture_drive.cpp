#include "fixture_drive.h"

#include "fat_mount.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <stdexcept>

namespace fs = std::filesystem;

FixtureDrive::FixtureDrive() {
    if (!dir_.isValid()) {
        throw std::runtime_error("no temporary folder");
    }
    makeDirectory(QStringLiteral("map"));
    makeDirectory(QStringLiteral("c"));
    if (OnFat() && SkipReason().isEmpty()) {
        // The mount point has to exist and be empty, so c is made first and nothing is put in it
        // until the mount is up.
        fat_ = std::make_unique<FatMount>(dir_.filePath(QStringLiteral("c.img")),
                                          dir_.filePath(QStringLiteral("c")), 128 * 1024);
        if (!fat_->mounted()) {
            throw std::runtime_error(fat_->error().toStdString());
        }
    }
    mapDrive('c', path(QStringLiteral("c")));
}

FixtureDrive::~FixtureDrive() {
    // QTemporaryDir removes through QString names, which miss a name that is
    // not UTF-8; these go by their bytes.
    fat_.reset();
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(fs::path(dir_.path().toStdString()), ec);
}

bool FixtureDrive::OnFat() {
    return qEnvironmentVariable("KORVANE_FIXTURE_FAT") == u"1";
}

QString FixtureDrive::SkipReason() {
    if (!OnFat()) {
        return {};
    }
    const QString why = FatMount::Unavailable();
    return why.isEmpty() ? QString() : QStringLiteral("the FAT run is not made: ") + why;
}

fs::path FixtureDrive::path(const QString& relative) const {
    return fs::path(dir_.path().toStdString()) / relative.toStdString();
}

void FixtureDrive::write(const QString& relative, const QByteArray& content) const {
    // A fresh file each time: fusefat loses a file that is truncated in place.
    std::error_code ignored;
    // Removing a symbolic link takes the link itself, so a write over one leaves its target as it
    // was.
    fs::remove(path(relative), ignored);
    QFile file(QString::fromStdString(path(relative).string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        throw std::runtime_error("cannot write fixture file");
    }
}

QByteArray FixtureDrive::read(const QString& relative) const {
    QFile file(QString::fromStdString(path(relative).string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray("<missing>");
    }
    return file.readAll();
}

void FixtureDrive::makeDirectory(const QString& relative) const {
    fs::create_directories(path(relative));
}

void FixtureDrive::link(const QString& relative, const fs::path& target) const {
    // Relative, as a link that stays on its drive must be: an absolute one
    // leads off the drive whatever it names.
    const fs::path at = path(relative);
    // The path counts from the folder that holds the link: c/windows/b to <tmp>/c/a becomes
    // "../a".
    fs::create_symlink(target.is_absolute() ? fs::relative(target, at.parent_path()) : target, at);
}

void FixtureDrive::mapDrive(char letter, const fs::path& target) const {
    fs::create_symlink(target, mapFolder() / (std::string(1, letter) + ":"));
}

QStringList FixtureDrive::entries(const QString& relative) const {
    QStringList names;
    for (const auto& entry : fs::directory_iterator(path(relative))) {
        names.append(QString::fromStdString(entry.path().filename().string()));
    }
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

DriveFileSystem FixtureDrive::fileSystem(const QString& workingDirectory) const {
    // Copies onto the FUSE mount are what the FAT run is for.
    return DriveFileSystem(DriveMap::Read(mapFolder()), path(workingDirectory),
                           DriveOptions{.allowFuseFatWrites = fat_ != nullptr});
}
