#pragma once

#include "drive.h"
#include "host/file_stamp.h"

#include <filesystem>
#include <optional>
#include <vector>

class FatVolume;

// A drive that is a FAT volume inside a disk image file (a floppy or
// "superfloppy" image, a disk with an MBR, a fixed VHD). The FAT itself is
// read and written by mtools, never mounted; each replacement is journalled,
// so that one cut short is finished or undone before the image is next
// written. Reads never write.
class ImageDrive : public Drive {
  public:
    ImageDrive(char letter, std::filesystem::path image, QString mappedTo);

    ResolvedPath resolve(ResolvedPath path) override;
    EntryKind kindOf(const ResolvedPath& path) override;
    Resolution resolveWithKind(ResolvedPath path) override;
    void listEntries(const ResolvedPath& folder,
                     const std::function<void(std::string_view, EntryKind)>& visit) override;
    QString label() override;
    OpenedFile openForReading(const ResolvedPath& file) override;
    void replace(const ResolvedPath& destination, const OpenedFile& source,
                 const QString& shownSource) override;
    bool resolvesOnReplace() const override { return true; }

  private:
    // The image for reading: opened read-only, with no recovery and no
    // check, whatever state it is in.
    FatVolume openToRead();
    // The image for writing: nobody else may hold it; it stays locked while
    // the volume lives, a replacement cut short is finished or undone, and
    // it is checked unless it is as Korvane last found it whole or left it.
    FatVolume openToWrite();
    // Notes the image as Korvane leaves it: until another program changes
    // it, the next write needs no check.
    void noteAsLeft(const FatVolume& image);

    // What tells whether another program has written the image since: the
    // stamp of each file of the disk (a VMDK's extents too).
    static std::vector<FileStamp> StampOf(const FatVolume& image);

    char letter_;
    std::filesystem::path image_;
    QString mappedTo_;
    // The image as fsck.fat -n last found it whole or Korvane's own write
    // left it; none before the session's first check.
    std::optional<std::vector<FileStamp>> checkedAs_;
};
