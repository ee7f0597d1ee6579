#pragma once

#include "drive.h"

#include <filesystem>

struct OpenImage;

// A drive that is a FAT volume inside a disk image file (a floppy or
// "superfloppy" image, a disk with an MBR, a fixed VHD). The FAT itself is
// read and written by mtools, never mounted; writes follow the protocol in
// image_replace.cpp, which makes each replacement all-or-nothing across a
// crash once the image is next opened.
class ImageDrive : public Drive {
  public:
    ImageDrive(char letter, std::filesystem::path image, QString mappedTo);

    void resolve(ResolvedPath& path) const override;
    EntryKind kindOf(const ResolvedPath& path) const override;
    void listEntries(const ResolvedPath& folder,
                     const std::function<void(std::string_view, EntryKind)>& visit) const override;
    OpenedFile openForReading(const ResolvedPath& file) const override;
    void replace(const ResolvedPath& destination, const OpenedFile& source,
                 const QString& shownSource) const override;

    // The volume's label, or "" (for the drive list).
    QString volumeLabel() const;

    // Opens the image; `forWriting` also checks that nothing else uses it,
    // takes Korvane's lock, and finishes an interrupted replacement.
    OpenImage open(bool forWriting) const;

  private:
    char letter_;
    std::filesystem::path image_;
    QString mappedTo_;
    mutable bool recovered_ = false; // the first open has looked for a cut-short write
    mutable bool checked_ = false;   // fsck.fat has found the volume clean since it was opened
};
