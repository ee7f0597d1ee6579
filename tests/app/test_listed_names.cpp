#include "file_list.h"
#include "fixture_drive.h"
#include "modal_answer.h"
#include "open_window.h"
#include "picture_box.h"
#include "picture_files.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSet>
#include <QTest>

#include <fstream>

namespace fs = std::filesystem;

namespace {

struct Named {
    const char* tag;
    QByteArray bytes; // as stored on the host
    QString shown;
    QColor colour; // of the picture the file holds
};

// Side by side in one folder, names that look alike or spell a path, each
// a picture of its own colour.
const QList<Named>& Names() {
    static const QList<Named> names = {
        {"plain", "ok.bmp", QStringLiteral("ok.bmp"), Qt::red},
        {"byte order mark inside", QStringLiteral("o\uFEFFk.bmp").toUtf8(),
         QStringLiteral("o%EF%BB%BFk.bmp"), Qt::green},
        {"backslash inside", "a\\b.bmp", QStringLiteral("a%5Cb.bmp"), Qt::blue},
        {"percent before hex", "100%41.bmp", QStringLiteral("100%41.bmp"), Qt::yellow},
        {"what that hex spells", "100A.bmp", QStringLiteral("100A.bmp"), Qt::cyan},
        {"composed", QStringLiteral("caf\u00E9.bmp").toUtf8(), QStringLiteral("caf\u00E9.bmp"),
         Qt::magenta},
        {"decomposed", QStringLiteral("cafe\u0301.bmp").toUtf8(), QStringLiteral("cafe%CC%81.bmp"),
         Qt::gray},
        {"latin-1", "caf\xE9.bmp", QStringLiteral("caf%E9.bmp"), Qt::darkRed},
        {"percent before an escape's hex", "x%E9.bmp", QStringLiteral("x%25E9.bmp"), Qt::darkGreen},
    };
    return names;
}

QByteArray PictureOf(const Named& named) {
    return PlainBmp(2, 2, named.colour);
}

} // namespace

// Every row of the file list is its own file: a click previews that file, and
// an install copies it, never its look-alike nor what its name would spell as
// a path.
class TestListedNames : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;
    std::unique_ptr<OpenWindow> window_;

    template <typename T = QWidget> T* control(const char* name) const {
        return window_->control<T>(name);
    }
    FileList* fileList() const { return control<FileList>("File1"); }
    QLineEdit* text2() const { return control<QLineEdit>("Text2"); }
    const QImage& preview() const { return control<PictureBox>("Picture1")->picture(); }

    void install() {
        BoxAnswerer boxes({QStringLiteral("&Yes")});
        control<QAbstractButton>("Command3")->click();
        QCOMPARE(boxes.titles().size(), 1);
    }

  private slots:
    void init() {
        fixture_ = std::make_unique<FixtureDrive>();
        // A folder "a" holding "b.bmp", beside the file "a\b.bmp".
        fixture_->makeDirectory(QStringLiteral("c/names/a"));
        fixture_->write(QStringLiteral("c/names/a/b.bmp"), PlainBmp(2, 2, Qt::white));
        const fs::path folder = fixture_->path(QStringLiteral("c/names"));
        for (const Named& named : Names()) {
            std::ofstream file(folder / named.bytes.toStdString(), std::ios::binary);
            file << PictureOf(named).toStdString();
            if (!file.flush()) {
                QSKIP("the file system here cannot hold every name of the test");
            }
        }
        window_ = std::make_unique<OpenWindow>(*fixture_, QStringLiteral("c/names"));
        QVERIFY(window_->active());
    }
    void cleanup() {
        window_.reset();
        fixture_.reset();
    }

    void everyNameIsListedApart() {
        QStringList expected;
        for (const Named& named : Names()) {
            expected << named.shown;
        }
        QStringList listed = fileList()->names();
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()).size(), listed.size());
        listed.sort();
        expected.sort();
        QCOMPARE(listed, expected);
    }

    void aRowIsThatVeryFile_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < Names().size(); ++i) {
            QTest::newRow(Names()[i].tag) << i;
        }
    }
    void aRowIsThatVeryFile() {
        QFETCH(int, index);
        const Named& named = Names()[index];
        const int row = int(fileList()->names().indexOf(named.shown));
        QVERIFY2(row >= 0, qPrintable(named.shown));
        const QRect place = fileList()->visualRect(fileList()->model()->index(row, 0));
        QTest::mouseClick(fileList()->viewport(), Qt::LeftButton, {}, place.center());
        QCOMPARE(text2()->text(), QStringLiteral("c:\\names\\") + named.shown);
        QVERIFY(!preview().isNull());
        QCOMPARE(preview().pixel(0, 0), QColor(named.colour).rgb());
        install();
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), PictureOf(named));
    }

    // Row by row, whatever each shows: every row installs a file of its own,
    // and together they install every file of the folder.
    void everyRowInstallsItsOwnFile() {
        QSet<QByteArray> expected;
        for (const Named& named : Names()) {
            expected.insert(PictureOf(named));
        }
        QSet<QByteArray> installed;
        for (int row = 0; row < fileList()->model()->rowCount(); ++row) {
            const QModelIndex index = fileList()->model()->index(row, 0);
            fileList()->scrollTo(index);
            const QRect place = fileList()->visualRect(index);
            QTest::mouseClick(fileList()->viewport(), Qt::LeftButton, {}, place.center());
            install();
            installed.insert(fixture_->read(QStringLiteral("c/logo.sys")));
        }
        QCOMPARE(fileList()->model()->rowCount(), Names().size());
        QCOMPARE(installed, expected);
    }

    // Typed as it is named, a name that holds "%41" names itself, not "100A".
    void aTypedNameIsTheFileSoNamed() {
        text2()->setFocus();
        text2()->selectAll();
        QTest::keyClicks(text2(), QStringLiteral("c:\\names\\100%41.bmp"));
        install();
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), PlainBmp(2, 2, Qt::yellow));
    }
};

QTEST_MAIN(TestListedNames)
#include "test_listed_names.moc"
