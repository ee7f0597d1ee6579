// The drive-map reader over folders made from the input: each line names an
// entry, "name" for a directory or "name<TAB>target" for a link. Whatever the
// folder holds, the map has each letter at most once, in order, in lower
// case, and only from "<letter>:" entries.

#include "drive_file_system.h"
#include "fuzz_support.h"
#include "map/drive_map.h"
#include "platform_error.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = FuzzFolder("drive-map");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path map = folder / "map";
    std::error_code ec;
    fs::remove_all(map, ec);
    fs::create_directories(map);
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (int entries = 0; start <= input.size() && entries < 32; ++entries) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        const std::size_t tab = line.find('\t');
        const std::string name = line.substr(0, tab);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos || name.size() > 200) {
            continue;
        }
        if (tab == std::string::npos) {
            fs::create_directory(map / name, ec);
        } else {
            const std::string target = line.substr(tab + 1);
            if (!target.empty() && target.find('\0') == std::string::npos) {
                fs::create_symlink(target, map / name, ec);
            }
        }
    }

    SlowInputGuard guard;
    const DriveMap read = DriveMap::Read(map);
    char previous = 0;
    for (const MappedDrive& drive : read.drives()) {
        Check(drive.letter >= 'a' && drive.letter <= 'z', "a letter that is no lower-case letter");
        Check(drive.letter > previous, "letters out of order or twice");
        previous = drive.letter;
        if (drive.letter == 'z' && drive.entry == "/") {
            continue; // z: on "/", there unless the map names z: itself
        }
        const std::string entry = drive.entry.filename().string();
        Check(entry.size() == 2 && entry[1] == ':' && (entry[0] | 0x20) == drive.letter,
              "a drive from an entry of another name");
    }
    Check(read.find('z') != nullptr, "no z: drive");
    const DriveFileSystem files(read, folder);
    for (const MappedDrive& drive : read.drives()) {
        try {
            files.Resolve(drive.driveText() + QStringLiteral("\\x\\..\\y"));
        } catch (const PlatformError&) {
        }
    }
    return 0;
}
