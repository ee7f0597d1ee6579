#include "image_bench.h"

#include "baselines.h"
#include "drive_file_system.h"
#include "interleaved.h"
#include "spawn_reading.h"

#include "image_bench_steps.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path root;
fs::path ListImage() {
    return root / "image-list" / "big.img";
}
fs::path ReplaceImage() {
    return root / "image-replace" / "c.img";
}

void MakeFixtures() {
    const fs::path list = ListImage().parent_path();
    if (!fs::exists(list / ".complete-2")) {
        fs::remove_all(list);
        WriteBigFolder(list / "files" / "BIG");
        fs::create_directories(list / "files" / "ONE" / "TWO" / "THREE");
        std::ofstream(list / "files" / "ONE" / "TWO" / "THREE" / "LOGOW.SYS") << "logo";
        RunShell("cd " + list.string() + " && mkfs.fat -C -F 16 big.img 65536 && " +
                 "mcopy -s -i big.img files/BIG files/ONE ::");
        std::ofstream(list / ".complete-2");
    }
    const fs::path replace = ReplaceImage().parent_path();
    fs::remove_all(replace);
    fs::create_directories(replace / "a");
    fs::create_directories(replace / "map");
    RunShell("cd " + replace.string() + " && " + ReplacementImageSteps("c.img"));
    fs::create_symlink(ReplaceImage(), replace / "map" / "c:");
    fs::create_symlink(replace / "a", replace / "map" / "a:");
    fs::create_directories(list / "map");
    if (!fs::exists(list / "map" / "c:")) {
        fs::create_symlink(ListImage(), list / "map" / "c:");
    }
}

// mtools as Korvane's runner sets it up, drive k: on one image, for the
// plain programs' commands.
struct PlainMtools {
    std::vector<std::string> environment;
    std::vector<char*> envp;

