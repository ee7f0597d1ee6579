#pragma once

#include <QString>

#include <string>
#include <string_view>

// File names on a drive are bytes made by another machine: UTF-8 mostly, but
// Latin-1 and code-page names are common on old disks, and nothing stops a
// name from holding characters that draw as nothing or that this program
// reads as the structure of a path. A name is shown as it is stored, except
// for the parts below, each written as "%" and two upper-case hex digits for
// every one of its bytes ("caf%E9.bmp"):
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
//   decomposed "é" then looks unlike the composed one, as text typed in NFC
//   never names it.
// A "%" that two hex digits follow is itself written "%25", so that
// different bytes always give different text, and the text, typed back or
// passed through Text2, gives back exactly those bytes.
QString TextFromHostName(std::string_view bytes);
std::string HostNameFromText(QStringView text);

// A host path for a message or the drive list: each name between its "/"
// shown as above, the "/" themselves kept. It is not read back.
QString TextFromHostPath(std::string_view path);
