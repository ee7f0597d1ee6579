#pragma once

#include <QString>

#include <string>
#include <string_view>

// File names on a drive are bytes made by another machine: UTF-8 mostly, but
// Latin-1 and code-page names are common on old disks. A name is shown as
// its UTF-8 text, with each byte that is not part of valid UTF-8, each
// control byte, and each "\" and "/" written as "%" and two upper-case hex
// digits ("caf%E9.bmp", "a%5Cb.bmp"): a path is split at either separator,
// so a name that held one as it is would read as two. A "%" that two hex
// digits follow is itself written "%25", so that different bytes always give
// different text, and the text, typed back or passed through Text2, gives
// back exactly those bytes.
QString TextFromHostName(std::string_view bytes);
std::string HostNameFromText(QStringView text);

// A host path for a message or the drive list: each name between its "/"
// shown as above, the "/" themselves kept. It is not read back.
QString TextFromHostPath(std::string_view path);
