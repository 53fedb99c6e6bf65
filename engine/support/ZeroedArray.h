// Arrays of plain values that start as zeros without being written: a delay line or table sized
// for the worst case is only paid for as far as it is used. Large arrays take fresh pages from
// the system, small ones come from calloc.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/ZeroPages.h"

namespace TQ {

struct ZeroedDelete {
    // Below this, a whole page each would waste more than the heap's clearing costs. From two
    // pages on, the heap's block would be written (cleared, and its neighbours' headers) where
    // fresh pages are not: the tempo maps of an engine's playlists (16 KB each) stay unwritten.
    static constexpr std::size_t kPagesFrom = 8 * 1024;
    std::size_t bytes = 0;
    void operator()(void* p) const noexcept {
        if (bytes >= kPagesFrom) System::freeZeroPages(p, bytes);
        else std::free(p);
    }
};

template <class T>
using ZeroedArray = std::unique_ptr<T[], ZeroedDelete>;

/// `count` zeros (null for none). Throws std::bad_alloc when memory is short, as new does.
template <class T>
ZeroedArray<T> makeZeroedArray(std::size_t count) {
    // Implicit-lifetime types (a trivial destructor and a trivial default, copy or move
    // constructor): the storage holds their objects without a constructor running.
    static_assert(std::is_trivially_destructible_v<T> &&
                      (std::is_trivially_default_constructible_v<T> || std::is_trivially_copy_constructible_v<T> ||
                       std::is_trivially_move_constructible_v<T>),
                  "the values are never constructed or destroyed: all-zero bytes must be a value");
    if (count == 0) return nullptr;
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    void* p = bytes >= ZeroedDelete::kPagesFrom ? System::allocateZeroPages(bytes) : std::calloc(count, sizeof(T));
    if (!p) throw std::bad_alloc();
    return ZeroedArray<T>(static_cast<T*>(p), ZeroedDelete{bytes});
}

}  // namespace TQ
