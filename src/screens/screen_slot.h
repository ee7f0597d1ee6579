#pragma once

#include <QStringView>

#include <array>

// The three screens of the old machine that Korvane may replace, numbered in
// the order of the install buttons from top to bottom.
enum class ScreenSlotId { StartupScreen = 1, ShuttingDownScreen = 2, SafeToTurnOffScreen = 3 };

struct ScreenSlot {
    ScreenSlotId Slot;
    QStringView InstallButton; // the object name of the button on Form1
    QStringView Caption;
    QStringView TargetPath; // the screen file
    QStringView BackupPath; // the screen file's backup, beside it
};

// The fixed table of the three slots: read-only, in table order when gone
// through, and reachable by number (1 to 3) or by ScreenSlotId.
class ScreenSlotRows {
  public:
    constexpr explicit ScreenSlotRows(std::array<ScreenSlot, 3> rows) : rows_(rows) {}

    constexpr const ScreenSlot& operator[](ScreenSlotId id) const {
        return rows_[static_cast<std::size_t>(id) - 1];
    }
    constexpr const ScreenSlot& byNumber(int number) const {
        return rows_.at(static_cast<std::size_t>(number - 1));
    }
    constexpr auto begin() const { return rows_.begin(); }
    constexpr auto end() const { return rows_.end(); }

  private:
    std::array<ScreenSlot, 3> rows_;
};

inline constexpr ScreenSlotRows ScreenSlotTable{{{
    {ScreenSlotId::StartupScreen, u"Command3", u"Use this as Startup logo", u"c:\\logo.sys",
     u"c:\\logo.old"},
    {ScreenSlotId::ShuttingDownScreen, u"Command4", u"Use this as \"Shutting Down...\"",
     u"c:\\windows\\logow.sys", u"c:\\windows\\logow.old"},
    {ScreenSlotId::SafeToTurnOffScreen, u"Command5", u"Use this as \"It is now safe...\"",
     u"c:\\windows\\logos.sys", u"c:\\windows\\logos.old"},
}}};

// Only the backup of the "Shutting Down..." screen is looked at; it stands
// for all three. Spelled in capitals on purpose: the lookup ignores case, and
// it reaches the backup that c:\windows\logow.old names once no folder on
// the way holds twins, which backing up and restoring make sure of first.
inline constexpr QStringView BackupProbePath = u"C:\\WINDOWS\\logow.old";
inline constexpr QStringView BackupProbeName = u"logow.old";
