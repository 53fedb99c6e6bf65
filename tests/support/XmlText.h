// In-memory XML documents for tests and fuzz targets: a buffer holding exactly a text (so a read
// past its end is a heap overflow the sanitizers report) and the text a writer produces.
// Free of any test framework, so the fuzz targets use it too.
#pragma once

#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace TQ::test {

/// Fills `buffer` with exactly `text`; false when memory is short.
inline bool fillBuffer(FileBuffer& buffer, std::string_view text) {
    if (!buffer.allocate(static_cast<std::uint32_t>(text.size()))) return false;
    if (!text.empty()) std::memcpy(buffer.data, text.data(), text.size());
    return true;
}

/// Runs `write` on an in-memory file and returns what it wrote. The process-wide indentation
/// depth starts at 0; `balanced` (when given) tells whether it came back to 0.
template <typename Write>
std::string captureXml(Write&& write, bool* balanced = nullptr) {
    xmlIndentDepth = 0;
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    if (!f) std::abort();
    write(f);
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    if (balanced) *balanced = xmlIndentDepth == 0;
    return text;
}

/// As captureXml, for fuzz targets: an unbalanced document is a finding, so it aborts.
template <typename Write>
std::string captureBalancedXml(Write&& write) {
    bool balanced = false;
    std::string text = captureXml(std::forward<Write>(write), &balanced);
    if (!balanced) std::abort();
    return text;
}

/// The whole content of a file; empty when it cannot be read.
inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// With QV_UPDATE_FIXTURES set in the environment, (re)writes a golden fixture from the
/// writer's output; check the result by eye before committing it.
inline void updateFixtureIfAsked(const std::string& path, const std::string& content) {
    if (std::getenv("QV_UPDATE_FIXTURES")) std::ofstream(path, std::ios::binary) << content;
}

}  // namespace TQ::test
