/*
 * Builds the folders that the benchmark rows read and keeps them for later runs. MakeBenchFixtures
 * sets the counts and paths whatever is wanted, then fills the folders of the wanted groups, each
 * through Once, which passes over a folder that holds its marker. The maker and the rows get a
 * listing folder's path from the same two functions, so they agree on its name. mapFor works apart
 * from this and makes a drive's map only when asked.
 */
#include "fixtures.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
}

// Made complete or not at all: a marker file is written last.
template <typename Make> void Once(const fs::path& dir, Make make) {
    // A change to what `make` does has no effect on a folder already marked; delete the folder to
    // have it made again.
    if (fs::exists(dir / ".complete")) {
        return;
    }
    // Without the marker, an interrupted run may have left some of the files, so the folder is
    // started from nothing.
    fs::remove_all(dir);
    fs::create_directories(dir);
    make();
    Touch(dir / ".complete");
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
    // Beside the drive and not in it, so that the map does not turn up in the drive's own listing:
    // root/copy gets root/copy-map, with "c:" linked to root/copy.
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
    f.fileCounts = {1000, 100000, 1000000};
    f.folderCounts = {1000, 10000, 100000};
    f.otherCaseDrive = root / "other-case";
    f.exactCaseDrive = root / "exact-case";
    f.copyDrive = root / "copy";

    const bool listing = wanted("bitmaps") || wanted("all") || wanted("keystroke") ||
                         wanted("startup") || wanted("memory");
    for (int count : listing ? f.fileCounts : std::vector<int>()) {
        const fs::path dir = f.files(count);
        Once(dir, [&] {
            std::fprintf(stderr, "making %d files in %s...\n", count, dir.c_str());
            const char* bitmapEndings[] = {".bmp", ".BMP", ".Bmp"};
            for (int i = 0; i < count; ++i) {
                // Files 0, 100 and 200 end in .bmp, .BMP and .Bmp, and so on in turn. Of the
                // others, multiples of 3 end in .DAT and the rest in .txt: Picture1.txt,
                // notes2.txt, Picture3.DAT.
                const bool bitmap = i % 100 == 0;
                std::string name =
                    (i % 2 ? "Picture" : "notes") + std::to_string(i) +
                    (bitmap ? bitmapEndings[(i / 100) % 3] : (i % 3 ? ".txt" : ".DAT"));
                Touch(dir / name);
            }
        });
    }
    for (int count : wanted("folders") ? f.folderCounts : std::vector<int>()) {
        const fs::path dir = f.folders(count);
        Once(dir, [&] {
            std::fprintf(stderr, "making %d folders in %s...\n", count, dir.c_str());
            for (int i = 0; i < count; ++i) {
                // The capital and the small first letter make the folded order differ from that of
                // bytes, which would put Folder1 before album0.
                fs::create_directory(dir / ((i % 2 ? "Folder" : "album") + std::to_string(i)));
            }
        });
    }
    if (wanted("lookup")) {
        Once(f.otherCaseDrive, [&] {
            fs::create_directories(f.otherCaseDrive / "windows");
            // With the one file that is looked up, this makes 20,000 entries.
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
            // 1 MiB, written 64 times below for the 64 MiB file.
            std::vector<char> block(1 << 20);
            for (std::size_t i = 0; i < block.size(); ++i) {
                block[i] = char(i * 7 + 3);
            }
            std::FILE* out = std::fopen((f.copyDrive / "big.bin").c_str(), "wb");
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
