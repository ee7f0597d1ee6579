#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>

// A power cut on an ext4 image mounted through a loop device, in three steps:
// commit the journal, copy the image as the disk would be left, and mount the
// copy as the next boot would. The first two throw std::runtime_error when
// they cannot.

// Commits the journal's running transaction as its timer would at this
// moment, through a marker file on the mounted file system, and waits for the
// commit. Unlike sync, syncfs or a freeze it leaves unflushed data in memory.
void CommitJournal(const std::filesystem::path& marker);

// Copies the image file behind the loop device: what the loop driver has
// written, and nothing that is only in memory.
void SnapshotImage(const std::filesystem::path& image, const std::filesystem::path& snapshot);

// One file as the next mount of a snapshot finds it, or why it cannot.
struct Recovered {
    QString problem; // empty when the file was read
    QByteArray bytes;
};

// Mounts the snapshot on a loop device of its own, which replays the journal,
// and reads one file. Throws only when no loop device can be had.
Recovered RecoverFile(const std::filesystem::path& snapshot,
                      const std::filesystem::path& mountPoint,
                      const std::filesystem::path& relative);
