/*
 * Drives the message boxes through a running event loop and checks what they show, how wide they
 * are and what they copy. Opening a box blocks until it is closed, so a test first queues a timer
 * with AnswerNextBox, WatchNextBox or CopyFromNextBox, then opens the box, and makes its checks
 * after that call has returned. The timer writes through a pointer into a record on the test's
 * stack, which outlives the box for the same reason. Tests that change the application's style or
 * font restore it through a scope guard, since the tests share one QApplication and one parent
 * window.
 */
#include "drive_file_system.h"
#include "map/drive_map.h"
#include "message_boxes.h"
#include "modal_answer.h"
#include "platform_error.h"
#include "unbroken_paths.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProcess>
#include <QProxyStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace {

// What the next box showed, seen once it is shown; then it is closed.
struct ShownBox {
    // From frameGeometry(), so in screen coordinates and with any frame the window system reports.
    QRect geometry;
    QString text;           // as the label holds it
    QList<QFontInfo> fonts; // the text's, then each button's
};

// Calls `look` with the next box and its label once the box is shown, from
// the event loop; then closes the box.
void LookAtNextBox(const std::function<void(QMessageBox*, QLabel*)>& look) {
    // The lambda runs inside the modal loop of the box, so the timer has to be queued before the
    // call that opens it. While no message box is visible it queues itself again, with no limit on
    // the tries. Each call must therefore be followed by one box, or the waiting look would take
    // the box of a later test.
    QTimer::singleShot(10, qApp, [look] {
        // The cast gives null both when nothing is modal and when the modal widget is of another
        // class; either way the look is put off.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            LookAtNextBox(look);
            return;
        }
        // QMessageBox gives its text label this object name. Both looks below use the label
        // without a check, so they depend on its being found.
        look(box, box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")));
        // Closing comes last: it lets the blocked call return, and the box and its label may be
        // gone after that.
        box->reject();
    });
}

// Appends to the font list instead of replacing it, so each record serves one box.
void WatchNextBox(ShownBox* shown) {
    LookAtNextBox([shown](QMessageBox* box, QLabel* label) {
        shown->geometry = box->frameGeometry();
        shown->text = label->text();
        // QFontInfo tells which font was really matched, not which was asked for, so a fallback
        // family would show up in the comparison.
        shown->fonts.append(QFontInfo(label->font()));
        for (QAbstractButton* button : box->buttons()) {
            shown->fonts.append(QFontInfo(button->font()));
        }
    });
}

// What the next box shows, with its text copied by Ctrl+C from the button
// that has the focus and again from the label; then it is closed.
struct CopiedBox {
    QString text;          // the box's text()
    QString fromButton;    // the clipboard after Ctrl+C there
    QString fromLabel;     // and after Ctrl+C on the label, nothing selected
    QString fromSelection; // and with the label's first five characters selected
    bool focusOnAButton = false;
    Qt::TextInteractionFlags interaction;
    QStringList accessible; // the label's and the box's names and descriptions
    // One entry for each button, true where its icon is null.
    QList<bool> iconlessButtons;
};

// The order of the steps matters. Where the box itself put the focus is read first, because the
// copy from the label moves it, and the selection is made last, because it changes what Ctrl+C
// copies.
void CopyFromNextBox(CopiedBox* copied) {
    LookAtNextBox([copied](QMessageBox* box, QLabel* label) {
        copied->text = box->text();
        // The pointer turns into a bool: false when the focus is on another kind of widget or on
        // none.
        copied->focusOnAButton = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        copied->interaction = label->textInteractionFlags();
        // Emptied before the copy, so that a Ctrl+C that does nothing leaves an empty string and
        // not the text of an earlier copy.
        QApplication::clipboard()->clear();
        // QTest delivers the key before it returns, so the clipboard can be read on the next line.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
        copied->fromButton = QApplication::clipboard()->text();
        QApplication::clipboard()->clear();
        label->setFocus();
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        copied->fromLabel = QApplication::clipboard()->text();
        // The first five characters of "Error 2: ..." are "Error". The clipboard still holds the
        // previous copy here, so if this one did nothing, the whole message would be read and
        // would not match "Error".
        label->setSelection(0, 5);
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        copied->fromSelection = QApplication::clipboard()->text();
        // The casts give the list one element type. Label and box each add a name and a
        // description, so `accessible` gets four strings.
        for (QObject* object : {static_cast<QObject*>(label), static_cast<QObject*>(box)}) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
            copied->accessible << accessible->text(QAccessible::Name)
                               << accessible->text(QAccessible::Description);
        }
        for (QAbstractButton* button : box->buttons()) {
            copied->iconlessButtons << button->icon().isNull();
        }
    });
}

