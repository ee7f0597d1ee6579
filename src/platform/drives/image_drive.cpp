/*
 * Serves one drive letter out of a FAT disk image by running mtools commands and parsing the text
 * they print. The operations open the image afresh through open(), which reads its layout, sets up
 * the runner and finishes a replacement that was cut short. resolve() turns typed components into
 * the stored spellings, and the path must have been through it before kindOf(), which compares
 * names byte for byte. Between calls only recovered_ is remembered, so folders are listed again
 * each time.
 */
#include "image_drive.h"

#include "host_name.h"
#include "image_in_use.h"
#include "name_compare.h"
#include "platform_error.h"

#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>

namespace {

// One entry line of mdir's listing, with the date form our configuration
// fixes: 8.3 name in two columns, size or <DIR>, date, time, long name.
const QRegularExpression& EntryLine() {
    // Built once and shared by later calls. Captures 1 and 2 are the padded base and extension, 3
    // tells a folder from a file, and 4 is empty for an entry that has only its 8.3 name.
    static const QRegularExpression line(
        QStringLiteral("^(.{8}) (.{3}) +(<DIR>|\\d+) +\\d{4}-\\d{2}-\\d{2} +\\d{1,2}:\\d{2}"
                       "(?:  (.*))? ?$"));
    return line;
}

// Lines that do not match, such as headings and totals, are skipped and raise nothing. The columns
// "README" and "TXT" with the long name "Readme.txt" give the short name README.TXT and the name
// Readme.txt; without a long name both are README.TXT.
std::vector<FatEntry> ParseListing(const std::string& output) {
    std::vector<FatEntry> entries;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const QString line = QString::fromUtf8(output.data() + start, qsizetype(end - start));
        start = end + 1;
        const QRegularExpressionMatch m = EntryLine().match(line);
        if (!m.hasMatch()) {
            continue;
        }
        FatEntry entry;
        const QString base = m.captured(1).trimmed();
        const QString ext = m.captured(2).trimmed();
        entry.shortName = (ext.isEmpty() ? base : base + u'.' + ext).toStdString();
        entry.directory = m.captured(3) == u"<DIR>";
        const QString longName = m.captured(4);
        entry.name = longName.isEmpty() ? entry.shortName : longName.toStdString();
        if (entry.name == "." || entry.name == "..") {
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

// Escapes each component before joining, so the separators stay as they are: {"A", "B*"} becomes
// k:/A/B\*. No components give k:/, the root.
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

// Tests the 8.3 shape and the characters, not the case: lower-case letters pass, while spaces,
// control bytes and non-ASCII bytes fail. "README." is refused for its empty extension, and
// "A.B.C" because its extension "B.C", though three long, holds a dot.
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

// No value means that the folder could not be listed, an empty vector that it holds nothing to
// show; callers raise or answer differently for the two. `all` brings in hidden and system
// entries.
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

// Returns the set flags in the order A, S, H, R, so a hidden file with its archive flag gives
// "AH". An empty string is a file with none of them; no value means that mattrib failed or printed
// too little to reach column 7.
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
    // Read-write is tried even for a reader, because recovery has to write. A reader that gets
    // only the read-only descriptor leaves `writable` false, which skips recovery below.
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
    // Checked on the open descriptor and not on the path, so the file tested is the very one that
    // mtools will be given.
    if (::fstat(image.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw PlatformError(ENODEV, QStringLiteral("Drive %1: is mapped to \"%2\", which is no "
                                                   "longer a disk image file.")
                                        .arg(QChar(letter_), mappedTo_));
    }
    image.layout = ReadImageLayout(image.fd.get(), image.shown);
    // The runner keeps only the descriptor's number, so image.fd must stay open for as long as
    // image.mtools is used.
    image.mtools = std::make_unique<MtoolsRunner>(image.fd.get(), image.layout.offset);
    // The check comes first because it can say why the image is in use; the lock then catches a
    // program that took the image after the check.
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
    // A writer recovers at each open, a reader only until one recovery has succeeded on this
    // drive.
    if (image.writable && (forWriting || !recovered_)) {
        // A replacement that was cut short is finished before anything is
        // read, so that no reader sees its temporary names. That needs the
        // image to itself; an image in use is read as it is.
        const bool alone = forWriting || (ImageInUse(image.fd.get(), image.shown).isEmpty() &&
                                          LockImage(image.fd.get()));
        // When the image is in use, or RecoverImage() throws, recovered_ stays false and the next
        // open tries again.
        if (alone) {
            RecoverImage(image);
            recovered_ = true;
        }
    }
    return image;
}

// Walks down from the root, one listing for each component, and counts in path.existing how many
// were found. With only DOCS on the volume, docs\new\a.txt becomes DOCS\new\a.txt with existing 1.
void ImageDrive::resolve(ResolvedPath& path) const {
    const OpenImage image = open(false);
    path.existing = 0;
    QStringList stored;
    for (qsizetype i = 0; i < path.components.size(); ++i) {
        const std::string wanted = HostNameFromText(path.components[i]);
        // Listed with hidden and system entries, so that their names resolve too. `stored` holds
        // the spellings already matched, which makes this the folder found in the previous round.
        const auto entries = ListFatFolder(image, MtoolsPath(stored), true);
        if (!entries) {
            throw PlatformError(EIO,
                                QStringLiteral("Cannot look into the directory %1 of the disk "
                                               "image %2.")
                                    .arg(PathForMessage(path.parent().drivePath()), image.shown));
        }
        const FatEntry* best = nullptr;
        for (const FatEntry& entry : *entries) {
            // FAT keeps one spelling of a name, in its long or its 8.3 form.
            if (EqualWithoutCase(entry.name, wanted) || EqualWithoutCase(entry.shortName, wanted)) {
                best = &entry;
                break;
            }
        }
        // A missing name is no error here: the rest keeps its typed spelling, and the caller sees
        // existing fall short of the number of components.
        if (!best) {
            return;
        }
        // A match on the 8.3 form is replaced by the long name as well, so later steps deal with
        // one spelling whichever was typed.
        path.components[i] = TextFromHostName(best->name);
        stored.append(path.components[i]);
        path.existing = i + 1;
        if (!best->directory) {
            // A file cannot hold further components.
            return;
        }
    }
}

// The root is answered without opening the image, since no parent folder lists it. Other stands
// for a missing name, a parent that cannot be listed, and a hidden or system file.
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
            // Attributes that cannot be read count as hidden, so a file is called regular only
            // when its flags are known.
            if (!attributes || attributes->find_first_of("HS") != std::string::npos) {
                return EntryKind::Other;
            }
            return EntryKind::RegularFile;
        }
    }
    return EntryKind::Other;
}

