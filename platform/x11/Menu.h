// Popup menus of our own: a menu of plain entries (text, flags, submenus) shown in
// override-redirect windows that grab the pointer and the keyboard, run in a nested loop until
// an entry is chosen or the menu is dismissed.
#pragma once

#include <X11/X.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TQ::X11 {

/// Entry flags, as the callers' menus give them.
namespace MenuFlag {
inline constexpr int kInactive = 0x1;      // shown, not selectable
inline constexpr int kGrayed = 0x2;        // greyed, not selectable
inline constexpr int kChecked = 0x8;       // check mark
inline constexpr int kColumnBreak = 0x40;  // starts a new column
inline constexpr int kSeparator = 0x800;   // a separator line
}  // namespace MenuFlag

class PopupMenu {
public:
    struct Entry {
        std::string text;
        int flags = 0;
        PopupMenu* submenu = nullptr;  // not owned
    };

    void addItem(int flags, const std::string& text) { entries_.push_back({text, flags, nullptr}); }
    void addSubmenu(PopupMenu* menu, const std::string& text) { entries_.push_back({text, 0, menu}); }
    const std::vector<Entry>& entries() const { return entries_; }
    /// A value of the caller's, kept with the menu (the drop list's node whose children it lists).
    void setValue(std::uint32_t value) { value_ = value; }
    std::uint32_t value() const { return value_; }

    /// Shows the menu with its top-left corner at a screen point and answers the number of the
    /// entry chosen (within the menu it belongs to, see chosenMenu), or -1 when dismissed.
    /// `shown` runs once the menu is on the screen (tests drive it from there).
    int popup(int screenX, int screenY, const std::function<void(Window)>& shown = {});
    /// The menu (this one or a submenu) whose entry the last popup answered; null after -1.
    const PopupMenu* chosenMenu() const { return chosen_; }

    static bool selectable(const Entry& e) {
        return !(e.flags & (MenuFlag::kInactive | MenuFlag::kGrayed | MenuFlag::kSeparator));
    }

private:
    std::vector<Entry> entries_;
    std::uint32_t value_ = 0;
    const PopupMenu* chosen_ = nullptr;
};

}  // namespace TQ::X11