// Characters that draw as nothing: format characters, and the
// default-ignorable ones of other kinds (fillers, variation selectors).
bool HasInvisibleCharacters(const QString& text) {
    // UTF-32 joins surrogate pairs; the selectors from U+E0100 up take two UTF-16 units and would
    // otherwise never match their range.
    for (char32_t c : text.toUcs4()) {
        // The category finds characters such as U+200B and U+2060. Others that draw as nothing
        // count as marks (U+FE0F) or letters (U+3164), so they have to be named by code point.
        if (QChar::category(c) == QChar::Other_Format || c == 0x034F ||
            (c >= 0x115F && c <= 0x1160) || (c >= 0x17B4 && c <= 0x17B5) ||
            (c >= 0x180B && c <= 0x180F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
            c == 0xFFA0 || (c >= 0xE0100 && c <= 0xE01EF)) {
            return true;
        }
    }
    return false;
}

// The error for drive c: where the map folder is `mapFolder` and no disk was found.
PlatformError NoDriveC(const std::filesystem::path& mapFolder) {
    // Callers pass a folder they have not created, so the map is read from a place with no links
    // in it. Parse() then throws, and the error is returned by value with the description made for
    // that folder.
    DriveFileSystem files(DriveMap::Read(mapFolder), "/");
    try {
        files.Parse(QStringLiteral("c:\\windows"));
    } catch (const PlatformError& error) {
        return error;
    }
    // qFatal() does not return, so no value is needed after it. It is reached only if Parse()
    // accepted the path.
    qFatal("drive c: was found");
}

} // namespace

// The boxes are driven for real: a timer answers each modal box once it shows.
class TestMessageBoxes : public QObject {
    Q_OBJECT

    QWidget window_;

  private slots:
    // Runs once before the other tests, so the boxes have a visible parent whose geometry they can
    // be centred on.
    void initTestCase() {
        window_.setWindowTitle(QStringLiteral("Form1"));
        window_.show();
    }

