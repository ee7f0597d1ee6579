/*
 * Gets a disk file's description by running qemu-img on the open descriptor and parsing the JSON
 * it prints, or takes it from the memo kept under the file's stamp. Only a description that passes
 * the checks enters the memo; otherwise the caller gets a failure text. The other functions stand
 * apart from that path: one throws where the tool is not installed, the other reads a single field
 * from a finished description.
 */
#include "qemu_img_info.h"

#include "disk_tool_memo.h"
#include "mtools_runner.h"
#include "platform_error.h"

#include <QJsonDocument>

#include <cerrno>

QemuImgInfo DescribeWithQemuImg(int fd, const char* driver, const QString& shown) {
    // Stamped before qemu-img reads: a write meanwhile gives the file
    // another stamp, under which nothing is known.
    const std::optional<FileStamp> stamp = FileStampOf(fd);
    // Without a stamp the memo is neither asked nor filled, and qemu-img runs on each call.
    if (stamp) {
        if (std::optional<QJsonObject> known = disk_tool_memo::Description(*stamp, driver)) {
            return {std::move(known), {}, true};
        }
    }
    const MtoolsRunner runner(fd, 0);
    const MtoolsResult r =
        runner.run("qemu-img", {"info", "-U", "-f", driver, "--output=json", "/proc/self/fd/3"});
    QemuImgInfo info;
    // Any exit status counts as run, also a failing 1; only -1 does not.
    info.ran = r.status >= 0;
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(r.output));
    // The format must match too, so that JSON for another format ends as a failure.
    if (r.status == 0 && json.isObject() &&
        json.object().value(QStringLiteral("format")).toString() == QLatin1String(driver)) {
        info.description = json.object();
        if (stamp) {
            disk_tool_memo::NoteDescription(*stamp, driver, *info.description);
        }
        return info;
    }
    // qemu-img names the file by the descriptor it was handed.
    info.failure =
        QString::fromStdString(r.errors).trimmed().replace(QLatin1String("/proc/self/fd/3"), shown);
    // With nothing on standard error the text comes from the status: 1 gives "qemu-img ended with
    // status 1."
    if (info.failure.isEmpty()) {
        info.failure =
            r.status == 0 ? QStringLiteral("qemu-img gave no description of it that Korvane reads.")
                          : QStringLiteral("qemu-img ended with status %1.").arg(r.status);
    }
    return info;
}

void RequireQemuImg(const QString& shown, const QString& format) {
    if (FindSystemProgram("qemu-img").isEmpty()) {
        throw PlatformError(EIO, QStringLiteral("Korvane needs qemu-img to read the disk image "
                                                "%1 (a %2 disk). Install Debian's qemu-utils "
                                                "package.")
                                     .arg(PathForMessage(shown), format));
    }
}

std::optional<std::string> BackingNameOf(const QJsonObject& description) {
    const QString key = QStringLiteral("backing-filename");
    if (!description.contains(key)) {
        return std::nullopt;
    }
    // A key whose value is not a string gives an empty name here, not none.
    return description.value(key).toString().toStdString();
}
