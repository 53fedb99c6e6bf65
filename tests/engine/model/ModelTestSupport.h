// Helpers shared by the song-model tests: in-memory documents and captured writer output.
#pragma once

#include "engine/model/FileBuffer.h"
#include "engine/model/XmlElement.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace TQ::test {

/// A buffer holding exactly `text`: a read past its end is a heap overflow the sanitizer build
/// reports.
inline FileBuffer bufferOf(std::string_view text) {
    FileBuffer b;
    EXPECT_TRUE(b.allocate(static_cast<std::uint32_t>(text.size())));
    if (!text.empty()) std::memcpy(b.data, text.data(), text.size());
    return b;
}

/// Runs `write` on a temporary file and returns what it wrote. The indentation depth starts at
/// 0 and must be back at 0 afterwards.
template <typename Write>
std::string captureOutput(Write&& write) {
    xmlIndentDepth = 0;
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    write(f);
    std::fflush(f);
    std::string out;
    std::rewind(f);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
    std::fclose(f);
    EXPECT_EQ(xmlIndentDepth.load(), 0) << "unbalanced tags in:\n" << out;
    return out;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string dataPath(const char* name) { return std::string(QV_TEST_DATA_DIR) + "/model/" + name; }

/// With QV_UPDATE_FIXTURES set in the environment, (re)writes a golden fixture from the
/// writer's output; check the result by eye before committing it.
inline void updateFixtureIfAsked(const char* name, const std::string& content) {
    if (!std::getenv("QV_UPDATE_FIXTURES")) return;
    std::ofstream(dataPath(name), std::ios::binary) << content;
}

}  // namespace TQ::test
