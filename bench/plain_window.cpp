// The plain window that Korvane's window is measured against: a Qt Widgets
// window with the same sixteen controls, in the same places and font,
// showing the same rows, written as a plain program would write it. The
// drive map is read once; a folder is read once when it is opened (readdir
// on a host folder; on a disk image one mdir of the folder's path, its line
// parsed, and one mdir of the folder), and Text1's pattern filters the names
// in memory, sorts what it takes and shows it through a QStringListModel. A
// host folder that is open is watched, so that the lists follow it.
//
// With KORVANE_BENCH_PROBE=1 it answers the probe's commands on standard
// input; otherwise it writes one byte once first painted and ends.

#include "baselines.h"
#include "first_paint.h"
#include "spawn_reading.h"
#include "window_probe.h"

#include <QApplication>
#include <QComboBox>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QStringListModel>
#include <QStyle>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

QFont TheWindowsFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    font.setHintingPreference(QFont::PreferVerticalHinting);
    // Marks every property as set on purpose, so that none is filled in from the application's
    // font.
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

struct Drive {
    fs::path root; // a folder, or an image file
    bool image = false;
};

// Opening a folder drives everything here: open() refills dirs_ and names_ from a host folder or a
// disk image, showDirectories() turns the path and dirs_ into rows, and showFiles() filters names_
// into the model. A new pattern repeats the last step only, with no reading; an activated row or a
// change in the watched folder goes through open() again.
class PlainWindow : public QWidget {
  public:
    PlainWindow() {
        setWindowTitle(QStringLiteral("Form1"));
        setFont(TheWindowsFont());
        QIcon icon;
        icon.addFile(QStringLiteral(":/korvane/icon-32.xpm"), QSize(32, 32));
        icon.addFile(QStringLiteral(":/korvane/icon-16.xpm"), QSize(16, 16));
        setWindowIcon(icon);
        setGeometry(-2, 104, 632, 453);
        const char* captions[] = {"E&xit!",
                                  "Use this as \"It is now safe...\"",
                                  "Use this as \"Shutting Down...\"",
                                  "Use this as Startup logo",
                                  "Restore Originals",
                                  "BackUp Originals"};
        const int tops[] = {336, 128, 64, 0, 264, 200};
        for (int i = 0; i < 6; ++i) {
            (new QPushButton(QString::fromLatin1(captions[i]), this))
                ->setGeometry(536, tops[i], 89, 65);
        }
        text2_ = new QLineEdit(this);
        text2_->setGeometry(8, 408, 185, 25);
        picture_ = new QLabel(this);
        picture_->setGeometry(200, 0, 321, 401);
        text1_ = new QLineEdit(QStringLiteral("*.bmp"), this);
        text1_->setObjectName(QStringLiteral("Text1"));
        text1_->setGeometry(8, 104, 185, 19);
        file1_ = new QListView(this);
        file1_->setObjectName(QStringLiteral("File1"));
        file1_->setGeometry(8, 128, 185, 277);
        // One row is measured and its size used for the rest, which keeps the layout of a long
        // folder cheap.
        file1_->setUniformItemSizes(true);
        file1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The view doesn't take ownership: files_ is a member, and showFiles() replaces its
        // contents.
        file1_->setModel(&files_);
        dir1_ = new QListWidget(this);
        dir1_->setObjectName(QStringLiteral("Dir1"));
        dir1_->setGeometry(8, 24, 185, 77);
        dir1_->setUniformItemSizes(true);
        drive1_ = new QComboBox(this);
        drive1_->setGeometry(8, 0, 185, 21);
        const int shapeTops[] = {336, 200, 0}, shapeHeights[] = {65, 129, 193};
        for (int i = 0; i < 3; ++i) {
            auto* shape = new QFrame(this);
            shape->setFrameShape(QFrame::Box);
            shape->setGeometry(528, shapeTops[i], 105, shapeHeights[i]);
            // Later children are stacked above earlier ones, so without this the frames, which are
            // made after the buttons and overlap them, would lie on top and take their clicks.
            shape->lower();
        }
        auto* label = new QLabel(
            QStringLiteral("Please Make sure that the graphic you wish to use has the following "
                           "dimensions: 320 x 400 x 256  Or else they may not display properly. "
                           "The graphic should fit EXACTLY in to the box above."),
            this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(200, 400, 321, 57);
        label->lower();
        openIcon_ = style()->standardIcon(QStyle::SP_DirOpenIcon);
        closedIcon_ = style()->standardIcon(QStyle::SP_DirClosedIcon);

        // Fills drives_, which open() looks the letter up in, so it has to run before the first
        // open().
        readDrives();
        // Connected after the "*.bmp" has been set, so only later edits filter again.
        connect(text1_, &QLineEdit::textChanged, this, [this] { showFiles(); });
        // A change reads the whole folder anew, under the path that open() last kept.
        connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
                [this] { open(openPath_); });
        connect(dir1_, &QListWidget::activated, this,
                [this](const QModelIndex& index) { open(rowPaths_[std::size_t(index.row())]); });
    }

