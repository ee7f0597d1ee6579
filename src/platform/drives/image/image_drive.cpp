#include "image/image_drive.h"
#include "image_internals.h"

#include "image_in_use.h"
#include "names/host_name.h"
#include "names/name_compare.h"
#include "platform_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>

namespace {

std::size_t SkipSpaces(const std::string& line, std::size_t at) {
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    return at;
}

// Where the word that starts at `at` ends, or npos when none starts there.
std::size_t SkipToken(const std::string& line, std::size_t at) {
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') {
        ++at;
    }
    return at > start ? at : std::string::npos;
}

bool ParseEntryLine(const std::string& line, FatEntry& entry) {
    // One entry line of mdir's listing, in the date form our configuration
    // fixes: the 8.3 name in two columns of 8 and 3 characters, the size or
    // <DIR>, the date, the time, and the long name after two spaces.
    std::size_t at = 0;
    std::size_t baseEnd = 0;
    int characters = 0;
    while (at < line.size() && characters < 12) {
        const unsigned char c = static_cast<unsigned char>(line[at]);
        at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (++characters == 8) {
            baseEnd = at;
        }
    }
    if (characters < 12 || at >= line.size() || line[at] != ' ') {
        return false;
    }
    const std::size_t nameEnd = at;
    const std::size_t sizeStart = SkipSpaces(line, at);
    const std::size_t sizeEnd = SkipToken(line, sizeStart);
    if (sizeEnd == std::string::npos) {
        return false;
    }
    const std::string size = line.substr(sizeStart, sizeEnd - sizeStart);
    const bool directory = size == "<DIR>";
    if (!directory && size.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const std::size_t dateStart = SkipSpaces(line, sizeEnd);
    if (dateStart + 10 > line.size() || line[dateStart + 4] != '-' || line[dateStart + 7] != '-') {
        return false;
    }
    const std::size_t timeStart = SkipSpaces(line, dateStart + 10);
    const std::size_t timeEnd = SkipToken(line, timeStart);
    if (timeEnd == std::string::npos || line.find(':', timeStart) >= timeEnd) {
        return false;
    }
    // The name columns: base and extension, each padded with spaces.
    std::string base = line.substr(0, baseEnd);
    std::string ext = line.substr(baseEnd + 1, nameEnd - baseEnd - 1);
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    while (!ext.empty() && ext.back() == ' ') {
        ext.pop_back();
    }
    entry.shortName = ext.empty() ? base : base + "." + ext;
    entry.directory = directory;
    entry.name = timeEnd + 2 < line.size() && line.compare(timeEnd, 2, "  ") == 0
                     ? line.substr(timeEnd + 2)
                     : entry.shortName;
    return true;
}

// mdir's count at the foot of a listing: "        3 files        12 bytes".
std::optional<std::size_t> SummaryCount(const std::string& line) {
    const std::size_t digits = SkipSpaces(line, 0);
    const std::size_t end = line.find_first_not_of("0123456789", digits);
    // A FAT folder holds at most 65,536 entries: a longer count is no count.
    if (end == digits || end == std::string::npos || end - digits > 6 ||
        (line.compare(end, 6, " file ") != 0 && line.compare(end, 7, " files ") != 0) ||
        line.size() < 6 || line.compare(line.size() - 6, 6, " bytes") != 0) {
        return std::nullopt;
    }
    return std::size_t(std::stoull(line.substr(digits, end - digits)));
}

} // namespace

std::optional<std::vector<FatEntry>> ParseListing(const std::string& output) {
    std::vector<FatEntry> entries;
    std::size_t entryLines = 0;
    std::optional<std::size_t> summary;
    std::size_t summaries = 0;
    std::size_t start = 0;
    std::string line;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        line.assign(output, start, end - start);
        start = end + 1;
        FatEntry entry;
        if (ParseEntryLine(line, entry)) {
            ++entryLines;
            if (entry.name != "." && entry.name != "..") {
                entries.push_back(std::move(entry));
            }
        } else if (const auto count = SummaryCount(line)) {
            summary = count;
            ++summaries;
        }
    }
    // mdir prints long names as they are stored, so one that holds a line
    // break could add an entry line of its own making; the count at the
    // foot, which includes "." and "..", is mdir's own. An empty folder has
    // neither ("No files").
    if (entryLines == 0 && summaries == 0) {
        return entries;
    }
    if (summaries != 1 || *summary != entryLines) {
        return std::nullopt;
    }
    return entries;
}

