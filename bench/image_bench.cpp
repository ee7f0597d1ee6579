/*
 * Times a listing and a file replacement inside FAT images against mtools commands that do the
 * same. Each of the two entry points sets the shared `root`, from which the image paths are
 * derived, and runs MakeFixtures before it reads a drive map, since the maps are links made there.
 * The image for listing is kept between runs, while the one for replacing is made anew each time
 * because its row writes to it. The timed commands go through RunReading, the untimed preparation
 * through Shell.
 */
#include "image_bench.h"

#include "drive_file_system.h"

#include "interleaved.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is passed on so that the child gets this
// process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

fs::path root;
fs::path ListImage() {
    return root / "image-list" / "big.img";
}
fs::path ReplaceImage() {
    return root / "image-replace" / "c.img";
}

// The script is put between single quotes, so neither it nor a path joined into it may contain
// one. Its output is discarded.
int Shell(const std::string& script) {
    return std::system(("bash -c '" + script + "' >/dev/null 2>&1").c_str());
}

// Runs a command with its output read to the end, as a caller of mdir would.
void RunReading(std::vector<std::string> args) {
    // These pointers lead into `args`, which is taken by value so that its strings are writable
    // and live until the child has started. A null pointer has to end the list.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t child = -1;
    ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    char buffer[65536];
    // read returns 0 only once every write end is closed, which is why the parent has closed its
    // own first. Reading comes before waitpid because a child with more output than the pipe holds
    // would block and not exit.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, std::size_t(n));
    }
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    // The volatile store gives the collected output a use, so the compiler has to keep its size.
    volatile std::size_t kept = output.size();
    (void)kept;
}

void MakeFixtures() {
    const fs::path list = ListImage().parent_path();
    if (!fs::exists(list / ".complete")) {
        fs::remove_all(list);
        fs::create_directories(list / "files" / "BIG");
        for (int i = 0; i < 2000; ++i) {
            std::ofstream(list / "files" / "BIG" / ("PIC" + std::to_string(i) + ".BMP")) << i;
        }
        // mkfs.fat -C creates the image file itself and takes its size in KiB: 65536 is 64 MiB.
        Shell("cd " + list.string() + " && mkfs.fat -C -F 16 big.img 65536 && " +
              "mcopy -s -i big.img files/BIG ::");
        std::ofstream(list / ".complete");
    }
    const fs::path replace = ReplaceImage().parent_path();
    // No marker here: the timed replacements change this image, and each run should start with
    // one.bmp stored as LOGOW.SYS.
    fs::remove_all(replace);
    fs::create_directories(replace / "a");
    fs::create_directories(replace / "map");
    // The two pictures have the same size, 131072 bytes or 128 KiB, but different random contents.
    Shell(
        "cd " + replace.string() + " && mkfs.fat -C -F 16 c.img 32768 && " +
        "mmd -i c.img ::WINDOWS && head -c 131072 /dev/urandom > a/one.bmp && " +
        "head -c 131072 /dev/urandom > a/two.bmp && mcopy -i c.img a/one.bmp ::WINDOWS/LOGOW.SYS");
    fs::create_symlink(ReplaceImage(), replace / "map" / "c:");
    fs::create_symlink(replace / "a", replace / "map" / "a:");
    // Made outside the marker's block, so that the map is there for an image kept from an earlier
    // run as well.
    fs::create_directories(list / "map");
    if (!fs::exists(list / "map" / "c:")) {
        fs::create_symlink(ListImage(), list / "map" / "c:");
    }
}

} // namespace

Pair ImageListing(const fs::path& fixturesRoot, int repetitions) {
    root = fixturesRoot;
    MakeFixtures();
    const DriveFileSystem files(DriveMap::Read(ListImage().parent_path() / "map"), "/");
    const ResolvedPath big = files.Resolve(QStringLiteral("c:\\big"));
    const FilePattern all(QStringLiteral("*"));
    return Interleave(
        repetitions,
        [&] {
            QStringList names = files.ListFiles(big, all);
            volatile qsizetype kept = names.size();
            (void)kept;
        },
        [&] { RunReading({"mdir", "-i", ListImage().string(), "::BIG"}); });
}

namespace {

// The same crash-safe sequence written as a script of plain commands: the
// journal check and the file's attributes read, the dirty flag set, journal,
// new copy marked whole, two renames, attributes put back, the old copy and
// the journal removed, the flag cleared; the image flushed after each step.
const char* kReplaceScript = R"(
set -e
img=$1; new=$2
mattrib -i "$img" ::KORVANE.JNL >/dev/null 2>&1 || true
mattrib -i "$img" ::WINDOWS/LOGOW.SYS >/dev/null
printf "\001" | dd of="$img" bs=1 seek=37 conv=notrunc status=none; sync "$img"
printf "korvane journal 1\nk:/WINDOWS\nLOGOW.SYS\nA\nend\n" > "$img.jnl"
mcopy -i "$img" "$img.jnl" ::KORVANE.JNL; sync "$img"
mattrib -i "$img" +h +s ::KORVANE.JNL; sync "$img"
mcopy -i "$img" "$new" ::WINDOWS/~KORVANE.NEW; sync "$img"
mattrib -i "$img" -a +h ::WINDOWS/~KORVANE.NEW; sync "$img"
mren -i "$img" ::WINDOWS/LOGOW.SYS ::WINDOWS/~KORVANE.OLD; sync "$img"
mren -i "$img" ::WINDOWS/~KORVANE.NEW ::WINDOWS/LOGOW.SYS; sync "$img"
mattrib -i "$img" +a -h -s -r ::WINDOWS/LOGOW.SYS; sync "$img"
mdel -i "$img" ::WINDOWS/~KORVANE.OLD; sync "$img"
mdel -i "$img" ::KORVANE.JNL; sync "$img"
printf "\000" | dd of="$img" bs=1 seek=37 conv=notrunc status=none; sync "$img"
)";

} // namespace

Pair ImageReplacement(const fs::path& fixturesRoot, int repetitions) {
    root = fixturesRoot;
    MakeFixtures();
    const fs::path dir = ReplaceImage().parent_path();
    const std::string script = (dir / "replace.sh").string();
    // The temporary stream is destroyed at the end of this statement, so the script is complete on
    // disk before bash first reads it.
    std::ofstream(script) << kReplaceScript;
    const DriveFileSystem files(DriveMap::Read(dir / "map"), "/");
    // Each side counts its own calls, the untimed warm-up included: call 1 copies two.bmp, call 2
    // one.bmp, and so on. Both sides thus write the same picture within a repetition and the other
    // one in the next.
    int ours = 0;
    int baseline = 0;
    return Interleave(
        repetitions,
        [&] {
            files.CopyFile(++ours % 2 ? QStringLiteral("a:\\two.bmp") : QStringLiteral("a:\\one.bmp"),
                           QStringLiteral("c:\\windows\\logow.sys"));
        },
        [&] {
            const std::string picture = (dir / "a" / (++baseline % 2 ? "two.bmp" : "one.bmp")).string();
            RunReading({"bash", script, ReplaceImage().string(), picture});
        });
}
