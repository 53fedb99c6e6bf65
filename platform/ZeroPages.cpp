#include "platform/ZeroPages.h"

#include <sys/mman.h>

// GCC says so with a macro, Clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QV_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QV_LEAK_CHECKER 1
#endif
#endif
#if defined(QV_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

namespace TQ::System {

void* allocateZeroPages(std::size_t bytes) noexcept {
    if (bytes == 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#if defined(QV_LEAK_CHECKER)
    // Objects built here hold pointers to the heap (a guitar string's action lists): the leak
    // checker scans only its own heap, stacks and globals unless told of the region.
    __lsan_register_root_region(p, bytes);
#endif
    return p;
}

void freeZeroPages(void* block, std::size_t bytes) noexcept {
    if (!block) return;
#if defined(QV_LEAK_CHECKER)
    __lsan_unregister_root_region(block, bytes);
#endif
    munmap(block, bytes);
}

}  // namespace TQ::System
