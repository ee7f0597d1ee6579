#include "found_drives.h"
#include "found_letters.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

// Which found disk holds which letter over a run: the letters are given out
// from what the map folder and the mounts gave, with no disk looked at.
class TestFoundLetters : public QObject {
    Q_OBJECT

    // The disks of the cases, each labelled by its name. A2 is a copy of A
    // (its serial) on another device; S is another card in A's reader (A's
    // source, its own serial); N and M are FUSE mounts, whose source names
    // the server, so no serial can be read.
    static FoundDrive Disk(const QString& name, const fs::path& mountPoint) {
        static const std::map<QString, std::pair<std::string, QString>> disks = {
            {QStringLiteral("A"), {"/dev/sdb1", QStringLiteral("1111-1111")}},
            {QStringLiteral("B"), {"/dev/sdc1", QStringLiteral("2222-2222")}},
            {QStringLiteral("C"), {"/dev/sdd1", QStringLiteral("3333-3333")}},
            {QStringLiteral("A2"), {"/dev/sde1", QStringLiteral("1111-1111")}},
            {QStringLiteral("S"), {"/dev/sdb1", QStringLiteral("5555-5555")}},
            {QStringLiteral("N"), {"fusefat", QString()}},
            {QStringLiteral("M"), {"fusefat", QString()}},
        };
        const auto& [source, serial] = disks.at(name);
        return {mountPoint, name, source, serial};
    }

    // "c=A@/m/a": found disk A mounted at /m/a; "c=A!": A's letter while it
    // is not mounted; "c=map": the map's own drive; "+wait": a map entry for
    // the letter waits for the next start.
    static QString Shown(const std::vector<MappedDrive>& drives) {
        static const QRegularExpression label(QStringLiteral("label (\\w+)"));
        QStringList shown;
        for (const MappedDrive& drive : drives) {
            QString text = drive.driveText().left(1) + u'=';
            if (drive.origin.isEmpty()) {
                text += QStringLiteral("map");
            } else {
                text += label.match(drive.origin).captured(1);
                text += drive.notReady.isEmpty()
                            ? QStringLiteral("@") + QString::fromStdString(drive.root.string())
                            : QStringLiteral("!");
            }
            if (drive.mapEntryWaits) {
                text += QStringLiteral("+wait");
            }
            shown << text;
        }
        return shown.join(u' ');
    }

