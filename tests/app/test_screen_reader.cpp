/*
 * Builds a fixture drive with known files, opens the window on it and asks Qt's accessibility
 * interfaces what a screen reader would be told. A fresh fixture and window are made for every
 * test function and every data row, so clicks and typed patterns do not carry over. The tests
 * drive the real widgets by mouse, key or setter, then compare role, name, description, value and
 * state with exact texts. Many expected numbers follow from the files that init writes, so a
 * change there must be matched in the tests.
 */
#include "fixture_drive.h"
#include "open_window.h"
#include "picture_files.h"
#include "rectangle_shape.h"

#include <QAccessible>
#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>

namespace {

// An 8-bit bitmap with a palette of `colours` entries.
QByteArray PaletteBmp(int width, int height, int colours) {
    // One byte per pixel whatever the palette size, so `colours` can be at most 256.
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorCount(colours);
    for (int i = 0; i < colours; ++i) {
        // Each entry differs from the others: entry 0 is (0, 0, 255) and entry 255 is (255, 127,
        // 0).
        image.setColor(i, qRgb(i, i / 2, 255 - i));
    }
    // A new QImage has undefined pixels. Here they all take entry 0, so the number of colours in
    // the file is that of its palette, not of the colours seen in the picture.
    image.fill(0);
    QByteArray bytes;
    // The buffer writes into `bytes` through a pointer, so `bytes` has to be declared first.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

} // namespace

// Form1 as a screen reader sees it, through the accessibility interfaces.
class TestScreenReader : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;
    // Declared after the fixture it is built on, so it is destroyed before it.
    std::unique_ptr<OpenWindow> window_;

    // Qt owns the interface and keeps it for as long as the control lives: callers must not delete
    // it, nor use it once the window is reset.
    QAccessibleInterface* accessible(const char* name) const {
        return QAccessible::queryAccessibleInterface(window_->control(name));
    }
    QString description(const char* name) const {
        return accessible(name)->text(QAccessible::Description);
    }

    // Selects a file as a user would, with a click on its row. The row is looked up by its shown
    // text, so the pattern in force must let the file through.
    void clickFile(const QString& name) {
        auto* files = window_->control<QListView>("File1");
        const QModelIndexList found = files->model()->match(
            files->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
        // Guards first() below, which must not be called on an empty list.
        QVERIFY2(!found.isEmpty(), qPrintable(name));
        // An item view takes its mouse events on the viewport, and visualRect is in the viewport's
        // coordinates.
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                          files->visualRect(found.first()).center());
    }

  private slots:
    void init() {
        fixture_ = std::make_unique<FixtureDrive>();
        fixture_->makeDirectory(QStringLiteral("c/pictures/old"));
        // Five names end in .bmp and one in .txt, which gives the counts 5, 1 and 6 expected of
        // File1 below; the directory `old` is not counted.
        fixture_->write(QStringLiteral("c/pictures/logo.bmp"), PaletteBmp(320, 400, 256));
        fixture_->write(QStringLiteral("c/pictures/mono.bmp"), ChequerBmp(BmpKind::Bits1));
        fixture_->write(QStringLiteral("c/pictures/sixteen.bmp"), PaletteBmp(8, 4, 16));
        fixture_->write(QStringLiteral("c/pictures/photo.bmp"), PlainBmp(640, 480, Qt::blue));
        // Listed like the other bitmaps because its name matches, though its contents cannot be
        // read as a picture.
        fixture_->write(QStringLiteral("c/pictures/broken.bmp"), "no picture");
        fixture_->write(QStringLiteral("c/pictures/notes.txt"), "notes");
        window_ = std::make_unique<OpenWindow>(*fixture_, QStringLiteral("c/pictures"));
        QVERIFY(window_->active());
    }
    // The window goes before the next init replaces the fixture it refers to.
    void cleanup() { window_.reset(); }

    void theNoteIsReadByItsText() {
        QAccessibleInterface* note = accessible("Label1");
        QCOMPARE(note->role(), QAccessible::StaticText);
        QCOMPARE(note->text(QAccessible::Name), window_->control<QLabel>("Label1")->text());
    }