    explicit PlainMtools(const fs::path& image) {
        const fs::path rc = image.parent_path() / (image.filename().string() + ".mtoolsrc");
        std::ofstream(rc) << MtoolsConfiguration(image);
        environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/nonexistent",
                       "MTOOLSRC=" + rc.string(), "LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
        for (std::string& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
    int run(std::vector<std::string> args, std::string* output = nullptr) const {
        return RunReading(std::move(args), const_cast<char**>(envp.data()), output);
    }
    // The entries of an mdir listing, as a plain program takes them apart.
    std::vector<std::pair<std::string, bool>> entries(const std::string& path) const {
        std::string output;
        run({"mdir", path}, &output);
        std::vector<std::pair<std::string, bool>> found;
        std::string name;
        bool folder = false;
        for (std::size_t at = 0; at < output.size();) {
            const std::size_t end = std::min(output.find('\n', at), output.size());
            if (ParseMdirLine(std::string_view(output).substr(at, end - at), name, folder)) {
                found.emplace_back(std::move(name), folder);
            }
            at = end + 1;
        }
        return found;
    }
};

} // namespace

fs::path ImageListMap(const fs::path& fixturesRoot) {
    root = fixturesRoot;
    MakeFixtures();
    return ListImage().parent_path() / "map";
}

Pair ImageFirstListing(const fs::path& fixturesRoot, int repetitions) {
    root = fixturesRoot;
    MakeFixtures();
    const fs::path map = ListImage().parent_path() / "map";
    const FilePattern all(QStringLiteral("*"));
    const PlainMtools plain(ListImage());
    return Interleave(
        repetitions,
        [&] {
            // A session of its own: the map read, the folder found, listed.
            const DriveFileSystem files(DriveMap::Read(map), "/");
            QStringList names =
                files.ListFiles(files.ResolveDirectory(QStringLiteral("c:\\big")), all);
            volatile qsizetype kept = names.size();
            (void)kept;
        },
        [&] {
            // The folder's own line, then its listing, sorted, as text.
            const auto line = plain.entries("k:/BI[G]");
            if (line.size() != 1 || !line.front().second) {
                return;
            }
            std::vector<std::string> names;
            for (auto& [name, folder] : plain.entries("k:/" + line.front().first)) {
                if (!folder) {
                    names.push_back(std::move(name));
                }
            }
            SortLikeTheLists(names);
            QStringList text = AsText(names);
            volatile qsizetype kept = text.size();
            (void)kept;
        });
}

Pair ImageLookUpThreeDeep(const fs::path& fixturesRoot, int repetitions) {
    root = fixturesRoot;
    MakeFixtures();
    const DriveFileSystem files(DriveMap::Read(ListImage().parent_path() / "map"), "/");
    const PlainMtools plain(ListImage());
    return Interleave(
        repetitions,
        [&] {
            QString name = files.LookUpName(QStringLiteral("c:\\one\\two\\three\\logow.sys"));
            volatile qsizetype kept = name.size();
            (void)kept;
        },
        [&] {
            // One mdir of the path; mdir without -a shows ordinary files
            // alone. Its line gives the stored name.
            const auto line = plain.entries("k:/one/two/three/logow.sys");
            QString name = line.size() == 1 && !line.front().second
                               ? QString::fromStdString(line.front().first)
                               : QString();
            volatile qsizetype kept = name.size();
            (void)kept;
        });
}

namespace {

// Korvane's copy of one.bmp and two.bmp in turn over C:\WINDOWS\LOGOW.SYS,
// against `baseline` handed the host path of the same picture.
template <typename Baseline>
Pair AlternatePictures(int repetitions, const DriveFileSystem& files, const fs::path& pictures,
                       Baseline baseline) {
    int ours = 0;
    int theirs = 0;
    return Interleave(
        repetitions,
        [&] {
            files.CopyFile(++ours % 2 ? QStringLiteral("a:\\two.bmp")
                                      : QStringLiteral("a:\\one.bmp"),
                           QStringLiteral("c:\\windows\\logow.sys"));
        },
        [&] { baseline((pictures / (++theirs % 2 ? "two.bmp" : "one.bmp")).string()); });
}

// A replacement of WINDOWS/LOGOW.SYS by plain mtools commands spawned
// directly, the ones Korvane's replacement runs, in its order: the root
// and the folder listed (the journal's name, the temporary names, the free
// room), the file's marks and first cluster read, the journal written, the
// dirty flag set, the new copy marked whole, two renames, marks put back,
// the old copy removed, the flag put back, the journal removed; the image
// flushed in-process after each change. No fsck.fat.
struct PlainReplacement {
    fs::path image;
    off_t dirtyAt; // the boot sector's dirty byte: 0x25 on FAT12/16, 0x41 on FAT32
    std::string journal;
    PlainMtools mtools;
    int fd = -1;

