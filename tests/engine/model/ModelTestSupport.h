// Helpers shared by the song-model tests: in-memory documents and captured writer output.
#pragma once

#include "tests/support/XmlText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace TQ::test {

/// A buffer holding exactly `text`: a read past its end is a heap overflow the sanitizer build
/// reports.
inline FileBuffer bufferOf(std::string_view text) {
    FileBuffer b;
    EXPECT_TRUE(fillBuffer(b, text));
    return b;
}

/// What `write` writes; the indentation depth starts at 0 and must be back at 0 afterwards.
template <typename Write>
std::string captureOutput(Write&& write) {
    bool balanced = false;
    std::string out = captureXml(std::forward<Write>(write), &balanced);
    EXPECT_TRUE(balanced) << "unbalanced tags in:\n" << out;
    return out;
}

inline std::string readFile(const std::string& path) { return readWholeFile(path); }

inline std::string dataPath(const char* name) { return std::string(QV_TEST_DATA_DIR) + "/model/" + name; }

inline void updateFixtureIfAsked(const char* name, const std::string& content) {
    updateFixtureIfAsked(dataPath(name), content);
}

}  // namespace TQ::test
