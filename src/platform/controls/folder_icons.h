#pragma once

#include <QIcon>

// The directory list's two folder pictures, an open folder for the levels of
// the path and a closed one for the subfolders, drawn by the program itself:
// asking the desktop's icon theme for them took longer than the rest of the
// window's set-up besides the fonts.
QIcon OpenFolderIcon();
QIcon ClosedFolderIcon();
