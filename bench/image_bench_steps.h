#pragma once

// What the image rows of both benches share: their fixtures and the steps
// of a replacement as a plain program takes them.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The folder of 2,000 small pictures that the listing rows copy into a
// FAT16 image: `folder`/PIC0.BMP ... PIC1999.BMP.
inline void WriteBigFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 2000; ++i) {
        std::ofstream(folder / ("PIC" + std::to_string(i) + ".BMP")) << i;
    }
}

// The shell steps, run in the fixture's folder, that make the replacement
// rows' FAT16 image `image` with WINDOWS/LOGOW.SYS, and the two 128 KiB
// pictures a/one.bmp (the file's first bytes) and a/two.bmp.
inline std::string ReplacementImageSteps(const std::string& image) {
    return "mkfs.fat -C -F 16 " + image + " 32768 && mmd -i " + image +
           " ::WINDOWS && head -c 131072 /dev/urandom > a/one.bmp && head -c 131072 "
           "/dev/urandom > a/two.bmp && mcopy -i " +
           image + " a/one.bmp ::WINDOWS/LOGOW.SYS";
}

// Korvane's crash-safe replacement of WINDOWS/LOGOW.SYS, step by step, as a
// plain program without Korvane's checks takes it: the root and the folder
// listed (the journal's name, the temporary names, the free room), the
// file's marks and first cluster read, the journal written, the dirty flag
// set, the new copy marked whole, two renames, marks put back, the old copy
// removed, the flag put back, the journal removed. `steps` runs a command
// (run), runs one and flushes (change) and writes the dirty flag and
// flushes (dirty).
template <typename Steps>
void ReplaceLikeKorvane(const Steps& steps, const std::string& journal,
                        const std::string& picture) {
    steps.run({"mdir", "-a", "k:/"});
    steps.run({"mdir", "-a", "k:/WINDOWS"});
    steps.run({"mattrib", "k:/WINDOWS/LOGOW.SYS"});
    steps.run({"mshowfat", "k:/WINDOWS/LOGOW.SYS"});
    steps.change({"mcopy", "-D", "s", journal, "k:/KORVANE.JNL"});
    steps.change({"mattrib", "+h", "+s", "k:/KORVANE.JNL"});
    steps.dirty(1);
    steps.change({"mcopy", "-D", "s", picture, "k:/WINDOWS/~KORVANE.NEW"});
    steps.change({"mattrib", "-a", "+h", "k:/WINDOWS/~KORVANE.NEW"});
    steps.change({"mren", "k:/WINDOWS/LOGOW.SYS", "k:/WINDOWS/~KORVANE.OLD"});
    steps.change({"mren", "k:/WINDOWS/~KORVANE.NEW", "k:/WINDOWS/LOGOW.SYS"});
    steps.change({"mattrib", "+a", "-h", "-s", "-r", "k:/WINDOWS/LOGOW.SYS"});
    steps.change({"mdel", "k:/WINDOWS/~KORVANE.OLD"});
    steps.dirty(0);
    steps.change({"mdel", "k:/KORVANE.JNL"});
}
