#include "names/folder_entries.h"

#include "names/name_compare.h"

#include <QTest>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Named = QList<QPair<QByteArray, EntryKind>>;

// The entries are added in the order given, so a case controls what order the folder hands them
// out in. The length is passed along, so the name does not depend on a closing zero.
FolderEntries Read(const Named& entries) {
    FolderEntries folder;
    for (const auto& [name, kind] : entries) {
        folder.add(std::string_view(name.constData(), std::size_t(name.size())), kind);
    }
    return folder;
}

// Keeps the order of the numbers, as that order is what the cases check.
QList<QByteArray> Names(const FolderEntries& folder, const std::vector<std::uint32_t>& rows) {
    QList<QByteArray> names;
    for (std::uint32_t row : rows) {
        const std::string_view name = folder.name(row);
        names << QByteArray(name.data(), qsizetype(name.size()));
    }
    return names;
}

} // namespace

class TestFolderEntries : public QObject {
    Q_OBJECT

  private slots:
    // Any order in, one order out: folded text first, bytes between names
    // that differ only in case; odd bytes and non-ASCII sort by their shown
    // text, so the order is the same however the folder hands them out.
    void sortsOnceByFoldedTextThenBytes() {
        // The four long names tie for sixteen bytes, a plain name beside
        // one that is not: the plain one's key is its name lowered.
        const QList<QByteArray> sorted = {"a%b",
                                          "A1",
                                          "a_b",
                                          "APPLE",
                                          "Apple",
                                          "apple",
                                          "caf\xE9",
                                          "CAF\xC3\x89",
                                          "caf\xC3\xA9",
                                          "longpicturename_a\xC3\xA9",
                                          "LONGPICTURENAME_B",
                                          "LongPictureName_X",
                                          "longpicturename_x\xC3\xA9",
                                          "zebra",
                                          "\xC3\xA1pple"};
        QList<QByteArray> shuffled = sorted;
        std::reverse(shuffled.begin(), shuffled.end());
        std::rotate(shuffled.begin(), shuffled.begin() + 4, shuffled.end());
        Named entries;
        for (const QByteArray& name : shuffled) {
            entries << qMakePair(name, EntryKind::RegularFile);
        }
        FolderEntries folder = Read(entries);
        QCOMPARE(Names(folder, folder.select(EntryKind::RegularFile, FilePattern(QString()))),
                 sorted);
        const std::vector<std::uint32_t> odd =
            folder.select(EntryKind::RegularFile, FilePattern(QStringLiteral("caf%E9")));
        QCOMPARE(odd.size(), std::size_t(1));
        QCOMPARE(folder.name(odd.front()), std::string_view("caf\xE9"));
    }

    // Names are scanned a word at a time; every byte value at every place
    // of names shorter and longer than a word must give what a byte-by-byte
    // scan gives: whether the name is shown as its bytes, and its key.
    void scansNamesAsByteByByte() {
        // The plain reference for the word-wise scan. A byte of 0x80 or more fails it whether char
        // is signed (below 0x20) or unsigned (above 0x7E).
        auto plain = [](const std::string& name) {
            return std::all_of(name.begin(), name.end(), [](char c) {
                return c >= 0x20 && c <= 0x7E && c != '%' && c != '\\' && c != '/';
            });
        };
        auto lowered = [](std::string name) {
            for (char& c : name) {
                c = AsciiLower(c);
            }
            return name;
        };
        int checked = 0;
        // With "Q" around it the byte under test sits among letters to fold, with "q" among
        // letters that are lower case already. Lengths up to 17 go past two words of eight bytes,
        // so the leftover bytes at the end are tried too.
        for (const char fill : {'Q', 'q'}) {
            for (std::size_t length = 1; length <= 17; ++length) {
                for (std::size_t at = 0; at < length; ++at) {
                    for (int byte = 0; byte < 256; ++byte) {
                        std::string name(length, fill);
                        // Set before the byte under test, which must win when it stands at the
                        // last place.
                        name[length - 1] = 'z';
                        name[at] = char(byte);
                        QCOMPARE(IsPlainAscii(name), plain(name));
                        if (!plain(name)) {
                            continue;
                        }
                        // The key starts out filled, as the function appends. "Bz" must give "xbz"
                        // and true; "bz" needs no key of its own, so the result is false and the
                        // "x" stays alone.
                        std::string key = "x";
                        const bool ownKey = AppendPlainAsciiSortKey(name, key);
                        QCOMPARE(ownKey, lowered(name) != name);
                        QCOMPARE(key, ownKey ? "x" + lowered(name) : std::string("x"));
                        ++checked;
                    }
                }
            }
        }
        // Guards against a loop that skips nearly everything. There are 153 pairs of length and
        // place, two fills and 92 plain bytes, which makes 28152 checks.
        QVERIFY(checked > 20000);
    }

