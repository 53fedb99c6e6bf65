/*
 * Checks how the text stored for one member of a formula list is cut into a rows part and a frames
 * part, by storing each text of a table as member 4 and reading it back by section and whole.
 */
#include "engine/cells/FormulaList.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace TQ::test {
namespace {

TEST(FormulaSectionTest, RowAndFrameSectionsOfAMember) {
    struct Case {
        const char* text;
        // No value means that getSection() returns false, which differs from an empty part:
        // "ROWS:\n" alone has no frames, while a "FRAMES:\n" at the end gives frames that are
        // empty.
        std::optional<std::string> rows, frames;
    } cases[] = {
        {"x = 1", "x = 1", std::nullopt},  // plain code runs on rows only
        {"ROWS:\nA\nFRAMES:\nB\n", "A\n", "B\n"},
        {"ROWS:\nA\n", "A\n", std::nullopt},
        {"ROWS:\nFRAMES:\nB", "", "B"},
        {"ROWS:\n", "", std::nullopt},
        {"ROWS:\nA\nFRAMES:\n", "A\n", ""},
        {"FRAMES:\nB", "FRAMES:\nB", std::nullopt},  // a marker without ROWS: is code
        {"rows:\nA\nFRAMES:\nB", "rows:\nA\nFRAMES:\nB", std::nullopt},
        {"ROWS:\nA FRAMES:\nB FRAMES:\nC", "A ", "B FRAMES:\nC"},  // the first marker splits
    };
    for (const Case& k : cases) {
        FormulaList list;
        list.set(4, k.text);
        // The preset word shows that a failed call leaves the output alone.
        std::string_view out = "untouched";
        EXPECT_EQ(k.rows.has_value(), list.getSection(4, out, FormulaSection::rows)) << k.text;
        EXPECT_EQ(k.rows.value_or("untouched"), out) << k.text;
        out = "untouched";
        EXPECT_EQ(k.frames.has_value(), list.getSection(4, out, FormulaSection::frames)) << k.text;
        EXPECT_EQ(k.frames.value_or("untouched"), out) << k.text;
        EXPECT_TRUE(list.getSection(4, out, FormulaSection::whole));
        EXPECT_EQ(k.text, out);
    }
    FormulaList list;
    list.set(4, "x");
    std::string_view out;
    for (FormulaSection s : {FormulaSection::rows, FormulaSection::frames, FormulaSection::whole})
        EXPECT_FALSE(list.getSection(5, out, s)) << "a missing member";
}

}  // namespace
}  // namespace TQ::test
