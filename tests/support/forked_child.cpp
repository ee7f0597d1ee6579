/*
 * Runs work in a child process and brings its answer back as bytes over a pipe, so that changes of
 * namespace and user end with the child. The steps that return bytes give an empty array on
 * success, else a reason that the work can pass on as its result. Their order counts: the mounts
 * are made private before a node is bound over /dev/fuse, and both need privileges that BecomeUser
 * gives up.
 */
#include "forked_child.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Writes `text` whole to `fd`.
void Tell(int fd, const QByteArray& text) {
    // write may take only part of the bytes, so each round goes on where the last one stopped.
    for (qsizetype at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + at, std::size_t(text.size() - at));
        if (n <= 0) {
            return;
        }
        at += n;
    }
}

} // namespace

QByteArray InForkedChild(const std::function<QByteArray()>& work) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return "no pipe to a child";
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return "fork failed";
    }
    if (child == 0) {
        // The child leaves through _exit, so exit handlers and static destructors inherited from
        // the parent do not run in it.
        Tell(pipeFds[1], work());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    QFile fromChild;
    fromChild.open(pipeFds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    // Read to the end before waiting: a child with more to say than the pipe holds would block in
    // write and never exit. The end is seen because the parent has closed its own write end.
    QByteArray said = fromChild.readAll();
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        said += "the child did not end by itself (status " + QByteArray::number(status) + ')';
    }
    return said;
}

QByteArray UnshareMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        return "unshare(CLONE_NEWNS) failed";
    }
    // The new namespace starts as a copy in which shared mounts still propagate, hence private
    // from the root down.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return "the mounts cannot be made private";
    }
    return {};
}

QByteArray ReplaceDevFuse(const QString& devFolder, mode_t mode) {
    const QByteArray dev = devFolder.toLocal8Bit();
    const QByteArray node = dev + "/fuse";
    // Not nodev: the node's bind mount takes the tmpfs's flags.
    if (::mount("tmpfs", dev.constData(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0) {
        return "no tmpfs for the FUSE node";
    }
    // The umask cuts the mode given to mknod, so chmod sets it again: under 022, 0666 would become
    // 0644.
    if (::mknod(node.constData(), S_IFCHR | mode, ::makedev(10, 229)) != 0 ||
        ::chmod(node.constData(), mode) != 0) {
        return "mknod of a FUSE node failed";
    }
    if (::mount(node.constData(), "/dev/fuse", nullptr, MS_BIND, nullptr) != 0) {
        return "the FUSE node cannot be bound over /dev/fuse";
    }
    return {};
}

QByteArray BecomeUser(uid_t uid, gid_t gid) {
    // Groups go first and the user last, since giving up root's uid also gives up the right to
    // change groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
        return "cannot become the user " + QByteArray::number(uid);
    }
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QByteArray text = status.readAll();
    if (!text.contains("CapEff:\t0000000000000000") ||
        !text.contains("CapPrm:\t0000000000000000")) {
        return "capabilities are left";
    }
    return {};
}

bool GiveTree(const QString& path, uid_t uid, gid_t gid) {
    bool given = ::lchown(path.toLocal8Bit().constData(), uid, gid) == 0;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // lchown stands before `&& given`, so one failure does not stop the rest from being
        // changed.
        given = ::lchown(it.next().toLocal8Bit().constData(), uid, gid) == 0 && given;
    }
    return given;
}

QString LeftBehind(const QString& base, uid_t uid) {
    QString left;
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    mounts.open(QIODevice::ReadOnly);
    // Only the user's own mounts in `base` (FUSE records who mounted): other
    // tests that run meanwhile have views of their own.
    const QByteArray mounter = ",user_id=" + QByteArray::number(uid) + ',';
    // The space before the path ties the match to the start of a field in the mounts line.
    const QByteArray folder = ' ' + base.toLocal8Bit() + "/korvane-view-";
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        if (line.contains(folder) && line.contains(mounter)) {
            left += QStringLiteral(" a mount (%1);").arg(QString::fromLocal8Bit(line));
        }
    }
    for (const QFileInfo& entry :
         QDir(base).entryInfoList({QStringLiteral("korvane-view-*")},
                                  QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry.ownerId() == uid) {
            left += QStringLiteral(" the folder %1;").arg(entry.filePath());
        }
    }
    // The newline ends the number, so parent 12 does not match 123.
    const QByteArray parent = "PPid:\t" + QByteArray::number(::getpid()) + '\n';
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            const QByteArray text = status.readAll();
            if (text.contains(parent)) {
                left += QStringLiteral(" the process %1 (%2);")
                            .arg(pid, QString::fromLocal8Bit(text.split('\n').first()));
            }
        }
    }
    return left;
}