    // Selections sort what they take, until one takes enough of the folder
    // that the whole of it is sorted once; whichever way each is answered,
    // the order is the same, and an entry's number still names it after
    // later selections.
    void everySelectionInTheSameOrder() {
        std::vector<std::string> names;
        // 7919 shares no factor with 400, so the numbers 0 to 399 each come up once, in a
        // scattered order. The suffixes give 80 bitmaps, 40 in either case, and the rest are text
        // files.
        for (int i = 0; i < 400; ++i) {
            const char* suffix = i % 10 == 0 ? ".BMP" : i % 10 == 1 ? ".bmp" : ".txt";
            const char* stem = i % 3 == 0 ? "Pic" : i % 3 == 1 ? "pic" : "PICTURE_OF_THE_DAY";
            names.push_back(stem + std::to_string((i * 7919) % 400) + suffix);
        }
        // The one above is "Pic7.txt", from i = 153. The two have the same folded text, so their
        // bytes must decide the order.
        names.push_back("pic7.txt"); // differs from one above only in case
        FolderEntries folder;
        for (const std::string& name : names) {
            folder.add(name, EntryKind::RegularFile);
        }
        // The expected list is built from the names alone, without the folder, so it does not
        // depend on how a selection was answered.
        auto expected = [&](const QString& pattern) {
            const FilePattern filter(pattern);
            std::vector<std::string> taken;
            std::copy_if(names.begin(), names.end(), std::back_inserter(taken),
                         [&](const std::string& name) { return filter.matches(name); });
            SortWithoutCase(taken);
            return taken;
        };
        auto selected = [&](const std::vector<std::uint32_t>& numbers) {
            std::vector<std::string> taken;
            for (std::uint32_t n : numbers) {
                taken.emplace_back(folder.name(n));
            }
            return taken;
        };
        // These numbers and their names are kept from the first selection, to be looked up again
        // after the later ones.
        const std::vector<std::uint32_t> firstBitmaps =
            folder.select(EntryKind::RegularFile, FilePattern(QStringLiteral("*.bmp")));
        const std::vector<std::string> bitmapNames = selected(firstBitmaps);
        // The bitmaps are asked for before and after "*", which takes the whole folder, so the
        // same question meets the folder in both states.
        for (const QString& pattern :
             {QStringLiteral("*.bmp"), QStringLiteral("*"), QStringLiteral("*.bmp"),
              QStringLiteral("pic1*"), QStringLiteral("*.txt"), QStringLiteral("*")}) {
            QCOMPARE(selected(folder.select(EntryKind::RegularFile, FilePattern(pattern))),
                     expected(pattern));
        }
        QCOMPARE(selected(firstBitmaps), bitmapNames);
    }

