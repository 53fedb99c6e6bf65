#include "engine/model/PlaylistDocument.h"

namespace TQ {

const char* PlaylistDocument::currentFile() const {
    if (current < 0 || static_cast<std::size_t>(current) >= entries.size()) return nullptr;
    return entries[static_cast<std::size_t>(current)].file.c_str();
}

}  // namespace TQ
