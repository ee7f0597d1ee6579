#pragma once

#include "host/file_descriptor.h"
#include "names/entry_kind.h"

#include <QString>
#include <QStringList>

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

    bool exists() const { return existing == components.size(); }
    bool parentExists() const { return existing + 1 >= components.size(); }
    QString drivePath() const;   // "c:\windows\logow.sys", drive in lower case
    ResolvedPath parent() const; // the root's parent is the root
    // The components as host bytes joined by "/", relative to the root.
    std::string relative() const;
};

// An open file, and what it was when it was opened.
struct OpenedFile {
    FileDescriptor fd;
    struct stat stat = {};
};

// One drive: the few operations that everything else is built on. A drive is
// foreign ground, so each operation stays on its drive and raises
// PlatformError, naming the drive path, for anything it refuses.
class Drive {
  public:
    virtual ~Drive() = default;

    // Replaces each component that exists by its stored spelling (matched
    // without regard to letter case) and counts how many exist. Raises when
    // the drive cannot be opened or a link leads off the drive.
    virtual void resolve(ResolvedPath& path) const = 0;

    // What a resolved, existing path is, links on the drive followed.
    virtual EntryKind kindOf(const ResolvedPath& path) const = 0;

    // resolve, and then what the path is (kindOf) when it all exists, else
    // Other; raises as both do. A drive that learns the kind on the way
    // tells it without looking again.
    virtual EntryKind resolveWithKind(ResolvedPath& path) const {
        resolve(path);
        return path.exists() ? kindOf(path) : EntryKind::Other;
    }

    // Each entry of an existing folder that is not hidden, with its kind,
    // in no particular order: one read of the folder.
    virtual void
    listEntries(const ResolvedPath& folder,
                const std::function<void(std::string_view, EntryKind)>& visit) const = 0;

    // The names (host bytes) of the entries of `kind` in an existing folder
    // that are not hidden and that `accept` takes, in no particular order.
    std::vector<std::string> listNames(const ResolvedPath& folder, EntryKind kind,
                                       const std::function<bool(std::string_view)>& accept) const {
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
    virtual std::optional<std::filesystem::path> watchPath(const ResolvedPath& folder) const {
        (void)folder;
        return std::nullopt;
    }

    // Opens an existing regular file for reading.
    virtual OpenedFile openForReading(const ResolvedPath& file) const = 0;

    // Replaces the destination, or creates it, with the bytes of `source` in
    // one step; `shownSource` names the source in messages.
    virtual void replace(const ResolvedPath& destination, const OpenedFile& source,
                         const QString& shownSource) const = 0;
};