    // Opens a folder given as "c:\list\files-1000", spelled as stored.
    void open(const QString& path) {
        openPath_ = path;
        // The steps below work on this copy and not on `path`: an activated row passes an element
        // of rowPaths_, which showDirectories() clears.
        const std::string text = path.toStdString();
        const Drive& drive = drives_[char(std::tolower(text[0]))];
        std::vector<std::string> components;
        // Starts past the "c:\" that each path must begin with. In "c:\list\files-1000" the first
        // backslash found is at 7, giving "list"; the next search finds none and is cut to the
        // size, 18, giving "files-1000", and `at` becomes 19 and ends the loop. A bare "c:\" gives
        // no components, which means the root.
        for (std::size_t at = 3; at < text.size();) {
            const std::size_t end = std::min(text.find('\\', at), text.size());
            components.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        // Emptied before reading, because both readers return early when the folder can't be
        // opened or found, and the lists must then show nothing of the previous folder.
        dirs_.clear();
        names_.clear();
        if (drive.image) {
            readImageFolder(drive, components);
        } else {
            readFolder(drive, components);
        }
        // The lists follow the open folder when it changes, as Korvane's do.
        if (!watcher_.directories().isEmpty()) {
            // Only the folder now open is watched. The check above is there because removePaths()
            // warns when it is given an empty list.
            watcher_.removePaths(watcher_.directories());
        }
        // A folder inside an image has no path on the host to watch.
        if (!drive.image) {
            watcher_.addPath(QString::fromStdString(folderOf(drive, components).string()));
        }
        // Folders are sorted once here; names_ stays in the order read, since showFiles() sorts
        // what it takes.
        SortLikeTheLists(dirs_);
        showDirectories(text.substr(0, 3), components);
        for (int i = 0; i < drive1_->count(); ++i) {
            // Compares the letter and colon only: "c:" finds the item that begins "c: [".
            if (drive1_->itemText(i).startsWith(QString::fromStdString(text.substr(0, 2)))) {
                drive1_->setCurrentIndex(i);
            }
        }
        showFiles();
        // The start-up picture, where the folder holds one.
        for (const std::string& name : names_) {
            // Nine characters is the length of "quelm.bmp", so the size and the ending together
            // mean the whole name, in any case.
            if (name.size() == 9 && EndsWithoutCase(name, "quelm.bmp")) {
                picture_->setPixmap(QPixmap(QString::fromStdString(name)));
            }
        }
    }

  private:
    void readDrives() {
        const char* map = std::getenv("KORVANE_DRIVES");
        // Ordered by letter, so the combo box doesn't depend on the order in which the directory
        // gives its entries.
        std::map<char, std::string> lines;
        for (const auto& entry : fs::directory_iterator(map ? map : ".")) {
            const std::string name = entry.path().filename().string();
            // Only names of a letter and a colon, such as "c:", are drives; other entries of the
            // map folder are passed over.
            if (name.size() != 2 || name[1] != ':' || !std::isalpha(name[0])) {
                continue;
            }
            std::error_code ec;
            // Follows the entry's symbolic link, so the text shows the real place. With `ec`
            // given, a dangling link yields an empty path instead of an exception.
            const fs::path root = fs::canonical(entry.path(), ec);
            Drive drive{root, fs::is_regular_file(root, ec)};
            drives_[name[0]] = drive;
            lines[name[0]] =
                name + " [" +
                (drive.image ? root.filename().string() + ImageLabel(root) : root.string()) + "]";
        }
        // The host's root is reachable as z: unless the map gives that letter to something else.
        if (!drives_.count('z')) {
            drives_['z'] = Drive{"/", false};
            lines['z'] = "z: [/]";
        }
        // Mounted FAT disks would be drives too.
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            // In mountinfo the file system type follows the lone hyphen, and spaces within paths
            // are escaped, so this matches the type and never part of a path.
            if (line.find(" - vfat ") != std::string::npos) {
                lines.try_emplace('d', "d: [" + line.substr(0, line.find(" - ")) + "]");
            }
        }
        for (const auto& [letter, line] : lines) {
            drive1_->addItem(QString::fromStdString(line));
        }
    }