    PlainReplacement(const fs::path& img, off_t dirtyByte)
        : image(img), dirtyAt(dirtyByte), mtools(img) {
        journal = (image.parent_path() / "journal").string();
        std::ofstream(journal) << "korvane journal 2\nchecked clean, dirty flag 0\nk:/WINDOWS\n"
                                  "LOGOW.SYS\nA\nold 3 131072 LOGOW.SYS\nnew 131072\nend\n";
        fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~PlainReplacement() { ::close(fd); }
    PlainReplacement(const PlainReplacement&) = delete;
    PlainReplacement& operator=(const PlainReplacement&) = delete;

    void run(std::vector<std::string> args) const {
        std::string output;
        mtools.run(std::move(args), &output);
    }
    void change(std::vector<std::string> args) const {
        run(std::move(args));
        ::fsync(fd);
    }
    void dirty(unsigned char flag) const {
        [[maybe_unused]] ssize_t written = ::pwrite(fd, &flag, 1, dirtyAt);
        ::fsync(fd);
    }
    void replace(const std::string& picture) const { ReplaceLikeKorvane(*this, journal, picture); }
};

// A later install of the session into `image` by Korvane, against the plain
// replacement on a copy of the image of its own: its writes on Korvane's
// image would be another program's, and Korvane rightly checks such an
// image again before it writes.
Pair LaterInstalls(const fs::path& image, off_t dirtyByte, int repetitions) {
    const fs::path dir = image.parent_path();
    const DriveFileSystem files(DriveMap::Read(dir / "map"), "/");
    // The session's first install checks the image; the row times the
    // later ones.
    files.CopyFile(QStringLiteral("a:\\one.bmp"), QStringLiteral("c:\\windows\\logow.sys"));
    const fs::path plainImage = dir / "plain.img";
    RunShell("cp --sparse=always " + image.string() + " " + plainImage.string());
    const PlainReplacement plain(plainImage, dirtyByte);
    return AlternatePictures(repetitions, files, dir / "a",
                             [&](const std::string& picture) { plain.replace(picture); });
}

} // namespace

Pair ImageReplacement(const fs::path& fixturesRoot, int repetitions) {
    root = fixturesRoot;
    MakeFixtures();
    return LaterInstalls(ReplaceImage(), 0x25, repetitions);
}

// --- a crowded folder, and a large partition ---------------------------------

namespace {

fs::path CrowdedImage() {
    return root / "image-crowded" / "c.img";
}
fs::path LargeDisk() {
    return root / "image-large" / "disk.img";
}

std::uint32_t Little(const std::vector<unsigned char>& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | bytes[at + std::size_t(i)];
    }
    return value;
}

void PutLittle(unsigned char* at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i, value >>= 8) {
        at[i] = static_cast<unsigned char>(value & 0xff);
    }
}

bool ReadAt(int fd, void* into, std::size_t n, std::uint64_t at) {
    return ::pread(fd, into, n, off_t(at)) == ssize_t(n);
}
bool WriteAt(int fd, const void* from, std::size_t n, std::uint64_t at) {
    return ::pwrite(fd, from, n, off_t(at)) == ssize_t(n);
}

// Adds `count` empty files F0000000.BMP... to the folder WINDOWS of a FAT32
// image at its start, written straight into the directory in one step:
// mcopy of as many files takes minutes, since each new name is compared
// with every name before it. The folder's chain is lengthened from free
// clusters, both FATs and the info sector's free count are kept right.
bool FillFolder(const fs::path& image, int count) {
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<unsigned char> boot(512);
    bool ok = ReadAt(fd, boot.data(), boot.size(), 0);
    const std::uint32_t sector = Little(boot, 11, 2), perCluster = Little(boot, 13, 1),
                        reserved = Little(boot, 14, 2), fats = Little(boot, 16, 1),
                        fatSectors = Little(boot, 36, 4), rootCluster = Little(boot, 44, 4),
                        info = Little(boot, 48, 2);
    const std::uint64_t clusterBytes = std::uint64_t(sector) * perCluster;
    const std::uint64_t dataAt = std::uint64_t(reserved + fats * fatSectors) * sector;
    auto clusterAt = [&](std::uint32_t c) { return dataAt + (c - 2) * clusterBytes; };
    std::vector<unsigned char> fat(std::size_t(fatSectors) * sector);
    ok = ok && ReadAt(fd, fat.data(), fat.size(), std::uint64_t(reserved) * sector);
    auto next = [&](std::uint32_t c) { return Little(fat, c * 4, 4) & 0x0FFFFFFF; };
    // The folder's first cluster, from the root's first cluster.
    std::vector<unsigned char> folder(clusterBytes);
    ok = ok && ReadAt(fd, folder.data(), folder.size(), clusterAt(rootCluster));
    std::uint32_t first = 0;
    for (std::size_t at = 0; ok && at < folder.size(); at += 32) {
        if (std::memcmp(&folder[at], "WINDOWS    ", 11) == 0 && (folder[at + 11] & 0x10)) {
            first = Little(folder, at + 20, 2) << 16 | Little(folder, at + 26, 2);
        }
    }
    ok = ok && first >= 2 && next(first) >= 0x0FFFFFF8 &&
         ReadAt(fd, folder.data(), folder.size(), clusterAt(first));
    std::size_t used = 0;
    while (used < folder.size() && folder[used] != 0) {
        used += 32;
    }
    const std::size_t total = used + std::size_t(count) * 32;
    const std::size_t clusters = (total + clusterBytes - 1) / clusterBytes;
    folder.resize(clusters * clusterBytes, 0);
    for (int i = 0; i < count; ++i) {
        unsigned char* entry = &folder[used + std::size_t(i) * 32];
        char name[12];
        std::snprintf(name, sizeof name, "F%07dBMP", i);
        std::memcpy(entry, name, 11);
        entry[11] = 0x20;                                   // archive
        const std::uint32_t day = (20 << 9) | (1 << 5) | 1; // 2000-01-01
        PutLittle(entry + 16, day, 2);
        PutLittle(entry + 18, day, 2);
        PutLittle(entry + 24, day, 2);
    }
    // The chain: the first cluster, then free ones.
    std::vector<std::uint32_t> chain{first};
    for (std::uint32_t c = 2; ok && chain.size() < clusters && c < fat.size() / 4; ++c) {
        if (next(c) == 0) {
            PutLittle(&fat[chain.back() * 4], c, 4);
            chain.push_back(c);
        }
    }
    ok = ok && chain.size() == clusters;
    PutLittle(&fat[chain.back() * 4], 0x0FFFFFFF, 4);
    for (std::uint32_t copy = 0; ok && copy < fats; ++copy) {
        ok = WriteAt(fd, fat.data(), fat.size(),
                     (std::uint64_t(reserved) + std::uint64_t(copy) * fatSectors) * sector);
    }
    for (std::size_t i = 0; ok && i < chain.size(); ++i) {
        ok = WriteAt(fd, &folder[i * clusterBytes], clusterBytes, clusterAt(chain[i]));
    }
    std::vector<unsigned char> infoSector(512);
    const std::uint64_t infoAt = std::uint64_t(info) * sector;
    ok = ok && ReadAt(fd, infoSector.data(), infoSector.size(), infoAt);
    PutLittle(&infoSector[488], Little(infoSector, 488, 4) - std::uint32_t(chain.size() - 1), 4);
    ok = ok && WriteAt(fd, infoSector.data(), infoSector.size(), infoAt);
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok;
}

// The image's folder emptied, with the two pictures a row copies in turn
// (128 KiB each) and the map; the folder.
fs::path FreshFolderFor(const fs::path& image) {
    const fs::path dir = image.parent_path();
    fs::remove_all(dir);
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "map");
    RunShell(
        "cd " + dir.string() +
        " && head -c 131072 /dev/urandom > a/one.bmp && head -c 131072 /dev/urandom > a/two.bmp");
    fs::create_symlink(image, dir / "map" / "c:");
    fs::create_symlink(dir / "a", dir / "map" / "a:");
    return dir;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

double MakeCrowdedImage(const fs::path& fixturesRoot) {
    root = fixturesRoot;
    const auto start = std::chrono::steady_clock::now();
    const fs::path dir = FreshFolderFor(CrowdedImage());
    // 512 MiB, sparse, 4 KiB clusters.
    RunShell("cd " + dir.string() + " && mkfs.fat -C -F 32 -s 8 c.img 524288 && " +
             "mmd -i c.img ::WINDOWS && mcopy -i c.img a/one.bmp ::WINDOWS/LOGOW.SYS");
    const bool filled = FillFolder(CrowdedImage(), 65000);
    const double made = Since(start);
    if (!filled || RunReading({"fsck.fat", "-n", CrowdedImage().string()}) != 0) {
        std::fprintf(stderr, "the crowded image could not be made\n");
        return -1;
    }
    return made;
}

Pair CrowdedInstall(const fs::path& fixturesRoot, int repetitions) {
    root = fixturesRoot;
    return LaterInstalls(CrowdedImage(), 0x41, repetitions);
}

Timings CrowdedCheck(const fs::path& fixturesRoot, int repetitions) {
    root = fixturesRoot;
    Timings timings;
    auto check = [] { RunReading({"fsck.fat", "-n", CrowdedImage().string()}); };
    TimeOnce(check);
    for (int i = 0; i < repetitions; ++i) {
        timings.seconds.push_back(TimeOnce(check));
    }
    return timings;
}

namespace {

constexpr std::uint64_t kPartitionStart = 2048; // sectors
constexpr std::uint64_t kPartitionBytes = std::uint64_t(4) << 30;

// A field of /proc/<pid>/status or /proc/meminfo, in bytes; 0 when absent.
std::uint64_t FieldBytes(const std::string& file, const char* field) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(std::strlen(field))) * 1024;
        }
    }
    return 0;
}

