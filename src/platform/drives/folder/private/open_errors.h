#pragma once

#include <QString>

// The error for a failed open below a drive's root: EXDEV means that a link
// leads off the drive, ELOOP a loop of links; `what` says what was tried
// ("Cannot read") for any other errno.
[[noreturn]] void FailToOpenOnDrive(int error, const QString& what, const QString& drivePath);
