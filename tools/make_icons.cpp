// Writes the desktop icons as PNG files from the window's own 16-colour art:
// 16 and 32 pixels as drawn, larger sizes scaled up from the 32-pixel
// drawing without smoothing, so they keep its look.

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_icons ICON-16.xpm ICON-32.xpm OUTPUT-FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QImage small(QString::fromLocal8Bit(argv[1]));
    const QImage large(QString::fromLocal8Bit(argv[2]));
    if (small.size() != QSize(16, 16) || large.size() != QSize(32, 32)) {
        std::fprintf(stderr, "make_icons: cannot read the icon art\n");
        return 1;
    }
    const std::filesystem::path out = argv[3];
    for (int size : {16, 32, 64, 128, 256}) {
        const QImage icon =
            size == 16 ? small
                       : large.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const std::filesystem::path dir =
            out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::filesystem::create_directories(dir);
        if (!icon.save(QString::fromStdString((dir / "org.korvane.Korvane.png").string()), "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
