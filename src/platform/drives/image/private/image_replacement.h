#pragma once

// How a file inside an image is replaced. No mtools command is atomic: each
// writes directory entries, both FATs and data in separate writes and
// flushes nothing. So a replacement is a sequence of commands, the image is
// flushed after each, and a crash at any point leaves a state that the next
// open completes or undoes:
//
//  1. The volume's dirty flag is set (one byte of the boot sector, written
//     in place) and flushed: from here on, the next open repairs the FAT.
//  2. A journal, KORVANE.JNL in the root, names the folder, the file and its
//     attributes.
//  3. The new bytes are copied to ~KORVANE.NEW beside the file, from a
//     snapshot of exactly the source's length at its open, taken before
//     step 1; once they are flushed, its archive flag is cleared (one
//     directory entry written in place), which marks the copy whole.
//  4. The file is renamed to ~KORVANE.OLD, and ~KORVANE.NEW to the file's
//     name; the file's attributes are put back.
//  5. ~KORVANE.OLD and then the journal are deleted; the dirty flag is
//     cleared.
//
// Recovery (at the first open, and before each write): when the dirty flag
// is set or a journal of Korvane's exists (its bytes are the journal's lines,
// or a prefix of them; any other KORVANE.JNL is the user's and is left as it
// is), fsck.fat -a reclaims what a cut-short command
// lost; a whole ~KORVANE.NEW is then renamed into place (the rename had
// begun, or may as well), anything else is rolled back; then the temporary
// names and the journal go, and fsck.fat -n must find the volume clean.

#include "drive.h"
#include "fat_volume.h"

// Completes or undoes a replacement that was cut short, and repairs what the
// cut left; then fsck.fat -n must find the volume clean. Needs the image to
// itself.
void RecoverImage(const FatVolume& image);

// Raises when fsck.fat -n finds the volume damaged: Korvane writes only to a
// file system that is whole.
void RequireClean(const FatVolume& image);

// Replaces the destination, or creates it, with the bytes of `source`, in the
// steps above; `shownSource` names the source in messages. Needs the image
// to itself, recovered and found clean.
void ReplaceInImage(const FatVolume& image, const ResolvedPath& destination,
                    const OpenedFile& source, const QString& shownSource);