    // `press` is the button's text with its mnemonic, or the word Esc; `answer` is the number
    // AskYesNo() must return. Esc shares 7 with No, so leaving the question never counts as
    // consent.
    void askYesNo_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("answer");
        QTest::newRow("Yes") << QStringLiteral("&Yes") << 6;
        QTest::newRow("No") << QStringLiteral("&No") << 7;
        QTest::newRow("Esc") << QStringLiteral("Esc") << 7;
    }
    void askYesNo() {
        QFETCH(QString, press);
        QFETCH(int, answer);
        SeenBox seen;
        AnswerNextBox(press, &seen);
        QCOMPARE(
            AskYesNo(&window_, QStringLiteral("Are you sure?"), QStringLiteral("Are You Sure?")),
            answer);
        QCOMPARE(seen.title, QStringLiteral("Are You Sure?"));
        QCOMPARE(seen.text, QStringLiteral("Are you sure?"));
        QCOMPARE(seen.buttons, QStringList({"&Yes", "&No"}));
        // The default is Yes although Esc answers No: the two are set apart from each other.
        QCOMPARE(seen.defaultButton, QStringLiteral("&Yes"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QVERIFY(seen.modal && seen.parented);
    }

    // A desktop whose own order puts the affirmative button on the right.
    void yesStaysLeftOfNoOnAnyDesktop() {
        class NoFirst : public QProxyStyle {
          public:
            int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const override {
                // A button box orders its buttons by this hint. All other hints go on to the base
                // style, so nothing but the order differs.
                return hint == SH_DialogButtonLayout
                           ? int(QDialogButtonBox::GnomeLayout)
                           : QProxyStyle::styleHint(hint, option, widget, returnData);
            }
        };
        // The name is kept and not the pointer, because QApplication owns its style and deletes it
        // when another is set.
        const QString before = QApplication::style()->name();
        QApplication::setStyle(new NoFirst);
        // Also runs when a failed QCOMPARE returns early, so the next test does not inherit the
        // changed style.
        auto restore = qScopeGuard([&] { QApplication::setStyle(before); });
        SeenBox seen;
        AnswerNextBox(QStringLiteral("&No"), &seen);
        QCOMPARE(AskYesNo(&window_, QStringLiteral("?"), QStringLiteral("t")), 7);
        QCOMPARE(seen.buttons, QStringList({"&Yes", "&No"}));
    }

    void showNotice() {
        SeenBox seen;
        AnswerNextBox(QStringLiteral("OK"), &seen);
        ShowNotice(&window_, QStringLiteral("There are no BackUps!"));
        QCOMPARE(seen.title, QStringLiteral("Korvane"));
        QCOMPARE(seen.text, QStringLiteral("There are no BackUps!"));
        QCOMPARE(seen.buttons, QStringList({"OK"}));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
    }

    void errorReportGivesNumberAndDescription() {
        SeenBox seen;
        AnswerNextBox(QStringLiteral("OK"), &seen);
        ShowErrorReport(&window_,
                        PlatformError(2, QStringLiteral("The file \"c:\\x\" does not exist.")));
        QCOMPARE(seen.title, QStringLiteral("Korvane"));
        // This is the message in plain form; errorTextsKeepTheirPathsWhole() compares what the
        // label itself holds, which differs once a path has a space.
        QCOMPARE(seen.text, QStringLiteral("Error 2: The file \"c:\\x\" does not exist."));
    }

    // A platform theme's fonts for message boxes and buttons do not show through.
    void boxesUseTheWindowFont() {
        const QFont before = QApplication::font();
        QFont themeFont(QStringLiteral("DejaVu Serif"));
        themeFont.setPointSize(16);
        themeFont.setItalic(true);
        // The general font goes first, because setting it without a class name drops the fonts set
        // for single classes.
        QApplication::setFont(themeFont);
        for (const char* kind : {"QMessageBoxLabel", "QLabel", "QAbstractButton", "QPushButton"}) {
            QApplication::setFont(themeFont, kind);
        }
        // For the same reason this one call also removes the four class fonts set above.
        auto restore = qScopeGuard([&] { QApplication::setFont(before); });

        ShownBox question;
        WatchNextBox(&question);
        AskYesNo(&window_, QStringLiteral("Are you sure?"), QStringLiteral("Are You Sure?"));
        ShownBox report;
        WatchNextBox(&report);
        ShowErrorReport(&window_, 2, QStringLiteral("Something failed."));
        const QList<QFontInfo> fonts = question.fonts + report.fonts;
        // Three from the question (text, Yes, No) and two from the report (text, OK). Without this
        // check an empty list would pass the loop below.
        QCOMPARE(fonts.size(), 5);
        for (const QFontInfo& font : fonts) {
            QCOMPARE(font.family(), QStringLiteral("DejaVu Sans"));
            QCOMPARE(font.pixelSize(), 11);
            QVERIFY(!font.italic());
        }
    }

    // A window manager's title bar: the title in a bold font larger than the
    // box's, an icon and three buttons of some 20 pixels, and margins.
    void boxesAreWideEnoughForTheirTitles_data() {
        // `kind` picks the call: 0 asks a question with the row's title, 1 shows a notice, 2 an
        // error report. The last two take no title, so their rows give the one the box sets
        // itself.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("install question") << 0 << QStringLiteral("Are You Sure?");
        QTest::newRow("restore question") << 0 << QStringLiteral("Are you Sure?");
        QTest::newRow("backup question") << 0 << QStringLiteral("Make BackUps Again?");
        QTest::newRow("long title") << 0 << QStringLiteral("A title longer than its prompt");
        QTest::newRow("notice") << 1 << QStringLiteral("Korvane");
        QTest::newRow("error report") << 2 << QStringLiteral("Korvane");
    }
    void boxesAreWideEnoughForTheirTitles() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        ShownBox shown;
        WatchNextBox(&shown);
        if (kind == 0) {
            AskYesNo(&window_, QStringLiteral("Are you sure?"), title);
        } else if (kind == 1) {
            // The text is kept very short, so that it cannot make the box wide enough by itself.
            ShowNotice(&window_, QStringLiteral("OK?"));
        } else {
            ShowErrorReport(&window_, 1, QStringLiteral("x"));
        }
        QFont titleBarFont(QStringLiteral("DejaVu Sans"));
        titleBarFont.setPixelSize(15);
        titleBarFont.setBold(true);
        // Four items of 20 pixels (the icon and three buttons) and 20 for margins add 100 to the
        // title's own width: a title of 150 pixels needs a box of at least 250.
        const int titleBar = QFontMetrics(titleBarFont).horizontalAdvance(title) + 4 * 20 + 20;
        QVERIFY2(shown.geometry.width() >= titleBar,
                 qPrintable(QStringLiteral("%1 < %2").arg(shown.geometry.width()).arg(titleBar)));
        // Still centred over its window.
        QVERIFY(qAbs(shown.geometry.center().x() - window_.frameGeometry().center().x()) <= 1);
    }

    void errorTextsKeepTheirPathsWhole() {
        ShownBox shown;
        WatchNextBox(&shown);
        ShowErrorReport(&window_, PlatformError(2, QStringLiteral("The file \"c:\\my pictures\\"
                                                                  "x.bmp\" does not exist.")));
        // The expected text is converted together with its "Error 2: " prefix, so the number has
        // to be added before the paths are treated.
        QCOMPARE(shown.text, KeepPathsWhole(QStringLiteral("Error 2: The file \"c:\\my "
                                                           "pictures\\x.bmp\" does not exist.")));
        // The comparison above would also hold if KeepPathsWhole() returned its input; this shows
        // that the text was really changed.
        QVERIFY(shown.text != QStringLiteral("Error 2: The file \"c:\\my pictures\\x.bmp\" "
                                             "does not exist."));
    }

    // A map folder whose path holds a space and an apostrophe: the command in
    // the box, copied and given to a shell, makes the link for c: there.
    void copiedMapCommandRunsInAShell() {
        QTemporaryDir top;
        QVERIFY(top.isValid());
        // Neither "it's my pc" nor "drives" exists yet, so the command has to make both folders
        // before it can make the link.
        const std::filesystem::path mapFolder =
            std::filesystem::path(top.path().toStdString()) / "it's my pc" / "drives";
        CopiedBox copied;
        CopyFromNextBox(&copied);
        ShowErrorReport(&window_, NoDriveC(mapFolder));
        // All that follows this marker is taken as the command, so the message must end with it.
        const QString marker = QStringLiteral(" C with: ");
        const qsizetype at = copied.fromButton.indexOf(marker);
        QVERIFY2(at > 0, qPrintable(copied.fromButton));
        QProcess shell;
        // The text is handed over as one argument, so the shell reads its quoting once, as it
        // would for a pasted line.
        shell.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"), copied.fromButton.mid(at + marker.size())});
        QVERIFY(shell.waitForFinished(-1));
        QCOMPARE(shell.exitCode(), 0);
        // is_symlink() looks at the link itself. A check that follows it would depend on whether
        // the target exists.
        QVERIFY(std::filesystem::is_symlink(mapFolder / "c:"));
        QCOMPARE(std::filesystem::read_symlink(mapFolder / "c:"), "/path/to/the/disk");
    }

    // Each message that names a path, as a box shows it: it reads, copies and
    // speaks as the message, with nothing that draws as nothing added.
    void messagesWithPathsCopyAndSpeakAsThemselves_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("description");
        // The description comes from a real error, so this row follows any change in its wording.
        QTest::newRow("no drive c")
            << int(ENODEV) << NoDriveC("/home/o'neil/my pc/drives").description();
        QTest::newRow("copy") << 28
                              << QStringLiteral("Cannot copy \"c:\\my pictures\\sun.bmp\" to "
                                                "\"c:\\windows\\logow.sys\": No space left.");
        QTest::newRow("host folder") << 2
                                     << QStringLiteral("Drive g: cannot be opened: it is mapped "
                                                       "to \"/mnt/old pc/drive-c\".");
        // "<b>" and "&amp;" would vanish or change if read as markup, and e with U+0301 must come
        // back as two characters, not joined into one.
        QTest::newRow("markup and accents")
            << 2 << QStringLiteral("The file \"c:\\<b>&amp; Grüße\\e\u0301t.bmp\" does not exist.");
    }
    void messagesWithPathsCopyAndSpeakAsThemselves() {
        QFETCH(int, number);
        QFETCH(QString, description);
        const QString message = QStringLiteral("Error %1: %2").arg(number).arg(description);
        CopiedBox copied;
        CopyFromNextBox(&copied);
        ShowErrorReport(&window_, number, description);
        // Shows that the first copy was made from a button and not from the label.
        QVERIFY(copied.focusOnAButton);
        QCOMPARE(copied.fromButton, message);
        QCOMPARE(copied.fromLabel, message);
        QCOMPARE(copied.fromSelection, QStringLiteral("Error"));
        // Compared as a whole, so flags for links or editing would fail here too.
        QCOMPARE(copied.interaction, Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QVERIFY(!HasInvisibleCharacters(copied.text));
        // One of the four strings must be exactly the message; the rest, such as a title, need
        // only be free of invisible characters.
        QVERIFY(copied.accessible.contains(message));
        for (const QString& text : copied.accessible) {
            QVERIFY2(!HasInvisibleCharacters(text), qPrintable(text));
        }
    }

    // Words alone on the buttons, even under a style that gives them icons.
    void buttonsCarryNoIcons_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("question") << 0;
        QTest::newRow("notice") << 1;
        QTest::newRow("error report") << 2;
    }
    void buttonsCarryNoIcons() {
        QFETCH(int, kind);
        class WithIcons : public QProxyStyle {
          public:
            int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const override {
                // Asks button boxes to put icons on their standard buttons, so the test does not
                // pass merely because the current style has none.
                return hint == SH_DialogButtonBox_ButtonsHaveIcons
                           ? 1
                           : QProxyStyle::styleHint(hint, option, widget, returnData);
            }
        };
        const QString before = QApplication::style()->name();
        QApplication::setStyle(new WithIcons);
        auto restore = qScopeGuard([&] { QApplication::setStyle(before); });
        CopiedBox copied;
        CopyFromNextBox(&copied);
        if (kind == 0) {
            AskYesNo(&window_, QStringLiteral("Are you sure?"), QStringLiteral("Are You Sure?"));
        } else if (kind == 1) {
            ShowNotice(&window_, QStringLiteral("There are no BackUps!"));
        } else {
            ShowErrorReport(&window_, 1, QStringLiteral("x"));
        }
        // The list's length counts as well: two buttons for a question, one for the other boxes.
        QCOMPARE(copied.iconlessButtons, QList<bool>(kind == 0 ? 2 : 1, true));
    }

    void titlesGetNothingAppended() {
        // On some platforms Qt appends a display name that has been set to window titles. With
        // none set, this getter returns the application name, so equality means that no different
        // one is in use.
        QVERIFY(QGuiApplication::applicationDisplayName() == QCoreApplication::applicationName());
    }
};

// Makes the QApplication before the test object, which it needs because window_ is a widget held
// by value.
QTEST_MAIN(TestMessageBoxes)
#include "test_message_boxes.moc"
