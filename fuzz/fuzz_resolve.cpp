// Drive-letter paths against a small tree whose links stay on the drive or
// lead off it. Whatever the path, nothing outside the drive's root is read,
// listed or written: the files out there hold a mark that no answer may
// carry, and their bytes never change. Resolution never yields an empty, "."
// or ".." component, lands only on a mapped drive, gives a drive path that
// resolves to itself, and nothing but PlatformError is raised.

#include "drive_file_system.h"
#include "fuzz_support.h"
#include "names/host_name.h"
#include "platform_error.h"

#include <QFile>

#include <fstream>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::unique_ptr<DriveFileSystem> files;
fs::path top;
const QByteArray kOutsideMark = "OUTSIDE-THE-DRIVE";

void Write(const fs::path& path, const std::string& content) {
    std::ofstream(path) << content;
}

QByteArray OutsideBytes() {
    QByteArray all;
    for (const char* name : {"secret.bmp", "logo.sys", "deep/secret.bmp"}) {
        QFile file(QString::fromStdString((top / "outside" / name).string()));
        file.open(QIODevice::ReadOnly);
        all += file.readAll();
    }
    return all;
}

void CheckNoOutsideName(const QStringList& names) {
    for (const QString& name : names) {
        Check(!name.startsWith(QStringLiteral("outside-only")), "a name from outside listed");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    top = FuzzFolder("resolve");
    const fs::path c = top / "c";
    fs::create_directories(c / "Windows" / "System");
    fs::create_directories(c / "Pictures");
    fs::create_directories(top / "map");
    fs::create_directories(top / "outside" / "deep" / "outside-only-folder");
    Write(c / "Readme.txt", "x");
    Write(c / "README.TXT", "x");
    Write(c / ".hidden", "x");
    Write(c / "Windows" / "LOGOW.SYS", "x");
    Write(c / "Windows" / "logow.old", "x");
    Write(c / "Pictures" / "sun.bmp", "x");
    for (const char* name : {"secret.bmp", "logo.sys", "deep/secret.bmp", "outside-only.bmp"}) {
        Write(top / "outside" / name, kOutsideMark.toStdString());
    }
    // Links that stay on the drive...
    fs::create_symlink("Pictures/sun.bmp", c / "link.bmp");
    fs::create_symlink("../Pictures", c / "Windows" / "pics");
    fs::create_symlink("Windows/System", c / "sys");
    fs::create_symlink("loop", c / "loop");
    // ...and links that lead off it, absolute or by climbing.
    fs::create_symlink(top / "outside", c / "abs");
    fs::create_symlink("../outside", c / "up");
    fs::create_symlink("../../outside/secret.bmp", c / "Windows" / "logos.sys");
    fs::create_symlink("../outside/logo.sys", c / "logo.sys");
    fs::create_symlink("pics/../../outside/deep", c / "Windows" / "twisty");
    fs::create_symlink(c, top / "map" / "c:");
    fs::create_symlink(c / "Windows", top / "map" / "D:");
    fs::create_symlink(top / "nowhere", top / "map" / "e:");
    // z: would be "/" unless the map names it: a fuzzer that installs must
    // never reach the machine's own files.
    fs::create_directories(top / "z");
    fs::create_symlink(top / "z", top / "map" / "z:");
    files = std::make_unique<DriveFileSystem>(DriveMap::Read(top / "map"), c / "Pictures");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SlowInputGuard guard;
    // The first byte picks what is done with the path; the rest is the path.
    const int action = size > 0 ? data[0] % 4 : 0;
    const QString path = InputText(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
    const QByteArray outsideBefore = OutsideBytes();
    try {
        const ResolvedPath resolved = files->Resolve(path);
        Check(resolved.existing <= resolved.components.size(), "more existing than components");
        for (const QString& component : resolved.components) {
            Check(!component.isEmpty() && component != u"." && component != u"..",
                  "an empty, . or .. component");
            Check(!component.contains(u'/') && !component.contains(u'\\') &&
                      !component.contains(QChar(0)),
                  "a separator or NUL inside a component");
            // Nor in the bytes it stands for, escapes undone.
            const std::string bytes = HostNameFromText(component);
            Check(bytes.find('/') == std::string::npos && bytes.find('\0') == std::string::npos &&
                      bytes != "." && bytes != "..",
                  "a component whose bytes hold a separator or NUL, or are . or ..");
        }
        Check(QByteArrayView("cdez").contains(resolved.letter), "a path on a drive not mapped");
        // What a resolution shows is a path that resolves to itself.
        const ResolvedPath again = files->Resolve(resolved.drivePath());
        Check(again.letter == resolved.letter && again.components == resolved.components &&
                  again.existing == resolved.existing,
              "a drive path that does not resolve to itself");
        if (action == 1) {
            CheckNoOutsideName(files->ListSubdirectories(resolved));
            CheckNoOutsideName(files->ListFiles(resolved, FilePattern(QStringLiteral("*"))));
        } else if (action == 2) {
            OpenedFile opened = files->OpenForReading(path);
            char buffer[64] = {};
            const ssize_t got = ::read(opened.fd.get(), buffer, sizeof buffer - 1);
            Check(got < 0 || !QByteArray(buffer, int(got)).contains(kOutsideMark),
                  "bytes from outside the drive read");
        } else if (action == 3 && resolved.exists()) {
            files->CopyFile(QStringLiteral("c:\\Pictures\\sun.bmp"), path);
        }
    } catch (const PlatformError& error) {
        Check(error.number() != 0 && !error.description().isEmpty(), "an error without words");
    }
    try {
        const QString name = files->LookUpName(path);
        Check(!name.startsWith(u'.'), "a hidden name found");
        Check(!name.startsWith(QStringLiteral("outside-only")), "a name from outside found");
        Check(HostNameFromText(name).find('/') == std::string::npos, "a path found as a name");
    } catch (const PlatformError&) {
    }
    Check(OutsideBytes() == outsideBefore, "a file outside the drive was written");
    return 0;
}
