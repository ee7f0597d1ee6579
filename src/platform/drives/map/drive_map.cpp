#include "map/drive_map.h"

#include "found_drives.h"
#include "names/host_name.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

QString MappedDrive::driveText() const {
    return QString(QChar(letter)) + QLatin1Char(':');
}

static char DriveLetterOfEntryName(const std::string& name) {
    if (name.size() != 2 || name[1] != ':') {
        return 0;
    }
    const char c = name[0];
    if (c >= 'a' && c <= 'z') {
        return c;
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return 0;
}

DriveMap DriveMap::Read(const fs::path& folder) {
    DriveMap map;
    map.folder_ = folder;
    std::error_code ec;
    const bool isFolder = fs::is_directory(folder, ec);
    for (fs::directory_iterator it = isFolder ? fs::directory_iterator(folder, ec)
                                              : fs::directory_iterator(),
                                end;
         !ec && it != end; it.increment(ec)) {
        const char letter = DriveLetterOfEntryName(it->path().filename().string());
        if (letter == 0) {
            continue;
        }
        std::error_code statError;
        const fs::file_status linkStatus = it->symlink_status(statError);
        MappedDrive drive{letter, it->path(), it->path(), it->path(), {}};
        if (fs::is_symlink(linkStatus)) {
            drive.target = fs::read_symlink(it->path(), statError);
        } else if (fs::is_regular_file(linkStatus)) {
            drive.image = true;
        } else if (!fs::is_directory(linkStatus)) {
            continue;
        }
        drive.image = drive.image || fs::is_regular_file(drive.entry, statError);
        std::error_code rootError;
        if (fs::path root = fs::canonical(drive.entry, rootError); !rootError) {
            drive.root = std::move(root);
        }
        // "c:" and "C:" side by side: the lower-case entry, as Wine writes it, wins.
        auto same = std::find_if(map.drives_.begin(), map.drives_.end(),
                                 [&](const MappedDrive& d) { return d.letter == letter; });
        if (same == map.drives_.end()) {
            map.drives_.push_back(std::move(drive));
        } else if (it->path().filename().string()[0] == letter) {
            *same = std::move(drive);
        }
    }
    if (!map.find('z')) {
        map.drives_.push_back({'z', "/", "/", "/", {}});
    }
    map.sort();
    return map;
}

DriveMap DriveMap::Read(const fs::path& folder, const fs::path& mountTable) {
    DriveMap map = Read(folder);
    char next = 'c';
    for (const FoundDrive& found : FindSystemDrives(mountTable)) {
        const bool named =
            std::any_of(map.drives_.begin(), map.drives_.end(),
                        [&](const MappedDrive& d) { return d.root == found.mountPoint; });
        if (named) {
            continue; // the map names this disk already: the map wins
        }
        while (next <= 'z' && map.find(next)) {
            ++next;
        }
        if (next > 'z') {
            break;
        }
        QString origin = QStringLiteral("found: the FAT disk mounted at %1")
                             .arg(TextFromHostName(found.mountPoint.native()));
        if (!found.label.isEmpty()) {
            origin += QStringLiteral(", label %1").arg(found.label);
        }
        map.drives_.push_back({next, found.mountPoint, found.mountPoint, found.mountPoint, origin});
    }
    map.sort();
    return map;
}

void DriveMap::sort() {
    std::sort(drives_.begin(), drives_.end(),
              [](const MappedDrive& a, const MappedDrive& b) { return a.letter < b.letter; });
}

fs::path DriveMap::DefaultFolder() {
    if (const char* drives = std::getenv("KORVANE_DRIVES"); drives && *drives) {
        return drives;
    }
    // $XDG_DATA_HOME, else ~/.local/share; without a home Qt gives "//.local/share".
    const QString data =
        QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    return fs::path(QFile::encodeName(data).toStdString()) / "korvane" / "drives";
}

const MappedDrive* DriveMap::find(char letter) const {
    if (letter >= 'A' && letter <= 'Z') {
        letter = static_cast<char>(letter - 'A' + 'a');
    }
    for (const MappedDrive& drive : drives_) {
        if (drive.letter == letter) {
            return &drive;
        }
    }
    return nullptr;
}
