#pragma once

#include <QString>

// The message as rich text for a word-wrapping label, each path in it kept in
// a span that does not wrap, so that a line does not break at a space inside
// a path ("c:\my" at the end of one line and "pictures\sun.bmp" on the next).
// A path is a quoted one that starts with a drive letter and colon or with a
// slash, as the error messages quote them (a single-quoted one may hold the
// shell's '\'' for an apostrophe), or an unquoted run of non-spaces that
// starts with "c:\" or "/". All of the text is escaped, so "<" and "&" show
// as themselves; the text holds no character that is not in the message, and
// reads, copies and speaks as the message does.
QString KeepPathsWhole(const QString& text);
