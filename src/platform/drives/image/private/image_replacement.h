#pragma once

// How a file inside an image is replaced. No mtools command is atomic: each
// writes directory entries, both FATs and data in separate writes and
// flushes nothing. So a replacement is a sequence of commands, the image is
// flushed after each, and a crash at any point leaves a state that the next
// write completes or undoes:
//
//  1. A journal, KORVANE.JNL in the root, then marked hidden and system:
//     "korvane journal 2"; that the volume was checked clean and how its
//     dirty flag was found; the folder, the file's name and attributes; the
//     file as found, by identity (8.3 name, first cluster, size), or that
//     there was none; the new copy's size; "end".
//  2. The volume's dirty flag is set (one byte of the boot sector, written
//     in place) and flushed, unless the old system left it set.
//  3. The new bytes are copied to ~KORVANE.NEW beside the file, from a
//     snapshot of exactly the source's length at its open, taken before
//     step 1; once they are flushed, its archive flag is cleared (one
//     directory entry written in place), which marks the copy whole.
//  4. The file is renamed to ~KORVANE.OLD, and ~KORVANE.NEW to the file's
//     name; the file's attributes are put back.
//  5. ~KORVANE.OLD is deleted, the dirty flag is put back as it was found,
//     and the journal is deleted.
//
// Recovery runs as the first step of the next write, under its lock, and
// only where the root's KORVANE.JNL is a journal of Korvane's (its bytes are
// the journal's lines, or a prefix of them holding its whole first line; any
// other is the user's and is left as it is). Every such journal was begun on
// a volume found clean, but the old system may have run since: fsck.fat -a
// runs only where fsck.fat -n finds no more than a cut-short command of
// Korvane's leaves, and other damage refuses the write. A dirty flag alone,
// or damage without a journal, is never repaired. The
// entries are then taken by identity: a whole ~KORVANE.NEW of the recorded
// size is renamed into place, anything else is rolled back; a temporary
// whose identity is not the recorded one is not Korvane's and nothing is
// touched. Then the journal goes and the dirty flag is put back as the
// journal found it. Journals of version 1 (five lines; the flag was set
// first and was clear before) record no identities: their entries are taken
// by name, as the build that wrote them did.
//
// Reads never act on a journal: they see each entry as recovery would
// leave it (JournalView).

#include "drive.h"
#include "fat_volume.h"

#include <memory>

// Completes or undoes a replacement that was cut short, and repairs what the
// cut left; then fsck.fat -n must find the volume clean. Needs the image to
// itself. Returns whether it found a journal of Korvane's to act on (and so
// checked the volume).
bool RecoverImage(const FatVolume& image);

// Raises when fsck.fat -n finds the volume damaged (a set dirty flag alone is
// no damage): Korvane writes only to a file system that is whole. The message
// says how to repair it for the image's layout.
void RequireClean(const FatVolume& image);

// Raises unless `match` is one entry that mtools can be handed alone;
// `path` names the component in messages, `folder` its folder.
void RequireDistinct(const EntryMatch& match, const ResolvedPath& folder, const QString& path,
                     const QString& image);

// Whether an 8.3 name is one of Korvane's temporaries' (~KORVANE.NEW,
// ~KORVANE.OLD).
bool IsTemporaryName(const std::string& shortName);

// Replaces the destination, or creates it, with the bytes of `source`, in the
// steps above; `shownSource` names the source in messages. Needs the image
// to itself, recovered and found clean, and `destination` resolved on it
// since.
void ReplaceInImage(const FatVolume& image, const ResolvedPath& destination,
                    const OpenedFile& source, const QString& shownSource);

// What reads see of a replacement cut short, without writing anything: in
// the journal's folder the temporaries are not listed, and the journal's
// file is the entry that holds its bytes as recovery would leave them (the
// whole new copy, else the old file, wherever it lies now), under its own
// name; the journal itself is not listed. A journal is looked for where the
// dirty flag is set (a replacement sets it before its first temporary and
// puts it back after its journal is gone) or where a root listing shows one.
class JournalView {
  public:
    explicit JournalView(const FatVolume& image);
    ~JournalView();

    // The entries of `folder` ("k:/WINDOWS"), as listShown (every = false)
    // or listEvery gave them, as reads are to see them.
    std::vector<FatEntry> apply(const std::string& folder, std::vector<FatEntry> entries,
                                bool every);
    // The attribute letters that the entry `shortName` of `folder` is to be
    // seen with, where the view stands it in for the journal's file.
    std::optional<std::string> attributesOf(const std::string& folder,
                                            const std::string& shortName) const;
    // Whether reads may see the image as it is, with no journal looked for:
    // the dirty flag is clear (a replacement sets it before its first
    // temporary) and no root listing has shown a KORVANE.JNL yet.
    bool unseen() const { return !loaded_; }

    struct State;

  private:
    void load();

    const FatVolume& image_;
    bool loaded_ = false;
    std::unique_ptr<State> state_;
};
