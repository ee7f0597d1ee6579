#pragma once

#include <string>
#include <string_view>

// The hidden names a copy uses beside its destination: ".NAME.korvane-XXXX",
// where XXXX is a random 64-bit number written as exactly 13 lower-case
// base-36 digits. IsTemporaryName takes only names of that exact form.
std::string TemporaryNameFor(const std::string& destinationName);
bool IsTemporaryName(std::string_view name);

// Where the old bytes are kept when a replacement could neither be flushed
// nor undone: a name that no clean-up takes for a temporary one.
std::string KeptNameFor(const std::string& destinationName);

// Removes the temporary files that killed copies left in the folder: regular
// files under a name that IsTemporaryName takes, that no live copy holds
// locked. Their removal is flushed. Best effort: a
// folder that cannot be read is left as it is.
void RemoveStaleTemporaries(int folderFd);
