#pragma once

#include <QString>

// The text with each path in it glued into one unbreakable word, so that a
// word-wrapping label never breaks a line inside a path ("c:" at the end of
// one line and "\windows" on the next). A path is a quoted one that starts
// with a drive letter and colon or with a slash, as the error messages quote
// them, or an unquoted run of non-spaces that starts with "c:\" or "/". Word
// joiners (U+2060) go between its characters and its spaces become no-break
// spaces; it reads and shows as before.
QString KeepPathsWhole(const QString& text);
