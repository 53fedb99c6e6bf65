// Feeds arbitrary lines to qvtool edit's script reader. A line it takes, written out again, reads
// back to the same line; whatever it is fed, it never reads past the line or crashes.
#include "tools/QvtoolEditScript.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool same(const Qvtool::ScriptLine& a, const Qvtool::ScriptLine& b) {
    return a.verb == b.verb && std::memcmp(a.numbers, b.numbers, sizeof a.numbers) == 0 && a.text == b.text &&
           a.key.character == b.key.character && a.key.virtualKey == b.key.virtualKey &&
           a.key.modifiers == b.key.modifiers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // One line at a time, as the script is read.
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        Qvtool::ScriptLine line;
        if (Qvtool::parseScriptLine(std::string_view(input).substr(start, end - start), line)) {
            Qvtool::ScriptLine again;
            check(Qvtool::parseScriptLine(Qvtool::scriptLineText(line), again));
            check(same(line, again));
        }
        start = end + 1;
    }
    return 0;
}
