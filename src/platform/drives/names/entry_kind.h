#pragma once

// What an entry of a folder is. HiddenFile: a regular file that the file
// system marks hidden or system, which the lists and the look-up do not
// count as an ordinary file.
enum class EntryKind { Directory, RegularFile, HiddenFile, Other };
