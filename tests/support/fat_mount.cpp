#include "fat_mount.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Generous: fusefat mounts in a few milliseconds, but a loaded CI machine
// must not turn that into a flaky failure.
constexpr int MountWaitMs = 10000;
constexpr int ExitWaitMs = 10000;
constexpr int PollMs = 5;

// mkfs.fat lives in sbin, which a non-login PATH may lack.
QString Program(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(
            name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    }
    return path;
}

QString FatBits(FatMount::Type type) {
    switch (type) {
    case FatMount::Type::Fat12:
        return QStringLiteral("12");
    case FatMount::Type::Fat32:
        return QStringLiteral("32");
    case FatMount::Type::Fat16:
        break;
    }
    return QStringLiteral("16");
}

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

FatMount::FatMount(const QString& imagePath, const QString& mountPoint, qint64 sizeKiB, Type type)
    : image_(imagePath), mountPoint_(mountPoint) {
    if (format(sizeKiB, type)) {
        mount();
    }
}

FatMount::~FatMount() {
    if (mounted_ || fusefat_.state() != QProcess::NotRunning) {
        unmount();
    }
}

QString FatMount::Unavailable() {
    if (::geteuid() != 0) {
        return QStringLiteral("Mounting a FAT image with fusefat needs root.");
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        return QStringLiteral("There is no /dev/fuse to mount a FAT image with.");
    }
    if (Program(QStringLiteral("fusefat")).isEmpty()) {
        return QStringLiteral("fusefat is not installed (Debian package fusefat).");
    }
    if (Program(QStringLiteral("mkfs.fat")).isEmpty()) {
        return QStringLiteral("mkfs.fat is not installed (Debian package dosfstools).");
    }
    return {};
}

bool FatMount::format(qint64 sizeKiB, Type type) {
    QProcess mkfs;
    mkfs.setProcessChannelMode(QProcess::MergedChannels);
    // -C makes the image file; the size is counted in KiB.
    mkfs.start(Program(QStringLiteral("mkfs.fat")),
               {QStringLiteral("-C"), QStringLiteral("-F"), FatBits(type), image_,
                QString::number(sizeKiB)});
    const bool ran = mkfs.waitForFinished(ExitWaitMs) && mkfs.exitStatus() == QProcess::NormalExit;
    if (!ran || mkfs.exitCode() != 0) {
        error_ = QStringLiteral("mkfs.fat could not make %1: %2")
                     .arg(image_, ran ? QString::fromLocal8Bit(mkfs.readAll()).trimmed()
                                      : mkfs.errorString());
        return false;
    }
    return true;
}

void FatMount::mount() {
    if (!log_.open()) {
        error_ =
            QStringLiteral("No temporary file for fusefat's output: %1").arg(log_.errorString());
        return;
    }
    fusefat_.setProcessChannelMode(QProcess::MergedChannels);
    fusefat_.setStandardOutputFile(log_.fileName());
    fusefat_.setStandardInputFile(QProcess::nullDevice());
    // -f keeps fusefat our child, so that its exit tells when the image is
    // complete; a daemon would leave that to whoever reaps it. -s serves one
    // request at a time: its write support calls itself experimental, and a
    // test gains nothing from parallel requests. Without "rw+" it refuses to
    // write at all.
    // A test that crashes runs no destructor: fusefat is then told to stop,
    // and unmounts on its way out, so that no later test finds the disk
    // mounted. The signal comes when the thread that started it ends, so a
    // mount is made by a thread that outlives it (every test's main thread).
    fusefat_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    fusefat_.start(Program(QStringLiteral("fusefat")),
                   {QStringLiteral("-f"), QStringLiteral("-s"), QStringLiteral("-o"),
                    QStringLiteral("rw+"), image_, mountPoint_});
    if (!fusefat_.waitForStarted(ExitWaitMs)) {
        error_ = QStringLiteral("fusefat did not start: %1").arg(fusefat_.errorString());
        return;
    }
    // The mount is there once the folder is on a device other than its
    // parent's; until then a file written "into" it would land in the folder.
    const QDeadlineTimer deadline(MountWaitMs);
    while (!mountPointIsMounted()) {
        fusefat_.waitForFinished(PollMs);
        if (fusefat_.state() == QProcess::NotRunning) {
            error_ = QStringLiteral("fusefat quit (exit code %1) without mounting %2 on %3: %4")
                         .arg(QString::number(fusefat_.exitCode()), image_, mountPoint_,
                              fusefatOutput());
            return;
        }
        if (deadline.hasExpired()) {
            stopFusefat();
            error_ = QStringLiteral("%1 did not appear mounted on %2 within %3 ms: %4")
                         .arg(image_, mountPoint_, QString::number(MountWaitMs), fusefatOutput());
            return;
        }
    }
    mounted_ = true;
}

bool FatMount::unmount() {
    const bool wasMounted = mounted_;
    bool clean = true;
    if (mounted_) {
        mounted_ = false;
        const QByteArray path = QFile::encodeName(mountPoint_);
        // Another process that looks at every FAT mount (Korvane's own drive
        // finder in a test running beside this one) may hold the mount for a
        // moment: try again for a while before giving up.
        int result = ::umount2(path.constData(), 0);
        for (int attempt = 0; result != 0 && errno == EBUSY && attempt < 200; ++attempt) {
            ::usleep(10000);
            result = ::umount2(path.constData(), 0);
        }
        if (result != 0) {
            const int error = errno;
            error_ = QStringLiteral("Cannot unmount %1: %2").arg(mountPoint_, ErrnoText(error));
            if (error == EBUSY) {
                // The test itself still holds a file open there, and will not
                // close it while it waits here: detach the mount and stop
                // fusefat rather than wait for nothing.
                ::umount2(path.constData(), MNT_DETACH);
                stopFusefat();
            }
            clean = false;
        }
    }
    if (fusefat_.state() != QProcess::NotRunning && !fusefat_.waitForFinished(ExitWaitMs)) {
        stopFusefat();
        const QString stuck = QStringLiteral("fusefat did not quit within %1 ms of unmounting %2")
                                  .arg(QString::number(ExitWaitMs), mountPoint_);
        error_ = clean ? stuck : error_ + QStringLiteral("; ") + stuck;
        return false;
    }
    if (clean && wasMounted &&
        (fusefat_.exitStatus() != QProcess::NormalExit || fusefat_.exitCode() != 0)) {
        const QString how = fusefat_.exitStatus() == QProcess::CrashExit
                                ? QStringLiteral("crashed")
                                : QStringLiteral("quit with code %1").arg(fusefat_.exitCode());
        error_ =
            QStringLiteral("fusefat %1 while %2 was mounted: %3").arg(how, image_, fusefatOutput());
        return false;
    }
    return clean;
}

bool FatMount::mountPointIsMounted() const {
    struct stat point = {};
    struct stat parent = {};
    const QByteArray path = QFile::encodeName(QDir::cleanPath(mountPoint_));
    const QByteArray above = QFile::encodeName(QFileInfo(QDir::cleanPath(mountPoint_)).path());
    return ::stat(path.constData(), &point) == 0 && ::stat(above.constData(), &parent) == 0 &&
           point.st_dev != parent.st_dev;
}

QString FatMount::fusefatOutput() {
    log_.seek(0);
    return QString::fromLocal8Bit(log_.readAll()).trimmed();
}

void FatMount::stopFusefat() {
    fusefat_.kill();
    fusefat_.waitForFinished(ExitWaitMs);
}
