// One item of a command menu: a command, a separator or a submenu. Most menus live for the whole
// process and items merely point at them; an item built with a submenu of its own owns it, so
// that copying the item copies the whole submenu and destroying it frees every level.
#pragma once

#include <cstdint>
#include <vector>

namespace TQ::CommandMenu {

struct Item {
    static constexpr std::int32_t kSeparator = -1;
    static constexpr std::int32_t kSubmenu = 0;

    Item() = default;
    /// A command (id > 0), a separator (-1) or a submenu entry (0). `text` lives for the whole
    /// process: the command's context name, "-" or the submenu's label.
    Item(std::int32_t commandId, const char* label, std::vector<Item>* items = nullptr, bool ownsItems = false)
        : command(commandId), text(label), submenu(items), ownsSubmenu(ownsItems) {}
    /// An owning item copies the whole submenu (owned again); others share the pointer.
    Item(const Item& other);
    /// Takes over the submenu; the source is left without one.
    Item(Item&& other) noexcept;
    Item& operator=(Item other) noexcept;
    /// Frees the submenu, with every level its items own, when this item owns it.
    virtual ~Item();

    friend void swap(Item& a, Item& b) noexcept;

    std::int32_t command = 0;
    const char* text = nullptr;  // never freed through the item
    std::vector<Item>* submenu = nullptr;
    bool ownsSubmenu = false;
};

}  // namespace TQ::CommandMenu
