#include "window_font.h"

QFont WindowFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    font.setStretch(QFont::Unstretched);
    // Hinting that moves glyphs sideways would change the widths of words and
    // so where the note wraps; vertical hinting alone keeps them as designed.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    // A platform theme gives labels, buttons and lists fonts of their own; a
    // child takes from its window's font only what that font sets, so this
    // one sets everything.
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}
