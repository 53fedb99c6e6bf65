/*
 * Copies, moves and frees menu entries so that each owned submenu has exactly one owner, while
 * entries that don't own theirs share the pointer.
 */
#include "ui/shell/MenuItem.h"

#include <utility>

namespace TQ::Menu {

Item::Item(const Item& other)
    : id(other.id),
      label(other.label),
      value(other.value),
      children(other.owns && other.children ? new std::vector<Item>(*other.children) : other.children),
      owns(other.owns) {}

Item::Item(Item&& other) noexcept
    : id(other.id),
      label(other.label),
      value(other.value),
      children(std::exchange(other.children, nullptr)),
      owns(std::exchange(other.owns, false)) {}

// The parameter is already a copy; after the swap it takes the old submenu away with it.
Item& Item::operator=(Item other) noexcept {
    swap(*this, other);
    return *this;
}

Item::~Item() {
    if (owns) delete children;
}

void swap(Item& a, Item& b) noexcept {
    using std::swap;
    swap(a.id, b.id);
    swap(a.label, b.label);
    swap(a.value, b.value);
    swap(a.children, b.children);
    swap(a.owns, b.owns);
}

}  // namespace TQ::Menu
