/*
 * Copies a resource embedded in the library into a FileBuffer; the lookup by name and the one by
 * number both end in copyInto.
 */
#include "engine/model/ResourceBuffer.h"

#include "platform/Resources.h"

#include <cstring>
#include <optional>

namespace TQ {

namespace {

bool copyInto(FileBuffer& buffer, const std::optional<ResourceBytes>& bytes) {
    // The buffer takes a 32-bit size, so a larger resource is refused here rather than cut short
    // by the cast below.
    if (!bytes || bytes->size > 0xFFFFFFFFu) return false;
    if (!buffer.allocate(static_cast<std::uint32_t>(bytes->size))) return false;
    if (bytes->size > 0) std::memcpy(buffer.data, bytes->data, bytes->size);
    return true;
}

}  // namespace

bool ResourceBuffer::load(FileBuffer& buffer, std::string_view name, std::string_view type) {
    return copyInto(buffer, findResource(type, name));
}

bool ResourceBuffer::load(FileBuffer& buffer, int number, std::string_view type) {
    return copyInto(buffer, findResource(type, number));
}

bool FileBuffer::loadResource(int id, const char* type) {
    return ResourceBuffer::load(*this, id, type ? type : "");
}

}  // namespace TQ
