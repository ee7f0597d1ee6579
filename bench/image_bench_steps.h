#pragma once

#include <string>
#include <vector>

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
