/*
 * Checks the sorting and searching of a folder's entries purely in memory, without touching a
 * disk. Names and kinds are added one by one and sorted once; after that, entries are addressed by
 * their row in the sorted order. Selections return such rows, which the tests turn back into
 * names, so both the choice and the order are compared. Names are bytes throughout, since a host
 * name need not be valid UTF-8.
 */
#include "folder_entries.h"

#include <QTest>

#include <algorithm>

namespace {

using Named = QList<QPair<QByteArray, EntryKind>>;

// Sorts after the last add, because rows and first matches refer to the finished order.
FolderEntries Read(const Named& entries) {
    FolderEntries folder;
    for (const auto& [name, kind] : entries) {
        folder.add(std::string_view(name.constData(), std::size_t(name.size())), kind);
    }
    folder.sort();
    return folder;
}

// Follows the rows as given and does not sort, so a selection in the wrong order fails the
// comparison.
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
        // The percent sign sorts before digits, digits before the underscore, and that before
        // letters. The lone byte E9 is no valid UTF-8 and sorts as "caf%E9", ahead of both names
        // with a real é. The last name begins with á, which lies beyond z.
        const QList<QByteArray> sorted = {"a%b",         "A1",    "a_b",         "APPLE",
                                          "Apple",       "apple", "caf\xE9",     "CAF\xC3\x89",
                                          "caf\xC3\xA9", "zebra", "\xC3\xA1pple"};
        QList<QByteArray> shuffled = sorted;
        std::reverse(shuffled.begin(), shuffled.end());
        // A fixed shuffle, so a failure can be repeated: of the eleven names reversed, the fifth
        // moves to the front, and the entries start with the lone E9 name.
        std::rotate(shuffled.begin(), shuffled.begin() + 4, shuffled.end());
        Named entries;
        for (const QByteArray& name : shuffled) {
            entries << qMakePair(name, EntryKind::RegularFile);
        }
        const FolderEntries folder = Read(entries);
        QCOMPARE(Names(folder, folder.select(EntryKind::RegularFile, FilePattern(QString()))),
                 sorted);
        // Rows count from zero, so row 6 is the seventh name above; its odd byte is shown as an
        // escape.
        QCOMPARE(folder.shown(6), QStringLiteral("caf%E9"));
    }

    void selectsByKindAndPattern_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QList<QByteArray>>("names");
        QTest::newRow("files, all") << int(EntryKind::RegularFile) << QStringLiteral("*")
                                    << QList<QByteArray>({"a.bmp", "B.BMP", "notes.txt"});
        QTest::newRow("files, bitmaps") << int(EntryKind::RegularFile) << QStringLiteral("*.bmp")
                                        << QList<QByteArray>({"a.bmp", "B.BMP"});
        // The empty pattern would also match everything, but the point is the kind: c.bmp is a
        // folder and is absent from the file rows above.
        QTest::newRow("folders, whatever the pattern")
            << int(EntryKind::Directory) << QString() << QList<QByteArray>({"c.bmp", "Docs"});
        QTest::newRow("none") << int(EntryKind::RegularFile) << QStringLiteral("*.gif")
                              << QList<QByteArray>();
    }
    void selectsByKindAndPattern() {
        QFETCH(int, kind);
        QFETCH(QString, pattern);
        QFETCH(QList<QByteArray>, names);
        const FolderEntries folder = Read({{"notes.txt", EntryKind::RegularFile},
                                           {"Docs", EntryKind::Directory},
                                           {"B.BMP", EntryKind::RegularFile},
                                           {"c.bmp", EntryKind::Directory},
                                           {"a.bmp", EntryKind::RegularFile}});
        QCOMPARE(Names(folder, folder.select(EntryKind(kind), FilePattern(pattern))), names);
    }

    // As a path is resolved: the exact spelling, else the first that differs
    // only in case; a wildcard takes the first file in sorted order.
    void findsTheFirstFile_data() {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<Named>("entries");
        QTest::addColumn<QString>("found");
        const Named twoCases = {{"Quelm.bmp", EntryKind::RegularFile},
                                {"QUELM.BMP", EntryKind::RegularFile}};
        // QUELM.BMP sorts first because U comes before u, so taking the first match without case
        // would return the wrong file.
        QTest::newRow("exact, though another sorts first")
            << QStringLiteral("Quelm.bmp") << twoCases << QStringLiteral("Quelm.bmp");
        QTest::newRow("case only: the first in byte order")
            << QStringLiteral("quelm.bmp") << twoCases << QStringLiteral("QUELM.BMP");
        // The exact spelling decides even when it is a folder: the search ends with nothing and
        // does not fall back to the file in capitals.
        QTest::newRow("exact name is a folder")
            << QStringLiteral("quelm.bmp")
            << Named({{"quelm.bmp", EntryKind::Directory}, {"QUELM.BMP", EntryKind::RegularFile}})
            << QString();
        // A.bmp sorts first but is a folder, so the wildcard passes over it to a.bmp.
        QTest::newRow("wildcard") << QStringLiteral("*.bmp")
                                  << Named({{"b.bmp", EntryKind::RegularFile},
                                            {"A.bmp", EntryKind::Directory},
                                            {"a.bmp", EntryKind::RegularFile}})
                                  << QStringLiteral("a.bmp");
        // The wanted name is compared with the shown text, not the raw bytes, so a name with an
        // odd byte can still be asked for and its case is ignored.
        QTest::newRow("odd bytes, as shown")
            << QStringLiteral("CAF%E9.BMP") << Named({{"caf\xE9.bmp", EntryKind::RegularFile}})
            << QStringLiteral("caf%E9.bmp");
        // Taking no elements from twoCases gives an empty list of the column's exact type.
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