    // What the window holds: its controls, each named, and no shapes.
    void theShapesAreNotExposed() {
        QAccessibleInterface* form = QAccessible::queryAccessibleInterface(window_->form());
        QCOMPARE(form->role(), QAccessible::Window);
        QCOMPARE(form->text(QAccessible::Name), QStringLiteral("Form1"));
        QStringList exposed;
        for (int i = 0; i < form->childCount(); ++i) {
            QAccessibleInterface* child = form->child(i);
            QVERIFY(!qobject_cast<RectangleShape*>(child->object()));
            // Parent and child must agree in both directions, or a reader that walks the tree
            // loses its place.
            QCOMPARE(form->indexOfChild(child), i);
            QCOMPARE(child->parent(), form);
            QVERIFY2(!child->text(QAccessible::Name).isEmpty(),
                     qPrintable(child->object()->objectName()));
            exposed << child->object()->objectName();
        }
        // Only which controls are exposed matters here, not their order.
        exposed.sort();
        QCOMPARE(exposed, QStringList({"Command1", "Command2", "Command3", "Command4", "Command5",
                                       "Command6", "Dir1", "Drive1", "File1", "Label1", "Picture1",
                                       "Text1", "Text2"}));
        // childAt takes screen coordinates. The point lies on the shape's left edge, 32 pixels
        // down; nothing or another control may answer there, but not a shape.
        const QPoint onShape = window_->control("Shape3")->mapToGlobal(QPoint(0, 32));
        QAccessibleInterface* hit = form->childAt(onShape.x(), onShape.y());
        QVERIFY(!hit || !qobject_cast<RectangleShape*>(hit->object()));
    }

    void thePreviewTellsWhatItShows_data() {
        // The files are clicked in order, and `shown` and `size` hold for the state after the last
        // click.
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QSize>("size");
        const QString logo = QStringLiteral("logo.bmp, 320 x 400 pixels, 256 colours");
        QTest::newRow("256 colours") << QStringList({"logo.bmp"}) << logo << QSize(320, 400);
        QTest::newRow("two colours")
            << QStringList({"mono.bmp"}) << QStringLiteral("mono.bmp, 2 x 2 pixels, 2 colours")
            << QSize(2, 2);
        // Stored with 8 bits per pixel but only 16 palette entries: a count taken from the depth
        // would say 256.
        QTest::newRow("16 colours")
            << QStringList({"sixteen.bmp"})
            << QStringLiteral("sixteen.bmp, 8 x 4 pixels, 16 colours") << QSize(8, 4);
        // The size told is the picture's own, not that of the part or scale on view.
        QTest::newRow("true colour, larger than the box")
            << QStringList({"photo.bmp"})
            << QStringLiteral("photo.bmp, 640 x 480 pixels, true colour") << QSize(640, 480);
        // A file that holds no picture leaves the last picture shown.
        QTest::newRow("then no picture")
            << QStringList({"logo.bmp", "broken.bmp"}) << logo << QSize(320, 400);
    }
    void thePreviewTellsWhatItShows() {
        QFETCH(QStringList, clicks);
        QFETCH(QString, shown);
        QFETCH(QSize, size);
        // Fetched once before the clicks and asked again after them, so its answers must follow
        // the control's present state.
        QAccessibleInterface* preview = accessible("Picture1");
        QCOMPARE(preview->role(), QAccessible::Graphic);
        QCOMPARE(preview->text(QAccessible::Name), QStringLiteral("Preview"));
        QCOMPARE(preview->text(QAccessible::Description), QStringLiteral("empty"));
        for (const QString& file : clicks) {
            clickFile(file);
        }
        QCOMPARE(preview->text(QAccessible::Description), shown);
        QAccessibleImageInterface* image = preview->imageInterface();
        QVERIFY(image);
        QCOMPARE(image->imageDescription(), shown);
        QCOMPARE(image->imageSize(), size);
        QCOMPARE(image->imagePosition(), window_->control("Picture1")->mapToGlobal(QPoint(0, 0)));
    }

