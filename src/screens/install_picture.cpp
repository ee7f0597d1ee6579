#include "screen_operations.h"

void InstallPicture(const ScreenSlot& slot, const ScreenServices& services) {
    if (services.AskYesNo(QStringLiteral("Are you sure?"), QStringLiteral("Are You Sure?")) !=
        AnswerYes) {
        return;
    }
    const QString source = services.SelectedPicturePath();
    services.CopyFile(source, slot.TargetPath.toString());
}
