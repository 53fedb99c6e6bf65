// One entry of a menu built at run time (the File menu, the help menus). An entry built with a
// submenu of its own owns it: copying the entry copies the whole submenu and destroying it frees
// every level. An entry that merely points at a longer-lived submenu shares it.
#pragma once

#include <cstdint>
#include <vector>

namespace TQ::Menu {

struct Item {
    static constexpr std::int32_t kSeparator = -1;

    Item() = default;
    /// `label` and `value` outlive the item: "-" for a separator; `value` is a second text
    /// carried with the entry (such as the file it opens), empty when there is none.
    Item(std::int32_t commandId, const char* caption, const char* extra = "", std::vector<Item>* submenu = nullptr,
         bool ownsSubmenu = false)
        : id(commandId), label(caption), value(extra), children(submenu), owns(ownsSubmenu) {}
    Item(const Item& other);
    Item(Item&& other) noexcept;
    Item& operator=(Item other) noexcept;
    virtual ~Item();

    friend void swap(Item& a, Item& b) noexcept;

    std::int32_t id = 0;
    const char* label = "";
    const char* value = "";
    std::vector<Item>* children = nullptr;
    bool owns = false;
};

}  // namespace TQ::Menu