    // The label read from an image's boot sector, with a leading ", " so that it can follow the
    // file name directly, as in "c: [c.img, DISK]"; empty where there is none.
    static std::string ImageLabel(const fs::path& image) {
        char boot[90] = {};
        const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        // A file shorter than the buffer counts as unread and so has no label.
        const bool read = fd >= 0 && ::pread(fd, boot, sizeof boot, 0) == ssize_t(sizeof boot);
        if (fd >= 0) {
            ::close(fd);
        }
        // FAT12 and FAT16 keep the label in eleven bytes from byte 43, padded with spaces, which
        // the loop below strips; "NO NAME" is what stands there when no label was given.
        std::string label(read ? boot + 43 : "", read ? 11 : 0);
        while (!label.empty() && label.back() == ' ') {
            label.pop_back();
        }
        return label.empty() || label == "NO NAME" ? "" : ", " + label;
    }

    static fs::path folderOf(const Drive& drive, const std::vector<std::string>& components) {
        fs::path folder = drive.root;
        for (const std::string& c : components) {
            folder /= c;
        }
        return folder;
    }

    void readFolder(const Drive& drive, const std::vector<std::string>& components) {
        const fs::path folder = folderOf(drive, components);
        DIR* handle = ::opendir(folder.c_str());
        if (!handle) {
            return;
        }
        while (const dirent* entry = ::readdir(handle)) {
            // Leaves out "." and ".." and with them the host's hidden names.
            if (entry->d_name[0] == '.') {
                continue;
            }
            // The type comes with the entry, which saves a stat for each name. Whatever is neither
            // a folder nor a regular file, a symbolic link for instance, goes into neither list.
            if (entry->d_type == DT_DIR) {
                dirs_.emplace_back(entry->d_name);
            } else if (entry->d_type == DT_REG) {
                names_.emplace_back(entry->d_name);
            }
        }
        ::closedir(handle);
    }