std::string MtoolsPath(const std::vector<std::string>& components) {
    std::string path = MtoolsRunner::kDrive;
    path += '/';
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            path += '/';
        }
        path += MtoolsLiteral(components[i]);
    }
    return path;
}

std::string MtoolsPath(const QStringList& components) {
    std::vector<std::string> bytes;
    for (const QString& c : components) {
        bytes.push_back(HostNameFromText(c));
    }
    return MtoolsPath(bytes);
}

bool IsShortName(const std::string& name) {
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos ||
        (dot != std::string::npos && ext.empty())) {
        return false;
    }
    for (char c : base + ext) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x21 || u >= 0x7f ||
            std::string_view("\"*+,/:;<=>?[\\]|").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<FatEntry>> ListFatFolder(const OpenImage& image,
                                                   const std::string& folderPath, bool all) {
    std::vector<std::string> args;
    if (all) {
        args.emplace_back("-a");
    }
    args.push_back(folderPath);
    const MtoolsResult r = image.mtools->run("mdir", args);
    if (r.status != 0) {
        // An empty folder is no error.
        if (r.errors.empty() || r.errors.find("No files") != std::string::npos ||
            r.output.find("No files") != std::string::npos) {
            return std::vector<FatEntry>{};
        }
        return std::nullopt;
    }
    return ParseListing(r.output);
}

std::optional<std::string> FatAttributes(const OpenImage& image, const std::string& path) {
    const MtoolsResult r = image.mtools->run("mattrib", {path});
    if (r.status != 0 || r.output.size() < 8) {
        return std::nullopt;
    }
    // "  A  SHR     k:/NAME": archive in column 2, system, hidden and
    // read-only in columns 5 to 7.
    std::string letters;
    for (std::size_t column : {2u, 5u, 6u, 7u}) {
        if (r.output[column] != ' ') {
            letters += r.output[column];
        }
    }
    return letters;
}

ImageDrive::ImageDrive(char letter, std::filesystem::path image, QString mappedTo)
    : letter_(letter), image_(std::move(image)), mappedTo_(std::move(mappedTo)) {}

