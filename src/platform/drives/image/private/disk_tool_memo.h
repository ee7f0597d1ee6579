#pragma once

#include "host/file_stamp.h"

#include <QJsonObject>

#include <optional>

// What QEMU's tools found of a disk file, kept for the session under the
// file's stamp. Each run of qemu-img costs about as much as starting the
// daemon; while no program writes the file, it would find the same again.
// Korvane's own writes through its view keep what was found (they change
// neither the format, nor the backing file, nor, closed cleanly, the
// metadata's wholeness). Safe to use from any thread.
namespace disk_tool_memo {

// What `qemu-img info` with `driver` said of the file as `stamp` was.
std::optional<QJsonObject> Description(const FileStamp& stamp, const char* driver);
void NoteDescription(const FileStamp& stamp, const char* driver, const QJsonObject& description);

// Whether `qemu-img check` found the file's metadata whole as `stamp` was.
bool FoundWhole(const FileStamp& stamp);
void NoteWhole(const FileStamp& stamp);

// Korvane's own view, the file's one writer, changed it from `before` to
// `after` and closed cleanly: what was found of `before` holds of `after`.
void NoteWrittenByKorvane(const FileStamp& before, const FileStamp& after);

} // namespace disk_tool_memo
