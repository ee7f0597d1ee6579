#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>

// What `qemu-img info` says of one disk file.
struct QemuImgInfo {
    // Its description, or none where it does not open in the format asked.
    std::optional<QJsonObject> description;
    QString failure;  // why not, in qemu-img's own words where it gave some
    bool ran = false; // whether qemu-img ran to its end (not: missing, stopped)
};

// `qemu-img info` on the file open at `fd`, read with QEMU's `driver` and
// never probed, under the image drive's runner (its bound on a stalled
// child, its clean environment). The file reaches qemu-img as an inherited
// descriptor, so a swapped path cannot redirect it; --force-share lets a
// lock (a running machine's, or Korvane's own for a write) not stop a look
// at the header. Without --backing-chain, qemu-img opens neither the
// backing file nor a data file. `shown` names the file in `failure`. A
// description is kept under the file's stamp (disk_tool_memo): qemu-img runs
// once for each state of the file.
QemuImgInfo DescribeWithQemuImg(int fd, const char* driver, const QString& shown);

// Raises PlatformError (EIO) naming the disk image `shown`, a disk of
// `format` ("qcow2"), and Debian's package, where qemu-img is not installed.
void RequireQemuImg(const QString& shown, const QString& format);

// The backing file's name that a description records, as bytes, or none.
std::optional<std::string> BackingNameOf(const QJsonObject& description);
