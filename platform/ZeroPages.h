// Zeroed memory straight from the system's pages. The pages are shared zero pages until first
// written, so a block reserved for the worst case costs memory only as far as it is used, and
// nothing is written to make it zero (a heap block handed out again would have to be cleared).
#pragma once

#include <cstddef>

namespace TQ::System {

/// `bytes` of zeroed memory, page-aligned; null when the system refuses (or for 0 bytes).
void* allocateZeroPages(std::size_t bytes) noexcept;
/// Returns a block allocateZeroPages gave, with the size it was asked for.
void freeZeroPages(void* block, std::size_t bytes) noexcept;

}  // namespace TQ::System
