// The notation engine translated to C against the same package under Node.js (node-exports.sh
// wrote Node's exports before this runs): for every text, the abstract export of page 1 and the
// SVG are equal byte for byte, and a text that does not parse gives the same line, column and
// message. A text that trips an engine assertion traps with the engine's message, and the engine
// that is rebuilt after it renders the next text exactly as Node does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/score/NotationEngine.h"

namespace fs = std::filesystem;
using TQ::Score::NotationEngine;

namespace {

const fs::path kOut = fs::path(QV_TEST_BUILD_DIR) / "tests/ui/score/notation/engine-compare";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Export {
    bool parsed = false;
    std::string error;  // "line col message"
    std::string trace, svg;
};

Export exportText(const std::string& gmn) {
    Export e;
    NotationEngine::Session session;
    auto ar = session.parse(gmn);
    if (!ar) {
        e.error = std::to_string(session.error().line) + " " + std::to_string(session.error().column) + " " +
                  session.error().message;
        return e;
    }
    e.parsed = true;
    auto gr = session.layout(*ar, TQ::Score::LayoutSettings{});
    if (gr) {
        session.resizePageToMusic(*gr);
        e.trace = session.abstractExport(*gr, 1).value_or("(none)");
        e.svg = session.svg(*gr, 1).value_or("(none)");
        session.freeGR(*gr);
    }
    session.freeAR(*ar);
    return e;
}

std::vector<fs::path> texts() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kOut / "texts"))
        if (entry.path().extension() == ".gmn") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

TEST(NotationEngineAgainstNode, ExportsAndParseErrorsAreNodesByteForByte) {
    ASSERT_TRUE(NotationEngine::instance().available()) << NotationEngine::instance().unavailableReason();
    const auto files = texts();
    ASSERT_GE(files.size(), 20u);
    int compared = 0, errors = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Export ours = exportText(readFile(file));
        const fs::path node = kOut / "node" / file.stem();
        if (fs::exists(node.string() + ".error")) {
            EXPECT_FALSE(ours.parsed);
            EXPECT_EQ(ours.error, readFile(node.string() + ".error"));
            ++errors;
            continue;
        }
        ASSERT_TRUE(ours.parsed) << ours.error;
        EXPECT_EQ(ours.trace, readFile(node.string() + ".trace"));
        EXPECT_EQ(ours.svg, readFile(node.string() + ".svg"));
        ++compared;
    }
    EXPECT_GE(compared, 20);
    EXPECT_GE(errors, 1);  // the broken fixture
}

TEST(NotationEngineAgainstNode, AnAssertionTrapsAndTheRebuiltEngineMatchesNode) {
    const std::string assertion = readFile(fs::path(QV_TEST_DATA_DIR) / "score/engine-trap/assertion.gmn");
    {
        NotationEngine::Session session;
        auto ar = session.parse(assertion);
        ASSERT_TRUE(ar.has_value());
        EXPECT_FALSE(session.layout(*ar, TQ::Score::LayoutSettings{}).has_value());
        EXPECT_TRUE(session.trapped());
        EXPECT_EQ(session.error().message.rfind("Assertion failed: denom != 0", 0), 0u) << session.error().message;
        // Once trapped, the session's handles are gone: every further call fails without running.
        EXPECT_FALSE(session.abstractExport(*ar, 1).has_value());
    }
    const Export next = exportText(readFile(kOut / "texts/interactive-example.gmn"));
    EXPECT_EQ(next.trace, readFile(kOut / "node/interactive-example.trace"));
    EXPECT_EQ(next.svg, readFile(kOut / "node/interactive-example.svg"));
}
