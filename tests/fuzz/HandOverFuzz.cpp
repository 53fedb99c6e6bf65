// Feeds arbitrary bytes to the reader of the hand-over link's messages. Whatever arrives, a text
// it takes is within the limit, holds no zero byte, and makes the same message again.
#include "platform/ipc/HandOverLink.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> text = TQ::Ipc::readHandOverMessage(message);
    if (!text) return 0;
    if (text->size() > TQ::Ipc::kMaxHandOverText || text->find('\0') != std::string::npos) std::abort();
    const std::optional<std::string> again = TQ::Ipc::makeHandOverMessage(*text);
    if (!again || *again != message) std::abort();
    return 0;
}