OpenImage ImageDrive::open(bool forWriting) const {
    OpenImage image;
    image.shown = TextFromHostName(image_.native());
    // The map's own entry is the user's choice, so its links are followed.
    image.fd.reset(RetryOnInterrupt([&] { return ::open(image_.c_str(), O_RDWR | O_CLOEXEC); }));
    image.writable = image.fd.valid();
    if (!image.writable && !forWriting) {
        image.fd.reset(
            RetryOnInterrupt([&] { return ::open(image_.c_str(), O_RDONLY | O_CLOEXEC); }));
    }
    if (!image.fd.valid()) {
        const int error = errno;
        throw PlatformError(error, QStringLiteral("Drive %1: cannot be opened: it is mapped to the "
                                                  "disk image \"%2\": %3.")
                                       .arg(QChar(letter_), mappedTo_, ReasonOf(error)));
    }
    struct stat st;
    if (::fstat(image.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw PlatformError(ENODEV, QStringLiteral("Drive %1: is mapped to \"%2\", which is no "
                                                   "longer a disk image file.")
                                        .arg(QChar(letter_), mappedTo_));
    }
    image.layout = ReadImageLayout(image.fd.get(), image.shown);
    image.mtools = std::make_unique<MtoolsRunner>(image.fd.get(), image.layout.offset);
    if (forWriting) {
        if (const QString why = ImageInUse(image.fd.get(), image.shown); !why.isEmpty()) {
            throw PlatformError(EBUSY, why);
        }
        if (!LockImage(image.fd.get())) {
            throw PlatformError(EBUSY, QStringLiteral("The disk image %1 is in use: another "
                                                      "program locked it just now.")
                                           .arg(image.shown));
        }
    }
    if (image.writable && (forWriting || !recovered_)) {
        // A replacement that was cut short is finished before anything is
        // read, so that no reader sees its temporary names. That needs the
        // image to itself; an image in use is read as it is.
        const bool alone = forWriting || (ImageInUse(image.fd.get(), image.shown).isEmpty() &&
                                          LockImage(image.fd.get()));
        if (alone) {
            RecoverImage(image);
            recovered_ = true;
        }
    }
    return image;
}

void ImageDrive::resolve(ResolvedPath& path) const {
    const OpenImage image = open(false);
    path.existing = 0;
    QStringList stored;
    for (qsizetype i = 0; i < path.components.size(); ++i) {
        const std::string wanted = HostNameFromText(path.components[i]);
        const auto entries = ListFatFolder(image, MtoolsPath(stored), true);
        if (!entries) {
            ResolvedPath folder = path;
            folder.components = stored;
            throw PlatformError(EIO, QStringLiteral("Cannot look into the directory %1 of the disk "
                                                    "image %2.")
                                         .arg(PathForMessage(folder.drivePath()), image.shown));
        }
        const FatEntry* best = nullptr;
        for (const FatEntry& entry : *entries) {
            // FAT keeps one spelling of a name, in its long or its 8.3 form.
            if (EqualWithoutCase(entry.name, wanted) || EqualWithoutCase(entry.shortName, wanted)) {
                best = &entry;
                break;
            }
        }
        if (!best) {
            return;
        }
        path.components[i] = TextFromHostName(best->name);
        stored.append(path.components[i]);
        path.existing = i + 1;
        if (!best->directory) {
            // A file cannot hold further components.
            return;
        }
    }
}

EntryKind ImageDrive::kindOf(const ResolvedPath& path) const {
    if (path.components.isEmpty()) {
        return EntryKind::Directory;
    }
    const OpenImage image = open(false);
    const std::string name = HostNameFromText(path.components.last());
    const auto entries = ListFatFolder(image, MtoolsPath(path.parent().components), true);
    if (!entries) {
        return EntryKind::Other;
    }
    for (const FatEntry& entry : *entries) {
        if (entry.name == name) {
            if (entry.directory) {
                return EntryKind::Directory;
            }
            // The old system does not count hidden and system files as its
            // ordinary files.
            const auto attributes = FatAttributes(image, MtoolsPath(path.components));
            if (!attributes || attributes->find_first_of("HS") != std::string::npos) {
                return EntryKind::Other;
            }
            return EntryKind::RegularFile;
        }
    }
    return EntryKind::Other;
}

void ImageDrive::listEntries(const ResolvedPath& folder,
                             const std::function<void(std::string_view, EntryKind)>& visit) const {
    // The folders and the files come from one mdir: starting it is most of
    // what a listing costs.
    const OpenImage image = open(false);
    // Without -a mdir leaves hidden and system entries out, as DIR does.
    const auto entries = ListFatFolder(image, MtoolsPath(folder.components), false);
    if (!entries) {
        throw PlatformError(EIO,
                            QStringLiteral("Cannot list the directory %1 of the disk image %2.")
                                .arg(PathForMessage(folder.drivePath()), image.shown));
    }
    for (const FatEntry& entry : *entries) {
        visit(entry.name, entry.directory ? EntryKind::Directory : EntryKind::RegularFile);
    }
}

OpenedFile ImageDrive::openForReading(const ResolvedPath& file) const {
    const OpenImage image = open(false);
    if (kindOf(file) == EntryKind::Directory) {
        throw PlatformError(
            EISDIR,
            QStringLiteral("%1 is a directory, not a file.").arg(PathForMessage(file.drivePath())));
    }
    OpenedFile opened;
    opened.fd.reset(::memfd_create("korvane-image-file", MFD_CLOEXEC));
    if (!opened.fd.valid()) {
        throw SystemError(errno, QStringLiteral("Cannot read"), file.drivePath());
    }
    const MtoolsResult r =
        image.mtools->run("mtype", {MtoolsPath(file.components)}, -1, opened.fd.get());
    if (r.status != 0) {
        throw PlatformError(EIO, QStringLiteral("Cannot read %1 from the disk image %2: %3")
                                     .arg(PathForMessage(file.drivePath()), image.shown,
                                          QString::fromStdString(r.errors).trimmed()));
    }
    ::lseek(opened.fd.get(), 0, SEEK_SET);
    ::fstat(opened.fd.get(), &opened.stat);
    return opened;
}

QString ImageDrive::volumeLabel() const {
    try {
        const OpenImage image = open(false);
        const MtoolsResult r = image.mtools->run("mlabel", {"-s", MtoolsRunner::kDrive});
        const std::string marker = " is ";
        const std::size_t at = r.output.find(marker);
        if (r.status != 0 || at == std::string::npos) {
            return {};
        }
        return QString::fromUtf8(r.output.substr(at + marker.size())).trimmed();
    } catch (const PlatformError&) {
        return {};
    }
}
