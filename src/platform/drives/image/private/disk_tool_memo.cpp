#include "disk_tool_memo.h"

#include <mutex>
#include <string>
#include <vector>

namespace disk_tool_memo {
namespace {

struct Entry {
    FileStamp stamp;
    std::string driver; // "" for the wholeness that qemu-img check found
    QJsonObject description;
};

// A few disks a session: a list is quick to search. Bounded all the same,
// since every VMDK descriptor Korvane copies is a file of its own.
constexpr std::size_t kMaxEntries = 256;

std::mutex lock;
std::vector<Entry> entries;

Entry* Find(const FileStamp& stamp, const std::string& driver) {
    for (Entry& entry : entries) {
        if (entry.stamp == stamp && entry.driver == driver) {
            return &entry;
        }
    }
    return nullptr;
}

void Note(const FileStamp& stamp, const std::string& driver, const QJsonObject& description) {
    if (Entry* known = Find(stamp, driver)) {
        known->description = description;
        return;
    }
    if (entries.size() >= kMaxEntries) {
        entries.clear();
    }
    entries.push_back({stamp, driver, description});
}

} // namespace

std::optional<QJsonObject> Description(const FileStamp& stamp, const char* driver) {
    const std::lock_guard guard(lock);
    if (const Entry* known = Find(stamp, driver)) {
        return known->description;
    }
    return std::nullopt;
}

void NoteDescription(const FileStamp& stamp, const char* driver, const QJsonObject& description) {
    const std::lock_guard guard(lock);
    Note(stamp, driver, description);
}

bool FoundWhole(const FileStamp& stamp) {
    const std::lock_guard guard(lock);
    return Find(stamp, {}) != nullptr;
}

void NoteWhole(const FileStamp& stamp) {
    const std::lock_guard guard(lock);
    Note(stamp, {}, {});
}

void NoteWrittenByKorvane(const FileStamp& before, const FileStamp& after) {
    const std::lock_guard guard(lock);
    for (Entry& entry : entries) {
        if (entry.stamp == before) {
            entry.stamp = after;
        }
    }
}

} // namespace disk_tool_memo
