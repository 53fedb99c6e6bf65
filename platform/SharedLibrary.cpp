/*
 * Thin layer over the dynamic loader that turns its failures into null or an empty string.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <cstdlib>

namespace TQ::System {

void* loadLibrary(const std::string& path, std::string* why) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library && why) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* error = dlerror();
        *why = error ? error : "cannot be loaded";
    }
    return library;
}

void* librarySymbol(void* library, const char* name) { return library && name ? dlsym(library, name) : nullptr; }

void unloadLibrary(void* library) {
    if (library) dlclose(library);
}

std::string loadedFileOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    // Given a null buffer, realpath allocates the result, which must be freed here.
    char* resolved = realpath(info.dli_fname, nullptr);
    if (!resolved) return {};
    std::string path(resolved);
    std::free(resolved);
    return path;
}

}  // namespace TQ::System
