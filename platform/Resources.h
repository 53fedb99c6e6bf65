// The resources embedded into the library (resources/resources.list): found by type and by name
// or number, both compared without regard to case, and copied to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TQ {

struct ResourceBytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

/// The bytes of a resource (they live as long as the library). A name "#n" is the number n.
std::optional<ResourceBytes> findResource(std::string_view type, std::string_view name);
std::optional<ResourceBytes> findResource(std::string_view type, int number);

/// Writes the resource's bytes to the file: through a private temporary file in the same
/// folder, renamed over the target only once it is completely written. False when there is no
/// such resource or the file cannot be created or fully written; what was there then stays.
bool saveResourceToFile(const char* path, std::string_view name, std::string_view type);
bool saveResourceToFile(const char* path, int number, std::string_view type);

}  // namespace TQ
