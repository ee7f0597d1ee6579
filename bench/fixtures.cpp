/*
 * Builds the folder trees the benchmark runs on and hands back their paths. MakeBenchFixtures
 * fills in all paths and counts first, then makes just the wanted groups, so a returned path may
 * name a folder that was not made. Each group goes through Once, whose marker file lets a later
 * run skip the work. MakeLargeFixture keeps its files in a mounted image, which has to be
 * formatted and mounted before Once can look for its marker there.
 */
#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Without O_TRUNC a file that is already there keeps its bytes. A failed open is passed over
// without a report.
void Touch(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
}

// Made complete or not at all: a marker file is written last.
template <typename Make> void Once(const fs::path& dir, Make make) {
    // The marker says nothing of what `make` wrote: after a change to names or counts, an old
    // folder is still reused until its marker is removed.
    if (fs::exists(dir / ".complete")) {
        return;
    }
    // An interrupted run leaves files but no marker; they are cleared so that they cannot mix with
    // the new ones.
    fs::remove_all(dir);
    fs::create_directories(dir);
    make();
    // Not reached when `make` throws, so the next run starts over. The marker is one more entry in
    // the folder, beside those counted.
    Touch(dir / ".complete");
}

// Files named as in the listing rows' folders: one in a hundred a bitmap.
void NamedFiles(const fs::path& dir, int count) {
    std::fprintf(stderr, "making %d files in %s...\n", count, dir.c_str());
    const char* bitmapEndings[] = {".bmp", ".BMP", ".Bmp"};
    for (int i = 0; i < count; ++i) {
        // Bitmaps have even numbers, so they are all "notes": notes0.bmp, notes100.BMP,
        // notes200.Bmp, then notes300.bmp again. Of the others, 1 gives Picture1.txt and 3 gives
        // Picture3.DAT.
        const bool bitmap = i % 100 == 0;
        std::string name = (i % 2 ? "Picture" : "notes") + std::to_string(i) +
                           (bitmap ? bitmapEndings[(i / 100) % 3] : (i % 3 ? ".txt" : ".DAT"));
        Touch(dir / name);
    }
}

void ManyEntries(const fs::path& dir, int count) {
    for (int i = 0; i < count; ++i) {
        Touch(dir / ("Entry" + std::to_string(i) + ".dat"));
    }
}

} // namespace

fs::path BenchFixtures::files(int count) const {
    return root / "list" / ("files-" + std::to_string(count));
}

fs::path BenchFixtures::folders(int count) const {
    return root / "list" / ("dirs-" + std::to_string(count));
}

fs::path BenchFixtures::mapFor(const fs::path& drive) const {
    // The map lies beside the drive, not in it: root/copy gets root/copy-map, and emptying the
    // drive leaves the map alone.
    const fs::path map = drive.parent_path() / (drive.filename().string() + "-map");
    if (!fs::exists(map / "c:")) {
        fs::create_directories(map);
        fs::create_symlink(drive, map / "c:");
    }
    return map;
}

BenchFixtures MakeBenchFixtures(const fs::path& root,
                                const std::function<bool(const char*)>& wanted) {
    BenchFixtures f;
    f.root = root;
    f.fileCounts = {1000, 10000, 100000, 1000000};
    f.folderCounts = {1000, 10000, 100000};
    f.otherCaseDrive = root / "other-case";
    f.exactCaseDrive = root / "exact-case";
    f.copyDrive = root / "copy";

    const bool listing = wanted("listing") || wanted("keystroke") || wanted("startup") ||
                         wanted("memory") || wanted("library");
    // An unwanted group loops over an empty list, while f.fileCounts itself stays full.
    for (int count : listing ? f.fileCounts : std::vector<int>()) {
        const fs::path dir = f.files(count);
        Once(dir, [&] { NamedFiles(dir, count); });
    }
    for (int count : wanted("folders") ? f.folderCounts : std::vector<int>()) {
        const fs::path dir = f.folders(count);
        Once(dir, [&] {
            std::fprintf(stderr, "making %d folders in %s...\n", count, dir.c_str());
            for (int i = 0; i < count; ++i) {
                fs::create_directory(dir / ((i % 2 ? "Folder" : "album") + std::to_string(i)));
            }
        });
    }
    if (wanted("lookup")) {
        Once(f.otherCaseDrive, [&] {
            fs::create_directories(f.otherCaseDrive / "windows");
            // Entry0.dat to Entry19998.dat, and the one file touched next, make 20,000.
            ManyEntries(f.otherCaseDrive / "windows", 19999);
            Touch(f.otherCaseDrive / "windows" / "LOGOW.OLD");
        });
        Once(f.exactCaseDrive, [&] {
            fs::create_directories(f.exactCaseDrive / "WINDOWS");
            ManyEntries(f.exactCaseDrive / "WINDOWS", 19999);
            Touch(f.exactCaseDrive / "WINDOWS" / "logow.old");
        });
    }
    if (wanted("copy")) {
        Once(f.copyDrive, [&] {
            std::vector<char> block(1 << 20);
            for (std::size_t i = 0; i < block.size(); ++i) {
                block[i] = char(i * 7 + 3);
            }
            std::FILE* out = std::fopen((f.copyDrive / "big.bin").c_str(), "wb");
            // 64 blocks of 1 MiB each; when the open failed, the loop does not run at all.
            for (int i = 0; i < 64 && out; ++i) {
                std::fwrite(block.data(), 1, block.size(), out);
            }
            if (out) {
                std::fclose(out);
            }
        });
    }
    return f;
}

fs::path MakeLargeFixture(const fs::path& root) {
    const fs::path dir = root / "large";
    const fs::path image = dir / "ext4.img";
    const fs::path mount = dir / "mnt";
    fs::create_directories(mount);
    auto run = [](const std::string& command) { return std::system(command.c_str()) == 0; };
    // This marker lies beside the image, not inside it, so it can be read before anything is
    // mounted.
    if (!fs::exists(dir / ".formatted")) {
        // truncate would keep the contents of an image left by an unfinished format.
        fs::remove(image);
        // The 10,100,000 inodes leave 100,000 beyond kLargeCount; raising that count means raising
        // -N too.
        std::fprintf(stderr, "making an ext4 file system in %s...\n", image.c_str());
        // Room for the inodes and the folder; a sparse file takes what is used.
        if (!run("truncate -s 8G '" + image.string() +
                 "' && mkfs.ext4 -q -F -N 10100000 -O "
                 "large_dir -m 0 -E lazy_itable_init=1,lazy_journal_init=1 '" +
                 image.string() + "'")) {
            return {};
        }
        Touch(dir / ".formatted");
    }
    // An image still mounted from an earlier run passes the first test, so it is not mounted a
    // second time.
    if (!run("mountpoint -q '" + mount.string() + "'") &&
        !run("mount -o loop,noatime '" + image.string() + "' '" + mount.string() + "'")) {
        std::fprintf(stderr, "cannot mount %s (the large rows need root)\n", image.c_str());
        return {};
    }
    const fs::path files = mount / ("files-" + std::to_string(kLargeCount));
    Once(files, [&] { NamedFiles(files, kLargeCount); });
    return mount;
}
