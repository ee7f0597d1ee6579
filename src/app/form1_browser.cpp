// The picture browser: the drive, directory and file lists kept in step, the
// pattern from Text1, and the selected file's path and preview.

#include "form1.h"

#include "copy_progress.h"
#include "directory_list.h"
#include "drive_file_system.h"
#include "drive_list.h"
#include "file_list.h"
#include "handler_guard.h"
#include "kept_folder.h"
#include "picture_box.h"
#include "picture_loader.h"
#include "platform_error.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>

#include <exception>

void Form1::placeLists() {
    // One read of the open folder serves both lists.
    File1->shareFolder(Dir1->folder());
    connect(File1, &FileList::listed, this, &Form1::describeFiles);
    // The working directory when it lies on a mapped drive, else the root of
    // c:, else the first drive that can be opened.
    QStringList candidates;
    if (!files_.currentDirectory().isEmpty()) {
        candidates << files_.currentDirectory();
    }
    candidates << QStringLiteral("c:\\");
    for (const MappedDrive& drive : files_.map().drives()) {
        candidates << drive.driveText() + u'\\';
    }
    for (const QString& start : candidates) {
        try {
            Dir1->setPath(start);
            File1->setFileName(Dir1->path());
            Drive1->setDrive(Dir1->path());
            return;
        } catch (const PlatformError&) {
            // That drive is not there; the next one may be.
        }
    }
}

void Form1::connectBrowser() {
    connect(Drive1, &DriveList::changed, this, [this] { handle([this] { driveChanged(); }); });
    connect(Dir1, &DirectoryList::changed, this,
            [this] { handle([this] { directoryChanged(); }); });
    connect(Dir1, &DirectoryList::openRequested, this,
            [this](const QString& path) { handle([&] { Dir1->setPath(path); }); });
    connect(Text1, &QLineEdit::textChanged, this, [this] { handle([this] { patternChanged(); }); });
    connect(File1, &FileList::clicked, this, [this] { handle([this] { fileClicked(); }); });
}

void Form1::load() {
    SkipOnError([&] { File1->setPattern(Text1->text()); });
    // The start-up picture is the one in the working directory itself, on a
    // drive or not: a link there is followed only while it stays there.
    QString startupName = QStringLiteral("quelm.bmp");
    const KeptFolder& open = *Dir1->folder();
    if (open.entries() && !files_.currentDirectory().isEmpty() &&
        files_.currentDirectory().compare(open.path(), Qt::CaseInsensitive) == 0) {
        // The working directory is open already: its entries tell the
        // stored spelling, with no second read of it.
        startupName = DriveFileSystem::LookUpName(*open.entries(), startupName);
    }
    std::optional<FoundFile> startup;
    if (!startupName.isEmpty()) {
        SkipOnError([&] { startup = files_.OpenInWorkingDirectory(startupName); });
    }
    SkipOnError([&] {
        Picture1->setPicture(startup ? LoadPicture(startup->file, startup->name) : QImage(),
                             startup ? startup->name : QString());
    });
    describeDirectories();
    describeFiles();
}

void Form1::drivesChanged() {
    Drive1->refresh(files_);
}

void Form1::copyFile(const QString& source, const QString& destination) {
    // A copy into the open folder shows in the lists at once; a watched
    // folder is read again when its watcher sees the change.
    KeptFolder& open = *Dir1->folder();
    auto showCopy = [&] {
        if (open.watched()) {
            return;
        }
        SkipOnError([&] {
            if (files_.Resolve(destination).parent().drivePath() == open.path()) {
                open.refresh();
            }
        });
    };
    try {
        copyOnWorker(source, destination);
    } catch (...) {
        showCopy(); // a failed copy may still have left its file there
        throw;
    }
    showCopy();
}

void Form1::copyOnWorker(const QString& source, const QString& destination) {
    // The copy runs on the worker thread while this one goes on serving the
    // window: it repaints, answers the window manager and shows the progress
    // box, but its input is dropped, so that nothing starts behind the copy.
    CopyWatch watch;
    std::exception_ptr failure;
    QEventLoop ended;
    CopyProgress progress(this, source, destination, watch);
    CopyInputDrop drop(this, &progress);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    copying_ = true;
    worker_->post([&] {
        try {
            files_.CopyFile(source, destination, &watch);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&ended, &QEventLoop::quit, Qt::QueuedConnection);
    });
    ended.exec();
    copying_ = false;
    QApplication::restoreOverrideCursor();
    emit copyEnded();
    if (drop.endAsked()) {
        // What is made stays made; the copies after this one are not begun,
        // and the program ends without a word about this one.
        emit endRequested();
        throw CopyCancelled(destination);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Form1::driveChanged() {
    try {
        Dir1->setPath(Drive1->drive());
    } catch (...) {
        // Keep the lists agreeing: the drive list goes back to where the
        // directory list still stands.
        Drive1->setDrive(Dir1->path());
        throw;
    }
}

void Form1::directoryChanged() {
    describeDirectories();
    File1->setFileName(Dir1->path());
}

void Form1::patternChanged() {
    File1->setPattern(Text1->text());
}

// What the lists hold, for screen readers; what each list is, its name says.
void Form1::describeDirectories() {
    Dir1->setAccessibleDescription(QStringLiteral("%1 and its subdirectories").arg(Dir1->path()));
}

void Form1::describeFiles() {
    const qsizetype count = File1->count();
    QString files = count == 0   ? QStringLiteral("No files")
                    : count == 1 ? QStringLiteral("1 file")
                                 : QStringLiteral("%1 files").arg(count);
    files += QStringLiteral(" in ") + File1->path();
    if (!File1->pattern().isEmpty()) {
        files += (count == 1 ? QStringLiteral(" matches ") : QStringLiteral(" match ")) +
                 File1->pattern();
    }
    File1->setAccessibleDescription(files);
}

void Form1::fileClicked() {
    const QString directory = Dir1->path();
    const QString separator = directory.endsWith(u'\\') ? QString() : QStringLiteral("\\");
    Text2->setText(directory + separator + File1->fileName());
    SkipOnError(
        [&] { Picture1->setPicture(LoadPictureFile(files_, Text2->text()), File1->fileName()); });
}
