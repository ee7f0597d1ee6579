// Drive-letter paths against a small tree: resolution never leaves the
// drive's root, never yields an empty, "." or ".." component, and raises
// nothing but PlatformError; LookUpName likewise.

#include "drive_file_system.h"
#include "fuzz_support.h"
#include "platform_error.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

std::unique_ptr<DriveFileSystem> files;

void Touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path top = FuzzFolder("resolve");
    fs::create_directories(top / "c" / "Windows" / "System");
    fs::create_directories(top / "c" / "Pictures");
    fs::create_directories(top / "map");
    Touch(top / "c" / "Readme.txt");
    Touch(top / "c" / "README.TXT");
    Touch(top / "c" / ".hidden");
    Touch(top / "c" / "Windows" / "LOGOW.SYS");
    Touch(top / "c" / "Windows" / "logow.old");
    Touch(top / "c" / "Pictures" / "sun.bmp");
    fs::create_symlink(top / "c", top / "map" / "c:");
    fs::create_symlink(top / "c" / "Windows", top / "map" / "D:");
    fs::create_symlink(top / "nowhere", top / "map" / "e:");
    fs::create_symlink(top / "c" / "Pictures" / "sun.bmp", top / "c" / "link.bmp");
    files = std::make_unique<DriveFileSystem>(DriveMap::Read(top / "map"), top / "c" / "Pictures");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SlowInputGuard guard;
    const QString path = InputText(data, size);
    try {
        const ResolvedPath resolved = files->Resolve(path);
        Check(resolved.existing <= resolved.components.size(), "more existing than components");
        for (const QString& component : resolved.components) {
            Check(!component.isEmpty() && component != u"." && component != u"..",
                  "an empty, . or .. component");
            Check(!component.contains(u'/') && !component.contains(u'\\') &&
                      !component.contains(QChar(0)),
                  "a separator or NUL inside a component");
        }
        const fs::path host = resolved.host().lexically_normal();
        const std::string root = resolved.root.lexically_normal().string();
        Check(host.string().compare(0, root.size(), root) == 0, "a host path outside the root");
        Check(resolved.drivePath().startsWith(QChar(resolved.letter)),
              "a drive path off its drive");
    } catch (const PlatformError& error) {
        Check(error.number() != 0 && !error.description().isEmpty(), "an error without words");
    }
    try {
        const QString name = files->LookUpName(path);
        Check(!name.startsWith(u'.'), "a hidden name found");
    } catch (const PlatformError&) {
    }
    return 0;
}
