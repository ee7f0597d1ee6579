#pragma once

#include "drive.h"
#include "fat_listing.h"
#include "host/file_descriptor.h"
#include "image_format.h"
#include "mtools_runner.h"
#include "raw_disk.h"

#include <QString>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What fsck.fat -n says of a volume: whole; whole but for FAT32's count of
// free clusters, a hint that the old system lets go stale and that a
// Korvane command cut short leaves stale too; no worse than what such a
// command leaves; or damaged otherwise.
enum class FatCheck { Clean, StaleFreeCount, Leftovers, Damaged };

// One disk image, open for one drive operation: the file, where its FAT
// volume lies, and mtools set up on that volume. Every failure raises
// PlatformError naming the image. Its folders' listings are kept for its
// life, so that an operation lists a folder once however many of its steps
// look into it; anything that writes the image forgets them.
class FatVolume {
  public:
    // How the drive names the image in messages: its letter and what the map says.
    struct Naming {
        char letter = 0;
        QString mappedTo;
    };

    // Opened read-only: a read changes none of the image's bytes.
    static FatVolume OpenForReading(const std::filesystem::path& image, const Naming& naming);
    // Opened for writing, or raises: where another program holds the image
    // (it stays locked while the volume lives), and where the image's layout
    // lets mtools write outside the volume's partition. A FUSE server of a
    // raw image is told at the first write instead, or by requireUnheld.
    static FatVolume OpenForWriting(const std::filesystem::path& image, const Naming& naming);

    // The raw disk that mtools reads: the image, or QEMU's view of it.
    int fd() const { return disk_.fd(); }
    // The files that hold the disk's bytes: the image's, and a VMDK's extents.
    std::vector<int> diskFiles() const { return disk_.files(); }
    // Whether this write leaves the disk as Korvane means to (RawDisk).
    void noteLeftWhole(bool whole) const { disk_.noteLeftWhole(whole); }
    // Raises PlatformError (EBUSY) where a process holds the image for
    // writing, once the look at the processes has ended.
    void requireUnheld() const { disk_.requireUnheldByProcesses(); }
    bool writable() const { return writable_; }
    const QString& shown() const { return shown_; }
    std::uint64_t clusterBytes() const { return layout_.clusterBytes; }
    // The MBR entry's number of the volume, 1-4; 0 where it is the whole image.
    int partition() const { return layout_.partition; }

    // The entries of a folder ("k:/WINDOWS"), "." and ".." left out: those
    // that DIR shows, or every one, hidden and system entries too.
    // `shownFolder` names the folder in messages.
    std::vector<FatEntry> listShown(const std::string& folder, const QString& shownFolder) const;
    std::vector<FatEntry> listEvery(const std::string& folder, const QString& shownFolder) const;
    // The entries of a folder that mtools itself matches to `name` (long or
    // 8.3 name, letter case aside), hidden ones too: a look-up that costs
    // one printed line, not one for each entry of a large folder. A name
    // that mtools might match differently (anything but plain ASCII) gets
    // the whole listing, and so does one with a "_", which mdir also prints
    // for a character it cannot show: only the whole listing tells which
    // entries print alike. Meant for reads: a caller that finds nothing, or
    // must see every entry that prints alike, lists the folder whole.
    std::vector<FatEntry> listAnswering(const std::string& folder, const std::string& name,
                                        const QString& shownFolder) const;
    // For each name of a path in turn, the entries of its folder that answer
    // to it as listAnswering finds them, hidden and system entries left out
    // as DIR leaves them, each folder reached by the names before it: one
    // mdir run for the whole path. None where a name cannot be put to mdir
    // so, where nothing answers to one of them, or where the run fails; the
    // caller then looks folder by folder.
    [[nodiscard]] std::optional<std::vector<std::vector<FatEntry>>>
    listShownAlong(const std::vector<std::string>& names) const;
    // The same, with the volume's free room as that listing gives it.
    struct ListingWithRoom {
        std::vector<FatEntry> entries;
        std::uint64_t freeBytes = 0;
    };
    ListingWithRoom listEveryWithRoom(const std::string& folder, const QString& shownFolder) const;
    // What a resolved path is, as the old system counts files: a hidden or
    // system file is no ordinary one. Its entries are reached by the 8.3
    // names that its resolution found.
    EntryKind kindOf(const ResolvedPath& path) const;
    // The entry of a resolved path, from one listing of its folder, or none
    // for the root and for an entry that is not there.
    [[nodiscard]] std::optional<FatEntry> entryOf(const ResolvedPath& path) const;
    // The attribute letters of an entry ("A", "HSR", "" for none), or none
    // when there is no such entry.
    [[nodiscard]] std::optional<std::string> attributes(const std::string& path) const;
    [[nodiscard]] bool exists(const std::string& path) const {
        return attributes(path).has_value();
    }
    // The first cluster of a file (0 for an empty one), from mshowfat, or
    // none when there is no such entry.
    [[nodiscard]] std::optional<std::uint64_t> firstCluster(const std::string& path) const;
    // The bytes of a file, written to the empty `outFd`; `shownFile` names it
    // in messages. Raises unless exactly `size` bytes came, the size its
    // directory entry gives.
    void readFile(const std::string& path, std::uint64_t size, int outFd,
                  const QString& shownFile) const;
    // The volume's label, or "".
    [[nodiscard]] QString label() const;

    // An mtools command that changes the volume, then the image flushed;
    // `what` says in words what failed ("rename a file").
    void change(const char* command, const std::vector<std::string>& arguments, const QString& what,
                int inputFd = -1) const;
    void flush() const;

    // The volume's dirty flag, one bit of its boot sector, which the old
    // system's own disk check heeds too.
    [[nodiscard]] bool dirty() const;
    void setDirty(bool dirty) const;
    // fsck.fat -n: whether the file system is whole. A dirty flag that is
    // set is no damage of its own: it only says the old system was not shut
    // down, and fsck.fat -n complains of nothing else on such a volume.
    [[nodiscard]] bool checksClean() const;
    // fsck.fat -n, told apart as FatCheck says; a set dirty flag is no
    // damage.
    [[nodiscard]] FatCheck check() const;
    // fsck.fat -a: repairs what a cut-short command left.
    void repair() const;

  private:
    FatVolume(FileDescriptor file, bool writable, const std::filesystem::path& image);
    MtoolsResult mtools(const char* command, const std::vector<std::string>& arguments) const;
    // mdir's listing and its foot's free count, where it gives one.
    struct Listing {
        std::vector<FatEntry> entries;
        std::optional<std::uint64_t> freeBytes;
    };
    // `noneFound`: mdir's "not found" is an empty listing, as it is for a
    // pattern that nothing matches.
    const Listing& list(const std::vector<std::string>& mdirArguments, const QString& failure,
                        bool noneFound = false) const;
    void forgetListings() const { listings_.clear(); }
    // fsck.fat in the mode given ("-n", "-a"): its exit status and output.
    MtoolsResult fsck(const char* mode) const;
    // Raises where the layout says the volume must not be written, or where
    // a process holds the image (RawDisk::requireUnheldByProcesses).
    void requireWritable() const;
    std::uint64_t dirtyByte() const;
    unsigned char readDirtyByte() const;

    QString shown_; // the image's host path
    RawDisk disk_;
    bool writable_ = false;
    ImageLayout layout_;
    MtoolsRunner runner_;
    // By mdir's arguments: a listing with -a cannot stand in for one
    // without, since mdir does not show which entries are hidden.
    mutable std::map<std::vector<std::string>, Listing> listings_;
};
