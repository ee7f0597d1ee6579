#include "vm_disk_bench.h"

#include "drive_file_system.h"

#include "image_bench_steps.h"
#include "spawn_reading.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

fs::path root;
fs::path ListDisk() {
    return root / "vm-list" / "big.qcow2";
}
fs::path InstallDisk() {
    return root / "vm-install" / "c.qcow2";
}
// In a folder of its own: written by every baseline run, it would otherwise
// be a changed qcow2 beside Korvane's disk at each of Korvane's writes,
// which its check for disks backed by this one must read again.
fs::path PlainDisk() {
    return root / "vm-plain" / "plain.qcow2";
}

// Spawns `args` without a shell, standard input and errors on /dev/null and
// standard output into a pipe when `reading` (read to its end, as a caller
// of mdir would), else on /dev/null too; the child's pid, or -1.
pid_t Spawn(std::vector<std::string> args, char** environment, bool reading, int* out) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (reading && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (reading) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, SystemProgram(argv[0]).c_str(), &actions, nullptr,
                                      argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (reading) {
        ::close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return spawned == 0 ? child : -1;
}

int Run(std::vector<std::string> args, char** environment = environ) {
    std::string output; // read to its end, as a caller of mdir would
    return RunReading(std::move(args), environment, &output);
}

dev_t DeviceOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// qemu-storage-daemon serving `disk` (a qcow2 with no backing file) on a
// FUSE export at `mountPoint`, with the nodes Korvane's views have: for
// reading without locks and shared, for writing with QEMU's locks. Mounted
// once constructed, stopped with SIGTERM (which unmounts) when destroyed.
struct PlainDaemon {
    pid_t pid = -1;
    fs::path mountPoint;

    PlainDaemon(const fs::path& disk, const fs::path& at, bool writable) : mountPoint(at) {
        std::ofstream(mountPoint).close();
        const dev_t unmounted = DeviceOf(mountPoint);
        const std::string shared = writable ? "" : ",\"read-only\":true,\"locking\":\"off\"";
        const std::string node = writable ? "" : ",\"read-only\":true,\"force-share\":true";
        int unused = -1;
        pid = Spawn({"qemu-storage-daemon", "--blockdev",
                     "{\"driver\":\"file\",\"node-name\":\"file0\",\"filename\":\"" +
                         disk.string() + "\"" + shared + "}",
                     "--blockdev",
                     "{\"driver\":\"qcow2\",\"node-name\":\"disk0\",\"file\":\"file0\","
                     "\"backing\":null" +
                         node + "}",
                     "--export",
                     "type=fuse,id=view,node-name=disk0,mountpoint=" + mountPoint.string() +
                         ",writable=" + (writable ? "on" : "off")},
                    environ, false, &unused);
        while (pid > 0 && DeviceOf(mountPoint) == unmounted) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            ::usleep(200);
        }
    }
    ~PlainDaemon() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
};

void MakeFixtures() {
    const fs::path list = ListDisk().parent_path();
    if (!fs::exists(list / ".complete")) {
        fs::remove_all(list);
        WriteBigFolder(list / "files" / "BIG");
        RunShell("cd " + list.string() + " && mkfs.fat -C -F 16 big.img 65536 && " +
                 "mcopy -s -i big.img files/BIG :: && qemu-img convert -f raw -O qcow2 big.img " +
                 "big.qcow2 && rm big.img");
        fs::create_directories(list / "map");
        fs::create_symlink(ListDisk(), list / "map" / "c:");
        std::ofstream(list / ".complete");
    }
    const fs::path install = InstallDisk().parent_path();
    fs::remove_all(install);
    fs::remove_all(PlainDisk().parent_path());
    fs::create_directories(PlainDisk().parent_path());
    fs::create_directories(install / "a");
    fs::create_directories(install / "map");
    RunShell("cd " + install.string() + " && " + ReplacementImageSteps("c.img") +
             " && qemu-img convert -f raw -O qcow2 c.img c.qcow2 && cp c.qcow2 " +
             PlainDisk().string() +
             " && "
             "rm c.img");
    fs::create_symlink(InstallDisk(), install / "map" / "c:");
    fs::create_symlink(install / "a", install / "map" / "a:");
}

