/*
 * Gives menu items their value semantics: an owning item carries its whole submenu along as part
 * of its value, while any other item hands on only a borrowed pointer.
 */
#include "ui/shell/CommandMenuItem.h"

#include <utility>

namespace TQ::CommandMenu {

Item::Item(const Item& other)
    : command(other.command),
      text(other.text),
      submenu(other.ownsSubmenu && other.submenu ? new std::vector<Item>(*other.submenu) : other.submenu),
      ownsSubmenu(other.ownsSubmenu) {}

Item::Item(Item&& other) noexcept
    : command(other.command),
      text(other.text),
      submenu(std::exchange(other.submenu, nullptr)),
      ownsSubmenu(std::exchange(other.ownsSubmenu, false)) {}

// The parameter already holds the copied or moved value, so after the swap the old submenu leaves
// with it and is freed if it was owned.
Item& Item::operator=(Item other) noexcept {
    swap(*this, other);
    return *this;
}

Item::~Item() {
    if (!ownsSubmenu || !submenu) return;
    // Items go in order, each freeing what it owns in turn, then the vector itself.
    submenu->clear();
    delete submenu;
}

void swap(Item& a, Item& b) noexcept {
    using std::swap;
    swap(a.command, b.command);
    swap(a.text, b.text);
    swap(a.submenu, b.submenu);
    swap(a.ownsSubmenu, b.ownsSubmenu);
}

}  // namespace TQ::CommandMenu