  private slots:
    // Each round is one reading of the map and the mounts in the same run:
    // "A@/m/a" is disk A mounted at /m/a, "map:c" a map entry c: on a folder
    // of its own, "map:k=/m/a" one on /m/a; "start" starts the program anew.
    void lettersStayWithTheirDisks_data() {
        QTest::addColumn<QStringList>("rounds");
        QTest::addColumn<QStringList>("letters");
        auto row = [](const char* tag, const QStringList& rounds, const QStringList& letters) {
            QTest::newRow(tag) << rounds << letters;
        };
        row("a start: the order of the mount points", {"B@/m/z A@/m/a"}, {"c=A@/m/a d=B@/m/z"});
        row("a second disk mounted at a place that sorts first", {"A@/m/z", "A@/m/z B@/m/a"},
            {"c=A@/m/z", "c=A@/m/z d=B@/m/a"});
        row("a second disk mounted at a place that sorts last", {"A@/m/a", "A@/m/a B@/m/z"},
            {"c=A@/m/a", "c=A@/m/a d=B@/m/z"});
        row("and at the next start, the order of the mount points",
            {"A@/m/z", "A@/m/z B@/m/a", "start A@/m/z B@/m/a"},
            {"c=A@/m/z", "c=A@/m/z d=B@/m/a", "c=B@/m/a d=A@/m/z"});
        row("one unmounted and mounted again", {"A@/m/a B@/m/b", "B@/m/b", "A@/m/a B@/m/b"},
            {"c=A@/m/a d=B@/m/b", "c=A! d=B@/m/b", "c=A@/m/a d=B@/m/b"});
        row("mounted again elsewhere: the serial tells", {"A@/m/a", "", "A@/m/elsewhere"},
            {"c=A@/m/a", "c=A!", "c=A@/m/elsewhere"});
        row("a third disk while one is away",
            {"A@/m/a B@/m/b", "B@/m/b", "B@/m/b C@/m/0", "A@/m/a B@/m/b C@/m/0"},
            {"c=A@/m/a d=B@/m/b", "c=A! d=B@/m/b", "c=A! d=B@/m/b e=C@/m/0",
             "c=A@/m/a d=B@/m/b e=C@/m/0"});
        row("another disk at the place of one away", {"A@/m/a", "B@/m/a"},
            {"c=A@/m/a", "c=A! d=B@/m/a"});
        row("a copy of a disk, on another device", {"A@/m/a", "A2@/m/a"},
            {"c=A@/m/a", "c=A! d=A2@/m/a"});
        row("another card in the same reader", {"A@/m/a", "S@/m/a"}, {"c=A@/m/a", "c=A! d=S@/m/a"});
        row("a disk mounted twice is one drive, on the place it had",
            {"A@/m/b A@/m/a", "A@/m/b A@/m/z", "A@/m/a A@/m/b"},
            {"c=A@/m/a", "c=A@/m/b", "c=A@/m/b"});
        row("a map entry added for a held letter waits",
            {"A@/m/a", "A@/m/a map:c", "map:c", "map:c A@/m/a", "start map:c A@/m/a"},
            {"c=A@/m/a", "c=A@/m/a+wait", "c=A!+wait", "c=A@/m/a+wait", "c=map d=A@/m/a"});
        row("a map entry for a letter no disk holds is taken at once", {"A@/m/a", "A@/m/a map:d"},
            {"c=A@/m/a", "c=A@/m/a d=map"});
        row("a letter the map gave up is not given to a disk", {"map:c map:d", "map:c A@/m/a"},
            {"c=map d=map", "c=map e=A@/m/a"});
        row("a disk that the map names has the map's letter alone", {"map:k=/m/a A@/m/a B@/m/b"},
            {"c=B@/m/b k=map"});
        row("a disk that holds a letter keeps it when the map names it too",
            {"A@/m/a", "A@/m/a map:k=/m/a"}, {"c=A@/m/a", "c=A@/m/a k=map"});
        row("no serial: the source and the mount point tell",
            {"N@/m/a M@/m/b", "M@/m/b", "N@/m/a M@/m/b"},
            {"c=N@/m/a d=M@/m/b", "c=N! d=M@/m/b", "c=N@/m/a d=M@/m/b"});
        row("no serial: mounted elsewhere, it is another disk", {"N@/m/a", "N@/m/elsewhere"},
            {"c=N@/m/a", "c=N! d=N@/m/elsewhere"});
        row("a serial that can no longer be read", {"A@/m/a", "N@/m/a"},
            {"c=A@/m/a", "c=A! d=N@/m/a"});
    }
    void lettersStayWithTheirDisks() {
        QFETCH(QStringList, rounds);
        QFETCH(QStringList, letters);
        QCOMPARE(rounds.size(), letters.size());
        LetterBook book;
        for (qsizetype i = 0; i < rounds.size(); ++i) {
            std::vector<MappedDrive> mapDrives;
            std::vector<FoundDrive> found;
            for (const QString& token : rounds[i].split(u' ', Qt::SkipEmptyParts)) {
                if (token == u"start") {
                    book = LetterBook();
                } else if (token.startsWith(u"map:")) {
                    const char letter = token[4].toLatin1();
                    const fs::path root = token.size() > 6
                                              ? fs::path(token.mid(6).toStdString())
                                              : fs::path("/map") / std::string(1, letter);
                    mapDrives.push_back({letter, root, root, root, {}});
                } else {
                    const qsizetype at = token.indexOf(u'@');
                    found.push_back(Disk(token.left(at), token.mid(at + 1).toStdString()));
                }
            }
            std::sort(found.begin(), found.end(), [](const FoundDrive& a, const FoundDrive& b) {
                return a.mountPoint < b.mountPoint;
            });
            const std::vector<MappedDrive> drives =
                LetterFoundDrives(std::move(mapDrives), found, book);
            QVERIFY(std::is_sorted(
                drives.begin(), drives.end(),
                [](const MappedDrive& a, const MappedDrive& b) { return a.letter < b.letter; }));
            QVERIFY2(Shown(drives) == letters[i],
                     qPrintable(QStringLiteral("round %1 (%2): %3, not %4")
                                    .arg(i + 1)
                                    .arg(rounds[i], Shown(drives), letters[i])));
        }
    }
};

QTEST_GUILESS_MAIN(TestFoundLetters)
#include "test_found_letters.moc"
