#include "screen_operations.h"

namespace {

// The probe is spelled in capitals and the six paths in lower case, so they
// reach the same files only where no folder on their way holds names that
// differ only in letter case; elsewhere the probe would speak of one folder
// while the copies went to another.
void RequireOneSpellingOfEachPath(const ScreenServices& services) {
    services.RequireOneSpelling(BackupProbePath.toString());
    for (const ScreenSlot& slot : ScreenSlotTable) {
        services.RequireOneSpelling(slot.TargetPath.toString());
        services.RequireOneSpelling(slot.BackupPath.toString());
    }
}

} // namespace

bool BackupsExist(const ScreenServices& services) {
    const QString found = services.LookUpName(BackupProbePath.toString());
    return found.compare(BackupProbeName, Qt::CaseInsensitive) == 0;
}

bool BackupsMissing(const ScreenServices& services) {
    return services.LookUpName(BackupProbePath.toString()).isEmpty();
}

void BackUpOriginals(const ScreenServices& services) {
    RequireOneSpellingOfEachPath(services);
    if (BackupsExist(services) &&
        services.AskYesNo(QStringLiteral("The BackUps already exist, I don't recommend doing it "
                                         "again! Are you sure?"),
                          QStringLiteral("Make BackUps Again?")) != AnswerYes) {
        return;
    }
    for (const ScreenSlot& slot : ScreenSlotTable) {
        services.CopyFile(slot.TargetPath.toString(), slot.BackupPath.toString());
    }
}

void RestoreOriginals(const ScreenServices& services) {
    if (services.AskYesNo(QStringLiteral("Are you sure you want to restore the originals?"),
                          QStringLiteral("Are you Sure?")) != AnswerYes) {
        return;
    }
    RequireOneSpellingOfEachPath(services);
    if (BackupsMissing(services)) {
        services.ShowNotice(QStringLiteral("There are no BackUps!"));
        return;
    }
    for (const ScreenSlot& slot : ScreenSlotTable) {
        services.CopyFile(slot.BackupPath.toString(), slot.TargetPath.toString());
    }
}
