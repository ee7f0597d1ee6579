#pragma once

#include <QString>

#include <string>
#include <string_view>

// File names on a drive are bytes made by another machine: UTF-8 mostly, but
// Latin-1 and code-page names are common on old disks. A name is shown as
// its UTF-8 text, with each byte that is not part of valid UTF-8, and each
// control byte, written as "%" and two upper-case hex digits ("caf%E9.bmp").
// A "%" that two hex digits follow is itself written "%25", so that
// different bytes always give different text, and the text, typed back or
// passed through Text2, gives back exactly those bytes.
QString TextFromHostName(std::string_view bytes);
std::string HostNameFromText(QStringView text);
