#include "form1.h"

#include "accessible_form1.h"
#include "command_button.h"
#include "directory_list.h"
#include "drive_file_system.h"
#include "drive_list.h"
#include "file_list.h"
#include "focus_frame.h"
#include "handler_guard.h"
#include "message_boxes.h"
#include "picture_box.h"
#include "rectangle_shape.h"
#include "window_font.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>

#include <limits>

namespace {

template <typename Control>
Control* Place(Control* control, const char* name, const QString& accessibleName, int left, int top,
               int width, int height) {
    control->setObjectName(QString::fromLatin1(name));
    control->setAccessibleName(accessibleName);
    control->setGeometry(left, top, width, height);
    return control;
}

QLineEdit* TextBox(QWidget* parent, const QString& text) {
    auto* box = new QLineEdit(text, parent);
    box->setMaxLength(std::numeric_limits<int>::max());
    return box;
}

QString CaptionOf(ScreenSlotId id) {
    return ScreenSlotTable[id].Caption.toString();
}

} // namespace

Form1::Form1(const DriveFileSystem& files, QWidget* parent)
    : QWidget(parent), files_(files), worker_(std::make_unique<CopyWorker>()) {
    InstallAccessibleForm1();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFont(WindowFont());
    QIcon icon;
    icon.addFile(QStringLiteral(":/korvane/icon-32.xpm"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/korvane/icon-16.xpm"), QSize(16, 16));
    setWindowIcon(icon);
    // The normal (restored) rectangle; the window first shows maximised, and
    // the layout does not follow the window's size.
    setGeometry(-2, 104, 632, 453);

    services_.AskYesNo = [this](const QString& prompt, const QString& title) {
        return AskYesNo(this, prompt, title);
    };
    services_.ShowNotice = [this](const QString& prompt) { ShowNotice(this, prompt); };
    services_.CopyFile = [this](const QString& source, const QString& destination) {
        copyFile(source, destination);
    };
    services_.LookUpName = [this](const QString& path) { return files_.LookUpName(path); };
    services_.SelectedPicturePath = [this] { return Text2->text(); };
    services_.RequireOneSpelling = [this](const QString& path) { files_.RequireOneSpelling(path); };

    placeControls();
    placeLists();
    connectHandlers();
    connectBrowser();
    // The buttons and text boxes draw their own focus marks; Picture1 shows none.
    new FocusFrame({Drive1, Dir1, File1}, this);
}

void Form1::placeControls() {
    // In the order of the window's definition; later controls lie on top.
    Command6 = Place(new CommandButton(QStringLiteral("E&xit!"), this), "Command6",
                     QStringLiteral("Exit"), 536, 336, 89, 65);
    Text2 = Place(TextBox(this, QString()), "Text2", QStringLiteral("Selected picture"), 8, 408,
                  185, 25);
    Command5 = Place(new CommandButton(CaptionOf(ScreenSlotId::SafeToTurnOffScreen), this),
                     "Command5", CaptionOf(ScreenSlotId::SafeToTurnOffScreen), 536, 128, 89, 65);
    Command4 = Place(new CommandButton(CaptionOf(ScreenSlotId::ShuttingDownScreen), this),
                     "Command4", CaptionOf(ScreenSlotId::ShuttingDownScreen), 536, 64, 89, 65);
    Command3 = Place(new CommandButton(CaptionOf(ScreenSlotId::StartupScreen), this), "Command3",
                     CaptionOf(ScreenSlotId::StartupScreen), 536, 0, 89, 65);
    Picture1 = Place(new PictureBox(this), "Picture1", QStringLiteral("Preview"), 200, 0, 321, 401);
    Command2 = Place(new CommandButton(QStringLiteral("Restore Originals"), this), "Command2",
                     QStringLiteral("Restore Originals"), 536, 264, 89, 65);
    Command1 = Place(new CommandButton(QStringLiteral("BackUp Originals"), this), "Command1",
                     QStringLiteral("BackUp Originals"), 536, 200, 89, 65);
    Text1 = Place(TextBox(this, QStringLiteral("*.bmp")), "Text1", QStringLiteral("File pattern"),
                  8, 104, 185, 19);
    File1 = Place(new FileList(files_, this), "File1", QStringLiteral("Files"), 8, 128, 185, 277);
    Dir1 = Place(new DirectoryList(files_, this), "Dir1", QStringLiteral("Directories"), 8, 24, 185,
                 77);
    Drive1 = Place(new DriveList(files_, this), "Drive1", QStringLiteral("Drive"), 8, 0, 185, 21);
    // The shapes are not shown to screen readers (accessible_form1.h) and
    // need no names; the label is read by its text.
    Shape3 = Place(new RectangleShape(this), "Shape3", QString(), 528, 336, 105, 65);
    Shape2 = Place(new RectangleShape(this), "Shape2", QString(), 528, 200, 105, 129);
    Shape1 = Place(new RectangleShape(this), "Shape1", QString(), 528, 0, 105, 193);
    Label1 = Place(
        new QLabel(QStringLiteral("Please Make sure that the graphic you wish to use has the "
                                  "following dimensions: 320 x 400 x 256  Or else they may not "
                                  "display properly. The graphic should fit EXACTLY in to the box "
                                  "above."),
                   this),
        "Label1", QString(), 200, 400, 321, 57);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setFocusPolicy(Qt::NoFocus);

    // The shapes and the label lie on the window's surface, beneath every
    // other control, so the preview box covers the label's top pixel row.
    for (QWidget* beneath : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Shape1),
                             static_cast<QWidget*>(Shape2), static_cast<QWidget*>(Shape3)}) {
        beneath->lower();
    }

    const QList<QWidget*> focusOrder = {Drive1,   Dir1,     File1,    Text1,    Command1, Command2,
                                        Picture1, Command3, Command4, Command5, Text2,    Command6};
    for (qsizetype i = 0; i + 1 < focusOrder.size(); ++i) {
        setTabOrder(focusOrder[i], focusOrder[i + 1]);
    }
}

void Form1::handle(const std::function<void()>& handler) {
    RunHandler(this, handler);
}

void Form1::connectHandlers() {
    // Each slot of the table names its own install button.
    for (const ScreenSlot& slot : ScreenSlotTable) {
        auto* button = findChild<CommandButton*>(slot.InstallButton.toString());
        connect(button, &CommandButton::clicked, this,
                [this, &slot] { handle([&] { InstallPicture(slot, services_); }); });
    }
    connect(Command1, &CommandButton::clicked, this,
            [this] { handle([this] { BackUpOriginals(services_); }); });
    connect(Command2, &CommandButton::clicked, this,
            [this] { handle([this] { RestoreOriginals(services_); }); });
    connect(Command6, &CommandButton::clicked, this, &Form1::endRequested);
}

void Form1::start() {
    showMaximized();
    activateWindow();
    Drive1->setFocus(Qt::OtherFocusReason);
    // Styles draw focus marks only once the keyboard has moved the focus, and
    // showing a window forgets that it has; the window is used from the
    // keyboard, so the marks show from the start.
    setAttribute(Qt::WA_KeyboardFocusChange);
}
