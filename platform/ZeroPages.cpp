#include "platform/ZeroPages.h"

#include <sys/mman.h>

namespace TQ::System {

void* allocateZeroPages(std::size_t bytes) noexcept {
    if (bytes == 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void freeZeroPages(void* block, std::size_t bytes) noexcept {
    if (block) munmap(block, bytes);
}

}  // namespace TQ::System
