#pragma once

#include <QString>

#include <string>
#include <string_view>

// File names on a drive are bytes made by another machine: UTF-8 mostly, but
// Latin-1 and code-page names are common on old disks, and nothing stops a
// name from holding characters that draw as nothing or that this program
// reads as the structure of a path. A name is shown exactly as it is stored,
// except for the parts below, each written as "%" and two upper-case hex
// digits for every one of its bytes ("caf%E9.bmp"):
// - bytes that are not valid UTF-8 (overlong forms, surrogates and code
//   points past U+10FFFF included): they have no text of their own;
// - control characters (C0, DEL and C1) and the line and paragraph
//   separators U+2028 and U+2029: they break a row or a message apart;
// - default-ignorable code points (the byte order mark, zero-width spaces
//   and joiners, the bidi controls, variation selectors, tags...): drawn as
//   nothing, they make two names look alike ("ok.bmp" and "o<U+FEFF>k.bmp"),
//   or turn a name's text around on the screen;
// - "\" and "/": a path is split at either, so a name that held one as it is
//   would read as two;
// - in a name that is not in NFC, its combining marks (Mn, Mc, Me): a
//   decomposed "é" then looks unlike the composed one, the only one that
//   text typed in NFC can name;
// - a "%" that, left as it is, would read as one of these escapes: the name
//   "x%E9" is shown "x%25E9".
//
// Text is read back (HostNameFromText, for a typed name and a listed one
// alike) by one canonical check: every upper-case "%XX" is decoded, and when
// the bytes so made are shown as exactly the text again, they are the name;
// otherwise the text is taken literally, as UTF-8. So a valid name typed as
// it is stored names that very file ("100%41.bmp" is "100%41.bmp", since an
// "A" never needs an escape), and for any bytes b,
// HostNameFromText(TextFromHostName(b)) == b: different bytes always give
// different text.
QString TextFromHostName(std::string_view bytes);
std::string HostNameFromText(QStringView text);

// The text that names are compared and sorted by without regard to case:
// the shown name's own characters case folded, every "%" and every escaped
// part written as upper-case escapes, which folding leaves alone. Two names
// give the same text only when they differ in letter case alone, so an
// escape is never taken for a literal "%" and hex digits that spell it.
QString FoldedTextFromHostName(std::string_view bytes);

// A host path for a message or the drive list: each name between its "/"
// shown as above, the "/" themselves kept. It is not read back.
QString TextFromHostPath(std::string_view path);
