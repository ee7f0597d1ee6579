// Writes the demo drive: a drive map with c: and z:, a drive C with the three
// screen files and a few sample pictures, and the start-up picture beside
// them. Every picture is drawn here; running it again restores that state.

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

struct Design {
    QColor top;
    QColor bottom;
    QColor accent;
    QString text;
};

// Places everything in proportion to the size, each layer painted over the one before. At 320 x
// 400 the disc is centred at (224, 120) with radius 48, the ground starts at y = 300, and the text
// is centred in the band from 200 to 300.
QImage Draw(int width, int height, const Design& design) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, design.top);
    sky.setColorAt(1, design.bottom);
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(design.accent);
    painter.drawEllipse(QPointF(width * 0.7, height * 0.3), width * 0.15, width * 0.15);
    painter.setBrush(design.bottom.darker(160));
    painter.drawRect(0, height * 3 / 4, width, height / 4);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    // A height of 400 gives 25 pixels; a height of 120 would give 7, so the minimum of 10 applies.
    font.setPixelSize(qMax(10, height / 16));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(8, height / 2, width - 16, height / 4),
                     Qt::AlignCenter | Qt::TextWordWrap, design.text);
    // Painting ends before the image is returned, so no painter is still active on it.
    painter.end();
    return image;
}

// The old machine's screens are 256-colour bitmaps.
bool SaveIn256Colours(const QImage& image, const fs::path& path) {
    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
        .save(QString::fromStdString(path.string()), "BMP");
}

// A short write counts as failure too, not just a file that cannot be opened.
bool Write(const fs::path& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Returns 2 for wrong usage, 1 when a picture cannot be written and 0 on success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_drive OUTPUT-FOLDER\n");
        return 2;
    }
    // Has to come before the application object, which picks its platform plugin when constructed.
    // Drawing text needs that object, but offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const fs::path out = fs::absolute(argv[1]);
    const fs::path c = out / "c";
    const fs::path drives = out / "drives";
    // Just these two folders are cleared; other things in the output folder stay, and quelm.bmp
    // beside them is overwritten.
    fs::remove_all(c);
    // remove_all deletes symbolic links without following them. This matters on a second run, when
    // z: in here leads to the root of the host.
    fs::remove_all(drives);
    fs::create_directories(c / "windows");
    fs::create_directories(c / "pictures");
    fs::create_directories(drives);
    // The target is read from the drives folder, so c: still works after the whole output folder
    // is moved.
    fs::create_symlink("../c", drives / "c:");
    fs::create_symlink("/", drives / "z:");

    const Design logo{QColor(20, 40, 120), QColor(80, 160, 220), QColor(250, 210, 60),
                      QStringLiteral("Demo start-up logo")};
    const Design shuttingDown{QColor(60, 20, 90), QColor(200, 100, 60), QColor(250, 150, 60),
                              QStringLiteral("Shutting down the demo...")};
    const Design safe{QColor(0, 0, 0), QColor(40, 40, 60), QColor(230, 230, 210),
                      QStringLiteral("It is now safe to switch off the demo")};
    const Design meadow{QColor(120, 190, 250), QColor(60, 160, 60), QColor(255, 240, 120),
                        QStringLiteral("Meadow")};
    const Design tile{QColor(200, 60, 60), QColor(240, 200, 80), QColor(255, 255, 255),
                      QStringLiteral("Too small")};
    const Design welcome{QColor(30, 90, 60), QColor(170, 220, 140), QColor(255, 200, 220),
                         QStringLiteral("Welcome to Korvane")};

    // The chain stops at the first failure, so later pictures are then not written. The small tile
    // skips the 256-colour step and stays at 160 x 120, unlike the 320 x 400 pictures, and the
    // text file has a bitmap's extension but no bitmap header. The welcome picture is saved both
    // inside drive C and beside it.
    bool ok =
        SaveIn256Colours(Draw(320, 400, logo), c / "logo.sys") &&
        SaveIn256Colours(Draw(320, 400, shuttingDown), c / "windows" / "logow.sys") &&
        SaveIn256Colours(Draw(320, 400, safe), c / "windows" / "logos.sys") &&
        SaveIn256Colours(Draw(320, 400, meadow), c / "pictures" / "Meadow.bmp") &&
        Draw(160, 120, tile)
            .save(QString::fromStdString((c / "pictures" / "Small Tile.BMP").string()), "BMP") &&
        Write(c / "pictures" / "not-a-picture.bmp", "This file only pretends to be a bitmap.\n") &&
        SaveIn256Colours(Draw(320, 400, welcome), c / "quelm.bmp") &&
        SaveIn256Colours(Draw(320, 400, welcome), out / "quelm.bmp");
    if (!ok) {
        std::fprintf(stderr, "make_demo_drive: cannot write the demo drive in %s\n", out.c_str());
        return 1;
    }
    std::printf("demo drive written to %s\n", out.c_str());
    return 0;
}
