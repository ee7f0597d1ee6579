#pragma once

#include "host/file_descriptor.h"
#include "names/entry_kind.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

// A drive-letter path after resolution: the components below the drive's
// root, spelled as stored where they exist and as given where they do not (a
// file that is about to be created). Components are shown text
// (TextFromHostName), which maps back to the stored bytes exactly.
struct ResolvedPath {
    char letter = 0; // the drive, lower case
    QStringList components;
    qsizetype existing = 0; // how many leading components exist on the drive
    // The drive's own name of each existing component, as the resolution
    // found it, where the drive reaches its entries by names other than the
    // shown ones; else empty. An image's are 8.3 names: unique in their
    // folder, and taken by mtools exactly, where a long name may be printed
    // otherwise than it is stored.
    std::vector<std::string> driveNames;

    bool exists() const { return existing == components.size(); }
    bool parentExists() const { return existing + 1 >= components.size(); }
    QString drivePath() const;   // "c:\windows\logow.sys", drive in lower case
    ResolvedPath parent() const; // the root's parent is the root
    // The components as host bytes joined by "/", relative to the root.
    std::string relative() const;
};

// What the window and a copy running on another thread share: how far the
// bytes have gone, and whether the copy may still be called off. The bytes go
// to a temporary file first; until they are all there, cancel() stops the
// copy between two chunks and it fails with ECANCELED, leaving the
// destination as it was. From the step that replaces the destination on the
// copy can no longer be called off: cancel() says so by returning false.
class CopyWatch {
  public:
    enum class Stage { Copying, Cancelled, Replacing };

    // The window's side. True when the copy will stop; false once it is
    // replacing the destination, which then runs to its end.
    bool cancel() {
        Stage expected = Stage::Copying;
        return stage_.compare_exchange_strong(expected, Stage::Cancelled) ||
               expected == Stage::Cancelled;
    }
    Stage stage() const { return stage_.load(); }
    std::int64_t copied() const { return copied_.load(); }
    std::int64_t total() const { return total_.load(); }

    // The copy's side. Each returns false when the copy has been cancelled.
    bool started(std::int64_t total) {
        total_.store(total);
        copied_.store(0);
        return stage_.load() != Stage::Cancelled;
    }
    bool advanced(std::int64_t copied) {
        copied_.store(copied);
        return stage_.load() != Stage::Cancelled;
    }
    // Every byte is in the temporary file: from here on the copy goes on.
    bool replacing() {
        Stage expected = Stage::Copying;
        return stage_.compare_exchange_strong(expected, Stage::Replacing) ||
               expected == Stage::Replacing;
    }

  private:
    std::atomic<Stage> stage_{Stage::Copying};
    std::atomic<std::int64_t> copied_{0};
    std::atomic<std::int64_t> total_{-1}; // unknown until the bytes start
};

// An open file, and what it was when it was opened. `watch`, where the copy
// of this file is followed from another thread, is told how far the bytes
// have gone and may call the copy off (CopyOpenedFile).
struct OpenedFile {
    FileDescriptor fd;
    struct stat stat = {};
    CopyWatch* watch = nullptr;
};

// An ordinary file found by its name, open for reading: the name as stored
// (shown text), which may differ in case from the one asked for.
struct FoundFile {
    QString name;
    OpenedFile file;
};

// Copies the file from its start to `to`, exactly as many bytes as it had
// when it was opened (stat.st_size): a picture that another program is still
// writing is neither copied until the disk is full nor copied in part. A
// file that ends sooner, or goes on past that length, raises PlatformError
// EBUSY naming `shownSource`; a failing read or write raises with its errno.
// `shownDestination` is where the bytes were going, for the message. With a
// watch, each chunk is reported to it, and a cancel between chunks (or after
// the last, before the watch is told that the replacing begins) raises
// ECANCELED.
void CopyOpenedFile(const OpenedFile& from, int to, const QString& shownSource,
                    const QString& shownDestination);

// The error of a copy that its watch called off: ECANCELED.
class PlatformError;
PlatformError CopyCancelled(const QString& shownDestination);

// A resolved path, and what it names: Other where it does not all exist.
struct Resolution {
    ResolvedPath path;
    EntryKind kind = EntryKind::Other;
};