// The pids of this process's children, from every thread's list.
std::vector<pid_t> Children() {
    std::vector<pid_t> pids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid; in >> pid;) {
            pids.push_back(pid);
        }
    }
    return pids;
}

} // namespace

double MakeLargeDisk(const fs::path& fixturesRoot) {
    root = fixturesRoot;
    const auto start = std::chrono::steady_clock::now();
    const fs::path dir = FreshFolderFor(LargeDisk());
    {
        std::ofstream(LargeDisk()).close();
        fs::resize_file(LargeDisk(), kPartitionStart * 512 + kPartitionBytes);
        // One primary partition of type 0x0C (FAT32, LBA) and the MBR's mark.
        unsigned char mbr[512] = {};
        unsigned char* entry = mbr + 446;
        entry[4] = 0x0C;
        PutLittle(entry + 8, std::uint32_t(kPartitionStart), 4);
        PutLittle(entry + 12, std::uint32_t(kPartitionBytes / 512), 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        const int fd = ::open(LargeDisk().c_str(), O_RDWR | O_CLOEXEC);
        const bool written = fd >= 0 && WriteAt(fd, mbr, sizeof mbr, 0) && ::fsync(fd) == 0;
        ::close(fd);
        if (!written) {
            return -1;
        }
    }
    const std::string volume = LargeDisk().string() + "@@" + std::to_string(kPartitionStart * 512);
    RunShell("mkfs.fat -F 32 --offset " + std::to_string(kPartitionStart) + " " +
             LargeDisk().string() + " " + std::to_string(kPartitionBytes / 1024) + " && mmd -i " +
             volume + " ::WINDOWS && mcopy -i " + volume + " " + (dir / "a" / "one.bmp").string() +
             " ::WINDOWS/LOGOW.SYS");
    if (RunReading({"mtype", "-i", volume, "::WINDOWS/LOGOW.SYS"}) != 0) {
        std::fprintf(stderr, "the large disk could not be made\n");
        return -1;
    }
    return Since(start);
}

InstallMemory MemoryOfFirstInstall(const fs::path& fixturesRoot) {
    root = fixturesRoot;
    const fs::path dir = LargeDisk().parent_path();
    InstallMemory memory;
    const std::uint64_t idleRss = FieldBytes("/proc/self/status", "VmRSS:");
    const std::uint64_t idleShmem = FieldBytes("/proc/meminfo", "Shmem:");
    // Resets this process's peak to what it holds now.
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
    std::string ours;
    std::getline(std::ifstream("/proc/self/comm"), ours);
    std::atomic<bool> done = false;
    std::uint64_t peakShmem = idleShmem;
    // Each child's peak so far, looked at every millisecond; the last look
    // before it ends is its peak but for what it grew by in that time.
    std::thread sampler([&] {
        while (!done) {
            peakShmem = std::max(peakShmem, FieldBytes("/proc/meminfo", "Shmem:"));
            for (pid_t pid : Children()) {
                const std::string proc = "/proc/" + std::to_string(pid);
                std::string name;
                std::getline(std::ifstream(proc + "/comm"), name);
                const std::uint64_t peak = FieldBytes(proc + "/status", "VmHWM:");
                // Between fork and exec a child is still a copy of this
                // process, whose pages it shares.
                if (!name.empty() && name != ours) {
                    memory.children[name] = std::max(memory.children[name], peak);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    {
        // A drive of its own: this install is the first of its session.
        const DriveFileSystem files(DriveMap::Read(dir / "map"), "/");
        try {
            files.CopyFile(QStringLiteral("a:\\two.bmp"), QStringLiteral("c:\\windows\\logow.sys"));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the install onto the large disk failed: %s\n", e.what());
        }
    }
    memory.seconds = Since(start);
    done = true;
    sampler.join();
    memory.korvane = FieldBytes("/proc/self/status", "VmHWM:") - idleRss;
    memory.shmem = peakShmem - idleShmem;
    return memory;
}
