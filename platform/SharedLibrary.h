// Shared libraries loaded while the program runs: by absolute path only (the library search
// order is never asked), their symbols kept to themselves, and the file a piece of loaded code
// came from.
#pragma once

#include <string>

namespace TQ::System {

/// Loads the shared library at `path` with every symbol bound at once and none of them offered
/// to other libraries (RTLD_NOW | RTLD_LOCAL). Its handle, or null with the loader's reason in
/// `why`. Each handle is unloaded once, by unloadLibrary; nothing unloads it on its own.
void* loadLibrary(const std::string& path, std::string* why = nullptr);
/// The address of a symbol of a loaded library; null when it has none.
void* librarySymbol(void* library, const char* name);
/// Unloads a library loadLibrary gave; null is ignored.
void unloadLibrary(void* library);

/// The resolved path (links followed) of the loaded file, library or program, that holds the code
/// or data at `address`; empty when it cannot be told.
std::string loadedFileOf(const void* address);

}  // namespace TQ::System