// One drive: the few operations that everything else is built on. A drive is
// foreign ground, so each operation stays on its drive and raises
// PlatformError, naming the drive path, for anything it refuses. An operation
// may change what the drive has learnt in this session (an image drive
// finishes a copy that was cut short, once), so none is const.
class Drive {
  public:
    virtual ~Drive() = default;

    // The path with each component that exists spelled as stored (matched
    // without regard to letter case), and how many exist. Raises when the
    // drive cannot be opened, a link leads off the drive, or a component
    // matches an entry that the drive cannot tell from another.
    [[nodiscard]] virtual ResolvedPath resolve(ResolvedPath path) = 0;

    // What a resolved, existing path is, links on the drive followed.
    [[nodiscard]] virtual EntryKind kindOf(const ResolvedPath& path) = 0;

    // resolve, and then what the path is (kindOf) when it all exists; raises
    // as both do. A drive that learns the kind on the way tells it without
    // looking again.
    [[nodiscard]] virtual Resolution resolveWithKind(ResolvedPath path) {
        Resolution resolution{resolve(std::move(path))};
        if (resolution.path.exists()) {
            resolution.kind = kindOf(resolution.path);
        }
        return resolution;
    }

    // Each entry of an existing folder that is not hidden, with its kind,
    // in no particular order: one read of the folder.
    virtual void listEntries(const ResolvedPath& folder,
                             const std::function<void(std::string_view, EntryKind)>& visit) = 0;

    // The names (host bytes) of the entries of `kind` in an existing folder
    // that are not hidden and that `accept` takes, in no particular order.
    [[nodiscard]] std::vector<std::string>
    listNames(const ResolvedPath& folder, EntryKind kind,
              const std::function<bool(std::string_view)>& accept) {
        std::vector<std::string> names;
        listEntries(folder, [&](std::string_view name, EntryKind entryKind) {
            if (entryKind == kind && accept(name)) {
                names.emplace_back(name);
            }
        });
        return names;
    }

    // The host folder whose changes a watcher may follow for an existing
    // folder, or none when the drive cannot be watched (an image, a network
    // mount): then a listing is read again whenever it may have changed.
    // What the watcher sees is only a hint to read again, through the drive.
    [[nodiscard]] virtual std::optional<std::filesystem::path>
    watchPath(const ResolvedPath& folder) {
        (void)folder;
        return std::nullopt;
    }

    // The volume's label where the drive has one of its own (a disk image),
    // else "".
    [[nodiscard]] virtual QString label() { return {}; }

    // Opens an existing regular file for reading.
    [[nodiscard]] virtual OpenedFile openForReading(const ResolvedPath& file) = 0;

    // Replaces the destination, or creates it, with the bytes of `source`, in
    // one step: a reader, and the old machine at its next boot, sees the old
    // file or the new one, never a mix. `shownSource` names the source in
    // messages.
    // - Success: the destination holds the new bytes under its stored name,
    //   keeping its mode (a folder) or its attributes (an image); a new file
    //   takes the spelling given. A source that is the destination itself is
    //   left untouched.
    // - PlatformError: the destination is as it was (its old bytes, or no file
    //   where there was none), and what the copy left is gone once the next
    //   replacement into that folder has run. EBUSY says that another program
    //   changed the destination meanwhile, changed the source's length while
    //   it was copied (exactly the length it had when it was opened is
    //   copied), or holds the drive: nothing was replaced. EROFS says that
    //   the destination is on FAT served by a FUSE driver, which a folder
    //   drive only reads (FolderDriveOptions).
    // - Where a host folder cannot be flushed and the old file cannot be put
    //   back either, the new bytes stay in place and the old ones are kept
    //   beside them as ".NAME.korvane-kept-XXXX", which the error names and
    //   nothing ever deletes; where the host has no exchange of two names
    //   (FAT through FUSE), a failing flush after the rename is reported as a
    //   copy made that a power cut may lose.
    virtual void replace(const ResolvedPath& destination, const OpenedFile& source,
                         const QString& shownSource) = 0;

    // Whether replace looks the destination up itself, under the lock that
    // it writes under: then a caller hands it the path as parsed rather than
    // resolve it first, which on some drives costs as much again.
    [[nodiscard]] virtual bool resolvesOnReplace() const { return false; }
};
