/*
 * Checks which directory entries the clean-up deletes, and that the names a copy makes are ones
 * the clean-up recognises. Each table row plants one entry in a fresh folder, runs the sweep on a
 * descriptor of that folder and looks whether the entry is still there. Name and kind vary
 * separately, since a well-formed name is still spared on a folder, a link or a locked file. A
 * second test draws many names and checks their form without running the sweep.
 */
#include "host/file_descriptor.h"
#include "temporary_names.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The clean-up before a copy removes what killed copies left, and nothing
// else: a user's own hidden files may carry the mark too.
class TestTemporaryNames : public QObject {
    Q_OBJECT

  private slots:
    void theSweepTakesOnlyNamesACopyMakes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind"); // "file", "locked file", "folder" or "link"
        QTest::addColumn<bool>("swept");
        auto row = [](const char* tag, const std::string& name, const char* kind, bool swept) {
            QTest::newRow(tag) << QString::fromStdString(name) << QString::fromLatin1(kind)
                               << swept;
        };
        row("made by a copy", TemporaryNameFor("logo.sys"), "file", true);
        row("made for another file", TemporaryNameFor("LOGOW.SYS"), "file", true);
        row("the least tail", ".logo.sys.korvane-0000000000000", "file", true);
        // Read as base 36 (0-9, then a-z), this tail is 2^64 - 1; the row "past 64 bits" ends in g
        // instead of f and is one more.
        row("the largest tail", ".logo.sys.korvane-3w5e11264sgsf", "file", true);
        // The last mark counts: split at the first one, the tail would be
        // "b.korvane-00000000009zz" and the file would be left.
        row("a name holding the mark", ".a.korvane-b.korvane-00000000009zz", "file", true);
        row("held by a running copy", TemporaryNameFor("logo.sys"), "locked file", false);
        row("a folder of that form", TemporaryNameFor("logo.sys"), "folder", false);
        row("a link of that form", TemporaryNameFor("logo.sys"), "link", false);
        row("the user's draft", ".notes.korvane-draft1", "file", false);
        row("ten digits", ".notes.korvane-0123456789", "file", false);
        row("one digit short", ".logo.sys.korvane-000000000000", "file", false);
        row("one digit long", ".logo.sys.korvane-00000000000000", "file", false);
        row("past 64 bits", ".logo.sys.korvane-3w5e11264sgsg", "file", false);
        // Right length and valid digits, but a leading "a" is 10 and anything above 3 there
        // overflows 64 bits.
        row("thirteen letters", ".logo.sys.korvane-abcdefghijklm", "file", false);
        row("upper case", ".logo.sys.korvane-0000000000ABC", "file", false);
        row("a sign in the tail", ".logo.sys.korvane-000000000-abc", "file", false);
        row("nothing after the mark", ".logo.sys.korvane-", "file", false);
        row("no name before the mark", "..korvane-0000000000000", "file", false);
        row("not hidden", "logo.sys.korvane-0000000000000", "file", false);
        row("kept old bytes", KeptNameFor("logo.sys"), "file", false);
        row("kept, of the old form", ".logo.sys.korvane-kept-abc", "file", false);
    }
    void theSweepTakesOnlyNamesACopyMakes() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, swept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const fs::path folder = dir.path().toStdString();
        const fs::path path = folder / name.toStdString();
        // Declared outside the branches so that the descriptor, and any lock on it, lasts until
        // after the sweep.
        FileDescriptor holder;
        if (kind == u"folder") {
            fs::create_directory(path);
        } else if (kind == u"link") {
            // The target is a real, unlocked file, so a sweep that followed the link would not be
            // stopped by its kind.
            const FileDescriptor target(
                ::open((folder / "target").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            fs::create_symlink("target", path);
        } else {
            holder.reset(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            QVERIFY(holder.valid());
            // Another open file, as another copy's: the clean-up's lock fails.
            if (kind == u"locked file") {
                QCOMPARE(::flock(holder.get(), LOCK_EX), 0);
            }
        }
        const FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(folderFd.valid());
        RemoveStaleTemporaries(folderFd.get());
        // symlink_status looks at the link itself, so the result does not depend on its target.
        QCOMPARE(!fs::exists(fs::symlink_status(path)), swept);
    }

    // Every name a copy makes has the one length, whatever number it draws:
    // a short one would be left behind by every later clean-up.
    void everyNameACopyMakesIsOneTheSweepTakes() {
        // 18 characters before the tail and 13 in it, 31 in all.
        const std::size_t length = std::string(".logo.sys.korvane-").size() + 13;
        for (int i = 0; i < 2000; ++i) {
            const std::string name = TemporaryNameFor("logo.sys");
            QVERIFY2(name.size() == length && IsTemporaryName(name), name.c_str());
            const std::string kept = KeptNameFor("logo.sys");
            QVERIFY2(!IsTemporaryName(kept), kept.c_str());
        }
    }
};

QTEST_GUILESS_MAIN(TestTemporaryNames)
#include "test_temporary_names.moc"
