/*
 * Turns the errno of a failed open into a thrown error, with wording of its own for the two link
 * failures.
 */
#include "open_errors.h"

#include "platform_error.h"

#include <cerrno>

[[noreturn]] void FailToOpenOnDrive(int error, const QString& what, const QString& drivePath) {
    // The first two characters of the drive path name the drive: "C:\DOCS\A.TXT" gives "C:".
    if (error == EXDEV) {
        throw PlatformError(EXDEV, QStringLiteral("%1 leads outside its drive: it goes through a "
                                                  "link to a place that is not on the drive %2, "
                                                  "and Korvane does not follow such links.")
                                       .arg(PathForMessage(drivePath), drivePath.left(2)));
    }
    if (error == ELOOP) {
        throw PlatformError(ELOOP, QStringLiteral("%1 goes through too many links, or a link "
                                                  "that leads back to itself.")
                                       .arg(PathForMessage(drivePath)));
    }
    // Here the caller's wording is used with the system's reason.
    throw SystemError(error, what, drivePath);
}