    void theDriveListSaysWhatItIsAndWhichDriveItHolds() {
        QAccessibleInterface* drives = accessible("Drive1");
        QCOMPARE(drives->role(), QAccessible::ComboBox);
        QCOMPARE(drives->text(QAccessible::Name), QStringLiteral("Drive"));
        const QString selected = window_->control<QComboBox>("Drive1")->currentText();
        QVERIFY(selected.startsWith(QStringLiteral("c: [")));
        QCOMPARE(drives->text(QAccessible::Value), selected);
        // Where the value does not reach a reader, the text does.
        QVERIFY(drives->textInterface());
        // An end of -1 stands for the end of the text.
        QCOMPARE(drives->textInterface()->text(0, -1), selected);
        QCOMPARE(drives->textInterface()->characterCount(), selected.size());
        QCOMPARE(drives->textInterface()->text(0, 2), QStringLiteral("c:"));
        // A start below 0 counts as 0, so this gives the same two characters as the line before.
        QCOMPARE(drives->textInterface()->text(-3, 2), QStringLiteral("c:"));
        // An end before the start gives an empty text, not the characters between them.
        QCOMPARE(drives->textInterface()->text(2, 1), QString());
        // An end past the last character is cut back to the text's length.
        QCOMPARE(drives->textInterface()->text(1, 1000), selected.mid(1));

        // Its one child is the drop-down list of every drive, the shown one
        // selected, open or closed.
        QCOMPARE(drives->childCount(), 1);
        QAccessibleInterface* dropDown = drives->child(0);
        QCOMPARE(dropDown->role(), QAccessible::List);
        QCOMPARE(dropDown->parent(), drives);
        QCOMPARE(drives->indexOfChild(dropDown), 0);
        // Asks the list anew at each call, so the same lambda serves before, during and after the
        // list is open.
        auto selectedLines = [&] {
            QStringList lines;
            for (QAccessibleInterface* cell : dropDown->tableInterface()->selectedCells()) {
                lines << cell->text(QAccessible::Name);
            }
            return lines;
        };
        QCOMPARE(selectedLines(), QStringList{selected});

        QVERIFY(!drives->state().expanded);
        // The same action opens a closed list and, further down, closes an open one.
        drives->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QVERIFY(drives->state().expanded);
        QCOMPARE(selectedLines(), QStringList{selected});
        // Going over another line and closing the list picks nothing.
        auto* box = window_->control<QComboBox>("Drive1");
        QVERIFY(box->count() > 1);
        // Moves only the highlight in the list; the box keeps its current item because no line is
        // activated.
        box->view()->setCurrentIndex(box->model()->index(1, 0));
        QCOMPARE(selectedLines(), QStringList{box->itemText(1)});
        drives->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QVERIFY(!drives->state().expanded);
        // Once closed, the list must report the box's own item again, not the line last
        // highlighted.
        QCOMPARE(selectedLines(), QStringList{selected});
    }

    void theListsSayWhatTheyAreAndWhatTheyHold() {
        QCOMPARE(accessible("Dir1")->text(QAccessible::Name), QStringLiteral("Directories"));
        QCOMPARE(description("Dir1"), QStringLiteral("c:\\pictures and its subdirectories"));
        QCOMPARE(accessible("File1")->text(QAccessible::Name), QStringLiteral("Files"));
        // The wording follows the count: 5 files "match", 1 file "matches", and none reads "No
        // files".
        QCOMPARE(description("File1"), QStringLiteral("5 files in c:\\pictures match *.bmp"));

        auto* pattern = window_->control<QLineEdit>("Text1");
        // The new pattern counts at once, with no Return pressed.
        pattern->setText(QStringLiteral("*.txt"));
        QCOMPARE(description("File1"), QStringLiteral("1 file in c:\\pictures matches *.txt"));
        pattern->setText(QStringLiteral("*.gif"));
        QCOMPARE(description("File1"), QStringLiteral("No files in c:\\pictures match *.gif"));
        // With an empty pattern nothing is filtered: all 6 files count and the "match" part is
        // left out.
        pattern->setText(QString());
        QCOMPARE(description("File1"), QStringLiteral("6 files in c:\\pictures"));

        // Row 0 is the root, above the open directory; Return then acts on the current row.
        window_->control<QListView>("Dir1")->setCurrentIndex(
            window_->control<QListView>("Dir1")->model()->index(0, 0));
        QTest::keyClick(window_->control("Dir1"), Qt::Key_Return); // opens c:\ .
        QCOMPARE(description("Dir1"), QStringLiteral("c:\\ and its subdirectories"));
        // The pattern is still empty, so this too has no "match" part; the fixture's files all lie
        // in subdirectories.
        QCOMPARE(description("File1"), QStringLiteral("No files in c:\\"));
    }
};

// Supplies a main with a QApplication, which widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestScreenReader)
#include "test_screen_reader.moc"
