#include "screen_operations.h"

void InstallPicture(const ScreenSlot& slot, const ScreenServices& services) {
    if (services.AskYesNo(QStringLiteral("Are you sure?"), QStringLiteral("Are You Sure?")) !=
        AnswerYes) {
        return;
    }
    const QString target = slot.TargetPath.toString();
    // The picture's own path is the user's, typed or clicked, and keeps the
    // ordinary rule; only the fixed screen file is held to one spelling.
    services.RequireOneSpelling(target);
    const QString source = services.SelectedPicturePath();
    services.CopyFile(source, target);
}