// Korvane's crash-safe replacement of WINDOWS/LOGOW.SYS as plain mtools
// commands on the export, spawned directly, in its order, with its flushes
// after each change (the export, which makes QEMU write the qcow2's
// metadata, then the disk file). No checks of the disk, no fsck.fat.
struct PlainInstall {
    std::string journal;
    std::vector<std::string> environment;
    std::vector<char*> envp;
    int exportFd = -1;
    int diskFd = -1;

    PlainInstall(const fs::path& dir, const fs::path& mountPoint) {
        std::ofstream(dir / "mtoolsrc")
            << "MTOOLS_LOWER_CASE=0\nMTOOLS_NO_VFAT=0\nMTOOLS_SKIP_CHECK=0\n"
               "MTOOLS_FAT_COMPATIBILITY=0\nMTOOLS_NAME_NUMERIC_TAIL=1\n"
               "MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1\nMTOOLS_LOCK_TIMEOUT=0\n"
               "MTOOLS_DATE_STRING=\"yyyy-mm-dd\"\ndefault_codepage=437\ndrive k: file=\""
            << mountPoint.string() << "\" codepage=437 mformat_only=0\n";
        journal = (dir / "journal").string();
        std::ofstream(journal) << "korvane journal 2\nchecked clean, dirty flag 0\nk:/WINDOWS\n"
                                  "LOGOW.SYS\nA\nold 3 131072 LOGOW.SYS\nnew 131072\nend\n";
        environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/nonexistent",
                       "MTOOLSRC=" + (dir / "mtoolsrc").string(), "LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
        for (std::string& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }

    void run(std::vector<std::string> args) const {
        Run(std::move(args), const_cast<char**>(envp.data()));
    }
    void flush() const {
        ::fsync(exportFd);
        ::fsync(diskFd);
    }
    void change(std::vector<std::string> args) const {
        run(std::move(args));
        flush();
    }
    void dirty(unsigned char flag) const {
        ::pwrite(exportFd, &flag, 1, 37); // FAT16's dirty byte
        flush();
    }
    void replace(const fs::path& disk, const fs::path& mountPoint, const std::string& picture) {
        const PlainDaemon daemon(disk, mountPoint, true);
        exportFd = ::open(mountPoint.c_str(), O_RDWR | O_CLOEXEC);
        diskFd = ::open(disk.c_str(), O_RDWR | O_CLOEXEC);
        ReplaceLikeKorvane(*this, journal, picture);
        ::close(exportFd);
        ::close(diskFd);
    }
};

} // namespace

Pair Qcow2Listing(const fs::path& fixturesRoot, int repetitions) {
    root = fixturesRoot;
    MakeFixtures();
    const fs::path dir = ListDisk().parent_path();
    const DriveFileSystem files(DriveMap::Read(dir / "map"), "/");
    const ResolvedPath big = files.Resolve(QStringLiteral("c:\\big"));
    const FilePattern all(QStringLiteral("*"));
    return Interleave(
        repetitions,
        [&] {
            QStringList names = files.ListFiles(big, all);
            volatile qsizetype kept = names.size();
            (void)kept;
        },
        [&] {
            const PlainDaemon daemon(ListDisk(), dir / "view", false);
            Run({"mdir", "-i", daemon.mountPoint.string(), "::BIG"});
        });
}

Pair Qcow2Install(const fs::path& fixturesRoot, int repetitions) {
    root = fixturesRoot;
    MakeFixtures();
    const fs::path dir = InstallDisk().parent_path();
    const DriveFileSystem files(DriveMap::Read(dir / "map"), "/");
    PlainInstall plain(dir, dir / "view");
    int ours = 0;
    int theirs = 0;
    return Interleave(
        repetitions,
        [&] {
            files.CopyFile(++ours % 2 ? QStringLiteral("a:\\two.bmp")
                                      : QStringLiteral("a:\\one.bmp"),
                           QStringLiteral("c:\\windows\\logow.sys"));
        },
        [&] {
            plain.replace(PlainDisk(), dir / "view",
                          (dir / "a" / (++theirs % 2 ? "two.bmp" : "one.bmp")).string());
        });
}

Timings DaemonStartAndStop(const fs::path& fixturesRoot, int repetitions) {
    root = fixturesRoot;
    MakeFixtures();
    Timings timings;
    auto once = [] {
        const PlainDaemon daemon(ListDisk(), ListDisk().parent_path() / "view", false);
    };
    TimeOnce(once);
    for (int i = 0; i < repetitions; ++i) {
        timings.seconds.push_back(TimeOnce(once));
    }
    return timings;
}
