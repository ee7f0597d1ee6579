#include "map/drive_map.h"

#include "found_drives.h"
#include "found_letters.h"
#include "host/directory_scan.h"
#include "host/file_descriptor.h"
#include "names/ascii.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace fs = std::filesystem;

QString MappedDrive::driveText() const {
    return QString(QChar(letter)) + QLatin1Char(':');
}

namespace {

char DriveLetterOfEntryName(std::string_view name) {
    if (name.size() != 2 || name[1] != ':') {
        return 0;
    }
    return DriveLetterOf(static_cast<unsigned char>(name[0]));
}

// The drive that the entry `name` of the map folder open at `folderFd`
// stands for: a directory, a file (a disk image) or a link to either, which
// is followed. `type` is the scan's, DT_UNKNOWN where the file system gives
// none.
std::optional<MappedDrive> DriveOfEntry(int folderFd, const fs::path& folder,
                                        const std::string& name, unsigned char type) {
    const char letter = DriveLetterOfEntryName(name);
    if (letter == 0) {
        return std::nullopt;
    }
    struct stat st;
    if (type == DT_UNKNOWN && ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = static_cast<unsigned char>(IFTODT(st.st_mode));
    }
    if (type != DT_LNK && type != DT_REG && type != DT_DIR) {
        return std::nullopt;
    }
    const fs::path entry = folder / name;
    MappedDrive drive{letter, entry, entry, entry, {}};
    std::error_code error;
    if (type == DT_LNK) {
        if (fs::path target = fs::read_symlink(entry, error); !error) {
            drive.target = std::move(target);
        }
    }
    drive.image =
        type == DT_REG || (::fstatat(folderFd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode));
    if (fs::path root = fs::canonical(entry, error); !error) {
        drive.root = std::move(root);
    }
    return drive;
}

} // namespace

DriveMap DriveMap::Read(const fs::path& folder) {
    DriveMap map;
    map.folder_ = folder;
    // A folder that cannot be opened gives no entries, and one whose reading
    // fails part way the entries read until then: the map is what could be
    // read of it.
    const FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.valid()) {
        [[maybe_unused]] const int unread =
            ScanDirectory(folderFd.get(), [&](std::string_view entryName, unsigned char type) {
                const std::string name(entryName);
                std::optional<MappedDrive> drive = DriveOfEntry(folderFd.get(), folder, name, type);
                if (!drive) {
                    return;
                }
                // "c:" and "C:" side by side: the lower-case entry, as Wine writes it, wins.
                auto same =
                    std::find_if(map.drives_.begin(), map.drives_.end(),
                                 [&](const MappedDrive& d) { return d.letter == drive->letter; });
                if (same == map.drives_.end()) {
                    map.drives_.push_back(std::move(*drive));
                } else if (name[0] == drive->letter) {
                    *same = std::move(*drive);
                }
            });
    }
    if (!map.find('z')) {
        map.drives_.push_back({'z', "/", "/", "/", {}});
    }
    map.sort();
    return map;
}

DriveMap DriveMap::Read(const fs::path& folder, const fs::path& mountTable) {
    LetterBook letters;
    return Read(folder, mountTable, letters);
}

DriveMap DriveMap::Read(const fs::path& folder, const fs::path& mountTable, LetterBook& letters) {
    DriveMap map = Read(folder);
    map.drives_ = LetterFoundDrives(std::move(map.drives_), FindSystemDrives(mountTable), letters);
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
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray home = qgetenv("HOME");
    auto isText = [](const QByteArray& bytes) {
        return QString::fromUtf8(bytes).toUtf8() == bytes;
    };
    if (!isText(dataHome) || !isText(home)) {
        // Qt answers in text, which cannot hold such a folder: its bytes are
        // taken by the same rule.
        const fs::path data = dataHome.startsWith('/')
                                  ? fs::path(dataHome.toStdString())
                                  : fs::path(home.toStdString()) / ".local" / "share";
        return data.lexically_normal() / "korvane" / "drives";
    }
    // $XDG_DATA_HOME, else ~/.local/share; without a home Qt gives "//.local/share".
    const QString data =
        QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    return fs::path(QFile::encodeName(data).toStdString()) / "korvane" / "drives";
}

const MappedDrive* DriveMap::find(char letter) const {
    letter = AsciiLower(letter);
    for (const MappedDrive& drive : drives_) {
        if (drive.letter == letter) {
            return &drive;
        }
    }
    return nullptr;
}
