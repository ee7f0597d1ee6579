#pragma once

#include "answer_codes.h"
#include "screen_slot.h"

#include <QString>

#include <functional>

// What the screen operations need of the platform, handed in so that they
// know no widget and a test can watch the order of the calls.
struct ScreenServices {
    std::function<int(const QString& prompt, const QString& title)> AskYesNo;
    std::function<void(const QString& prompt)> ShowNotice;
    std::function<void(const QString& source, const QString& destination)> CopyFile;
    std::function<QString(const QString& path)> LookUpName;
    std::function<QString()> SelectedPicturePath; // the text of Text2, read when needed
    // Raises PlatformError where a folder on the path's way holds names that
    // differ from the path's own only in letter case: the old system cannot
    // tell them apart, and here each spelling of a fixed path would reach a
    // different one of them.
    std::function<void(const QString& path)> RequireOneSpelling;
};

// Asks, and only on Yes copies the selected picture over the slot's screen
// file, once its path is known to have one spelling.
void InstallPicture(const ScreenSlot& slot, const ScreenServices& services);

// The presence tests: one lookup of BackupProbePath each, nothing remembered.
// A probe name that comes back in other letter case still counts as present,
// so backups that exist are never overwritten without the warning.
bool BackupsExist(const ScreenServices& services);
bool BackupsMissing(const ScreenServices& services);

// Copies the three screen files onto their backups, asking first only when
// the backups already exist. The probe and the six paths must each have one
// spelling before the probe is looked up, since its answer decides whether
// to warn.
void BackUpOriginals(const ScreenServices& services);

// After its question, and once the probe and the six paths each have one
// spelling, copies the three backups back over the screen files, or says
// that there are none.
void RestoreOriginals(const ScreenServices& services);