    void selectsByKindAndPattern_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QList<QByteArray>>("names");
        QTest::newRow("files, all") << int(EntryKind::RegularFile) << QStringLiteral("*")
                                    << QList<QByteArray>({"a.bmp", "B.BMP", "notes.txt"});
        QTest::newRow("files, bitmaps") << int(EntryKind::RegularFile) << QStringLiteral("*.bmp")
                                        << QList<QByteArray>({"a.bmp", "B.BMP"});
        // The empty pattern is not what lets both folders through: the kind alone decides. "c.bmp"
        // would also pass for a bitmap if the kind were not looked at.
        QTest::newRow("folders, whatever the pattern")
            << int(EntryKind::Directory) << QString() << QList<QByteArray>({"c.bmp", "Docs"});
        QTest::newRow("none") << int(EntryKind::RegularFile) << QStringLiteral("*.gif")
                              << QList<QByteArray>();
    }
    void selectsByKindAndPattern() {
        QFETCH(int, kind);
        QFETCH(QString, pattern);
        QFETCH(QList<QByteArray>, names);
        FolderEntries folder = Read({{"notes.txt", EntryKind::RegularFile},
                                     {"Docs", EntryKind::Directory},
                                     {"B.BMP", EntryKind::RegularFile},
                                     {"c.bmp", EntryKind::Directory},
                                     {"a.bmp", EntryKind::RegularFile}});
        QCOMPARE(Names(folder, folder.select(EntryKind(kind), FilePattern(pattern))), names);
    }

    // A large folder's store moves from the heap to pages of its own, and
    // then grows by remapping them: every name, its kind and its place in
    // the order survive each step.
    void keepsEveryNameAsItGrows() {
        std::vector<std::string> names;
        FolderEntries folder;
        for (int i = 0; i < 120000; ++i) {
            names.push_back("Picture_Of_The_Day_" + std::to_string((i * 7919) % 120000) + ".BMP");
            folder.add(names.back(), i % 7 ? EntryKind::RegularFile : EntryKind::Directory);
        }
        QCOMPARE(folder.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            QCOMPARE(folder.name(i), std::string_view(names[i]));
            QCOMPARE(folder.kind(i), i % 7 ? EntryKind::RegularFile : EntryKind::Directory);
        }
        const std::vector<std::uint32_t> all =
            folder.select(EntryKind::Directory, FilePattern(QString()));
        QCOMPARE(all.size(), (names.size() + 6) / 7);
        std::vector<std::string> directories;
        for (std::size_t i = 0; i < names.size(); i += 7) {
            directories.push_back(names[i]);
        }
        SortWithoutCase(directories);
        for (std::size_t i = 0; i < all.size(); ++i) {
            QCOMPARE(folder.name(all[i]), std::string_view(directories[i]));
        }
    }

    // As a path is resolved: the exact spelling, else the first that differs
    // only in case; a wildcard takes the first file in sorted order.
    void findsTheFirstFile_data() {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<Named>("entries");
        QTest::addColumn<QString>("found");
        const Named twoCases = {{"Quelm.bmp", EntryKind::RegularFile},
                                {"QUELM.BMP", EntryKind::RegularFile}};
        QTest::newRow("exact, though another sorts first")
            << QStringLiteral("Quelm.bmp") << twoCases << QStringLiteral("Quelm.bmp");
        QTest::newRow("case only: the first in byte order")
            << QStringLiteral("quelm.bmp") << twoCases << QStringLiteral("QUELM.BMP");
        QTest::newRow("case only, past the first sixteen bytes")
            << QStringLiteral("longpicturename_one.bmp")
            << Named({{"longpicturename_TWO.bmp", EntryKind::RegularFile},
                      {"longpicturename_one.BMP", EntryKind::RegularFile},
                      {"LongPictureName_ONE.bmp", EntryKind::RegularFile}})
            << QStringLiteral("LongPictureName_ONE.bmp");
        QTest::newRow("exact name is a folder")
            << QStringLiteral("quelm.bmp")
            << Named({{"quelm.bmp", EntryKind::Directory}, {"QUELM.BMP", EntryKind::RegularFile}})
            << QString();
        QTest::newRow("wildcard") << QStringLiteral("*.bmp")
                                  << Named({{"b.bmp", EntryKind::RegularFile},
                                            {"A.bmp", EntryKind::Directory},
                                            {"a.bmp", EntryKind::RegularFile}})
                                  << QStringLiteral("a.bmp");
        QTest::newRow("odd bytes, as shown")
            << QStringLiteral("CAF%E9.BMP") << Named({{"caf\xE9.bmp", EntryKind::RegularFile}})
            << QStringLiteral("caf%E9.bmp");
        QTest::newRow("none") << QStringLiteral("quelm.bmp") << twoCases.mid(0, 0) << QString();
    }
    void findsTheFirstFile() {
        QFETCH(QString, wanted);
        QFETCH(Named, entries);
        QFETCH(QString, found);
        QCOMPARE(Read(entries).firstFile(wanted), found);
    }
};

QTEST_GUILESS_MAIN(TestFolderEntries)
#include "test_folder_entries.moc"
