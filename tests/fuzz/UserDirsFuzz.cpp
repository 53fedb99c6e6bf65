// Feeds arbitrary text to the reader of the user's folder list (user-dirs.dirs). Whatever the
// text, an answer is a whole absolute path on one line: the file is data, never a script.
#include "platform/Folders.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"DOCUMENTS", "MUSIC"}) {
        const std::optional<std::string> found = TQ::System::readUserDirsEntry(text, key, "/home/user");
        if (!found) continue;
        if (found->empty() || found->front() != '/') std::abort();
        if (found->find('\n') != std::string::npos || found->find('\0') != std::string::npos) std::abort();
    }
    return 0;
}