// Returns names in mdir's order; a caller that needs another order sorts them. `accept` sees the
// long name where there is one, so a pattern is not tried on the 8.3 name beside it.
std::vector<std::string>
ImageDrive::listNames(const ResolvedPath& folder, EntryKind kind,
                      const std::function<bool(std::string_view)>& accept) const {
    const OpenImage image = open(false);
    // Without -a mdir leaves hidden and system entries out, as DIR does.
    const auto entries = ListFatFolder(image, MtoolsPath(folder.components), false);
    if (!entries) {
        throw PlatformError(EIO,
                            QStringLiteral("Cannot list the directory %1 of the disk image %2.")
                                .arg(PathForMessage(folder.drivePath()), image.shown));
    }
    std::vector<std::string> names;
    for (const FatEntry& entry : *entries) {
        const bool isDirectory = kind == EntryKind::Directory;
        if (entry.directory == isDirectory && accept(entry.name)) {
            names.push_back(entry.name);
        }
    }
    return names;
}

// Copies the whole file into memory and returns that copy, so reading it needs neither the image
// nor mtools any more. Only a directory is refused: a hidden file, which kindOf() calls Other, can
// still be read.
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
    // mtype writes straight into the memory file, so the bytes do not pass through r.output. The
    // child shares this descriptor's offset and leaves it at the end, hence the seek back to the
    // start before the file is handed out.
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

// The label is only for show, so an image that cannot be opened gives an empty one and no error.
// From "Volume in drive K is BACKUP" the text after the first " is " is taken, giving BACKUP;
// output without that marker means no label.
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
