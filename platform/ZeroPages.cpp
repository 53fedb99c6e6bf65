#include "platform/ZeroPages.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace TQ::System {

void* allocateZeroPages(std::size_t bytes) noexcept {
    if (bytes == 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#if defined(__SANITIZE_ADDRESS__)
    // Objects built here hold pointers to the heap (a guitar string's action lists): the leak
    // checker scans only its own heap, stacks and globals unless told of the region.
    __lsan_register_root_region(p, bytes);
#endif
    return p;
}

void freeZeroPages(void* block, std::size_t bytes) noexcept {
    if (!block) return;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(block, bytes);
#endif
    munmap(block, bytes);
}

}  // namespace TQ::System
