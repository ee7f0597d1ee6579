#pragma once

#include "drive.h"
#include "host/file_descriptor.h"
#include "image_format.h"
#include "mtools_runner.h"

#include <filesystem>
#include <memory>
#include <optional>

// One entry of a FAT folder as mtools lists it.
struct FatEntry {
    std::string name;      // the long name where there is one, else the 8.3 name
    std::string shortName; // "LOGO.SYS"
    bool directory = false;
};

// The image of one opened drive operation: the file, where its volume is,
// and mtools set up on it.
struct OpenImage {
    FileDescriptor fd;
    ImageLayout layout;
    std::unique_ptr<MtoolsRunner> mtools;
    QString shown; // the image's host path, for messages
    bool writable = false;
};

// The image path of a folder or file for mtools: "k:/WINDOWS/logow.sys".
std::string MtoolsPath(const QStringList& components);
std::string MtoolsPath(const std::vector<std::string>& components);

// Lists a folder of the volume (hidden and system entries too with `all`),
// or nothing when mtools cannot; "." and ".." are left out.
// The entries of one mdir listing, "." and ".." left out; none when the
// listing does not add up to the count at its foot.
std::optional<std::vector<FatEntry>> ParseListing(const std::string& output);
std::optional<std::vector<FatEntry>> ListFatFolder(const OpenImage& image,
                                                   const std::string& folderPath, bool all);

// The attribute letters of one entry, "A", "HSR", ..., or nullopt.
std::optional<std::string> FatAttributes(const OpenImage& image, const std::string& path);

// Whether `name` is a DOS 8.3 name, letter case aside.
bool IsShortName(const std::string& name);

// Completes or undoes a replacement that was interrupted, and repairs what
// the interruption left (image_replace.cpp).
void RecoverImage(const OpenImage& image);
