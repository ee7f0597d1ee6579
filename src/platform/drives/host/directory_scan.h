#pragma once

#include <functional>
#include <string_view>

// Calls `visit` with the name and dirent type (DT_REG, DT_DIR, DT_LNK,
// DT_UNKNOWN...) of each entry of the folder open at `folderFd` but "." and
// "..". The folder's own descriptor is left as it was. Returns 0, or the
// errno of opening or reading the folder.
[[nodiscard]] int ScanDirectory(int folderFd,
                                const std::function<void(std::string_view, unsigned char)>& visit);