    void readImageFolder(const Drive& drive, const std::vector<std::string>& components) {
        // Done at the first image folder and kept, so that later ones cost only their mdir runs.
        if (mtoolsrc_.empty()) {
            mtoolsrc_ = "/tmp/korvane-plain-window-" + std::to_string(::getpid()) + ".mtoolsrc";
            // The stream is a temporary, closed at the end of the statement, so the configuration
            // is on disk before mdir starts.
            std::ofstream(mtoolsrc_) << MtoolsConfiguration(drive.root);
            environment_ = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", "MTOOLSRC=" + mtoolsrc_,
                            "LC_ALL=C.UTF-8"};
            // These pointers lead into the strings of environment_, which must not be changed or
            // resized afterwards.
            for (std::string& e : environment_) {
                envp_.push_back(e.data());
            }
            envp_.push_back(nullptr);
        }
        // Components "list" and "files" make "k:/list/files"; the first needs no slash of its own,
        // as the root ends in one.
        std::string folder = "k:/";
        for (std::size_t i = 0; i < components.size(); ++i) {
            folder += (i ? "/" : "") + components[i];
        }
        std::string output, name;
        bool isFolder = false;
        if (!components.empty()) {
            // The folder's own line: that it is there and is a folder.
            const std::string& last = components.back();
            // Puts the last character in brackets, "k:/list/files" becoming "k:/list/file[s]". As
            // a pattern it makes mdir list the matching entry itself, where the plain path would
            // list the folder's contents.
            RunReading({"mdir", folder.substr(0, folder.size() - 1) + "[" + last.back() + "]"},
                       envp_.data(), &output);
            bool found = false;
            for (std::size_t at = 0; at < output.size();) {
                const std::size_t end = std::min(output.find('\n', at), output.size());
                found = found || (ParseMdirLine(std::string_view(output).substr(at, end - at), name,
                                                isFolder) &&
                                  isFolder);
                at = end + 1;
            }
            // Nothing was listed as a folder under that name, so both lists stay empty and the
            // second mdir is spared.
            if (!found) {
                return;
            }
        }
        RunReading({"mdir", folder}, envp_.data(), &output);
        for (std::size_t at = 0; at < output.size();) {
            const std::size_t end = std::min(output.find('\n', at), output.size());
            // Lines that don't parse as an entry are skipped.
            if (ParseMdirLine(std::string_view(output).substr(at, end - at), name, isFolder)) {
                (isFolder ? dirs_ : names_).push_back(std::move(name));
            }
            at = end + 1;
        }
    }

    // Fills the rows and their paths in step. For "c:\list" holding "files-1000" the rows read
    // "c:\", "list" and "files-1000", and stand for "c:\", "c:\list" and "c:\list\files-1000".
    void showDirectories(const std::string& root, const std::vector<std::string>& components) {
        dir1_->clear();
        rowPaths_.clear();
        std::string walked = root;
        // The only place that adds a row, so that row n of dir1_ is always rowPaths_[n].
        auto add = [&](const std::string& text, const std::string& path, const QIcon& icon) {
            dir1_->addItem(new QListWidgetItem(icon, QString::fromStdString(text)));
            rowPaths_.push_back(QString::fromStdString(path));
        };
        add(root, root, openIcon_);
        for (std::size_t i = 0; i < components.size(); ++i) {
            walked += (i ? "\\" : "") + components[i];
            add(components[i], walked, openIcon_);
        }
        // The root already ends in a backslash; a deeper folder needs one before the name.
        const std::string prefix = components.empty() ? walked : walked + "\\";
        for (const std::string& name : dirs_) {
            add(name, prefix + name, closedIcon_);
        }
    }

    // The names that the pattern takes, sorted: only what is shown is
    // sorted, so "*.bmp" in a large folder sorts one name in a hundred.
    void showFiles() {
        const std::string pattern = text1_->text().toStdString();
        // Pointers, so that filtering and sorting copy no strings; they hold because names_ isn't
        // touched before the function ends.
        std::vector<const std::string*> taken;
        for (const std::string& name : names_) {
            if (PlainMatch(pattern, name)) {
                taken.push_back(&name);
            }
        }
        std::sort(taken.begin(), taken.end(), [](const std::string* a, const std::string* b) {
            return BeforeInTheLists(*a, *b);
        });
        QStringList shown;
        shown.reserve(qsizetype(taken.size()));
        for (const std::string* name : taken) {
            shown.append(QString::fromUtf8(name->data(), qsizetype(name->size())));
        }
        files_.setStringList(shown);
    }

    // The widgets are children of the window, which deletes them.
    QComboBox* drive1_;
    QListWidget* dir1_;
    QListView* file1_;
    QLineEdit* text1_;
    QLineEdit* text2_;
    QLabel* picture_;
    QStringListModel files_;
    QFileSystemWatcher watcher_;
    QString openPath_;
    QIcon openIcon_, closedIcon_;
    std::map<char, Drive> drives_;
    // What was read from the open folder; names_ holds its files whatever the pattern, so that a
    // new pattern needs no reading.
    std::vector<std::string> dirs_, names_;
    std::vector<QString> rowPaths_;
    std::string mtoolsrc_;
    std::vector<std::string> environment_;
    std::vector<char*> envp_;
};

// The working directory in drive-letter form, through the drive whose root
// holds it, else the root of c:.
QString StartingFolder() {
    const char* map = std::getenv("KORVANE_DRIVES");
    const fs::path cwd = fs::current_path();
    std::error_code ec;
    const fs::path c = fs::canonical(fs::path(map ? map : ".") / "c:", ec);
    // With c: at /srv/c, a working directory of /srv/c/list gives "list" and so "c:\list"; /srv/c
    // itself gives "."; /srv/other gives a path beginning with "..", which lies outside the drive.
    // The emptiness test has to come before begin() is dereferenced.
    const fs::path relative = cwd.lexically_relative(c);
    if (!ec && !relative.empty() && *relative.begin() != "..") {
        QString path = QStringLiteral("c:\\");
        if (relative != ".") {
            path += QString::fromStdString(relative.string()).replace(u'/', u'\\');
        }
        return path;
    }
    return QStringLiteral("c:\\");
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    PlainWindow window;
    // The folder is read before the window is shown, so the time to the first paint includes the
    // listing.
    window.open(StartingFolder());
    window.showMaximized();
    if (qgetenv("KORVANE_BENCH_PROBE") == "1") {
        // The callback holds `window` by reference, which lives until exec() has returned.
        new WindowProbe(&window, [&](const QString& path) { window.open(path); });
    } else {
        window.installEventFilter(new FirstPaint(&window));
    }
    return app.exec();
}
