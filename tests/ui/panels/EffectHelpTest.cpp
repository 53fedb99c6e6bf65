// The cell inspector's effect help: the table's rows, the lookup with the channel's remembered
// parameter kind, menu codes applied to an effect, and parameter bar clicks clamped to a row.
#include "ui/panels/EffectHelp.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace TQ {
namespace {

TEST(EffectHelp, TheTableHasOneRowPerKeyAndTheMenuItsEntries) {
    const auto& rows = effectHelpRows();
    EXPECT_EQ(rows.size(), 113u);
    std::set<std::string> keys;
    for (const EffectHelpRow& r : rows) EXPECT_TRUE(keys.insert(r.key).second) << r.key;
    EXPECT_EQ(effectMenuEntries().size(), 100u);
    struct Bar {
        const char* key;
        int steps;
    } bars[] = {{"M**", 65}, {"Z**", 128}, {"@**", 256}, {"H**", 16}, {"D**", 0}};
    for (const Bar& b : bars) EXPECT_EQ(effectHelpByKey(b.key)->steps(), b.steps) << b.key;
    EXPECT_EQ(effectHelpByKey("V**")->maximum, 15);
    EXPECT_EQ(effectHelpByKey("V**")->bar, 0);
}

TEST(EffectHelp, LookupFallsBackToWildcards) {
    struct Case {
        char letter;
        int parameter;
        bool hasParameter;
        int kind;
        const char* key;  // null: no row
    } cases[] = {
        {'D', 0x00, true, 2, "D0*"}, {'D', 0x00, true, 0, "D00"}, {'D', 0x00, true, 1, "D*0"},
        {'D', 0x37, true, 0, "D**"}, {'D', 0x50, true, 0, "D*0"}, {'D', 0x3F, true, 0, "D*F"},
        {'D', 0xF3, true, 0, "DF*"}, {'D', 0xF0, true, 0, "DF0"}, {'S', 0x7B, true, 0, "S7B"},
        {'S', 0x1F, true, 0, "S**"}, {'Z', 0x85, true, 0, "Z8*"}, {'d', 0x10, true, 0, nullptr},
        {'7', 0x10, true, 0, "7**"}, {'D', 0, false, 0, "D**"},
    };
    for (const Case& c : cases) {
        const EffectHelpRow* r = effectHelp(c.letter, c.parameter, c.hasParameter, c.kind);
        SCOPED_TRACE(std::string(1, c.letter) + " " + std::to_string(c.parameter) + " kind " + std::to_string(c.kind));
        if (!c.key) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->key, c.key);
    }
    EXPECT_EQ(effectHelp('D', 0, true, 2)->title, "Volume Slide Down (D0x)");
    EXPECT_EQ(effectHelp('D', 0, true, 0)->first, "(D00 repeats last volume slide)");
}

TEST(EffectHelp, MenuCodesAndBarClicksEditTheEffect) {
    struct Case {
        const char* code;
        char letter;
        int parameter;
        char wantLetter;
        int wantParameter;
    } cases[] = {
        {"DxF", 'D', 0x37, 'D', 0x3F}, {".00", 'D', 0x37, '.', 0x00}, {"EFx", 'D', 0x37, 'E', 0xF7},
        {"S7z", 'D', 0x37, 'S', 0x70}, {"Hxy", 'D', 0x37, 'H', 0x37}, {"-", 'D', 0x37, 'D', 0x37},
    };
    for (const Case& c : cases) {
        char letter = c.letter;
        int parameter = c.parameter;
        applyEffectCode(c.code, letter, parameter);
        EXPECT_EQ(letter, c.wantLetter) << c.code;
        EXPECT_EQ(parameter, c.wantParameter) << c.code;
    }
    // DxF on D37 gives D3F; the first bar at digit 0 gives D1F (the fine range is 1-14).
    int parameter = 0x3F;
    applyBarValue(*effectHelp('D', parameter, true, 0), true, 0, parameter);
    EXPECT_EQ(parameter, 0x1F);
    // A whole-byte bar, clamped to its row's range; the second bar of an x-and-y row.
    parameter = 0;
    applyBarValue(*effectHelpByKey("E**"), true, 250, parameter);
    EXPECT_EQ(parameter, 223);
    parameter = 0x12;
    applyBarValue(*effectHelpByKey("H**"), false, 9, parameter);
    EXPECT_EQ(parameter, 0x19);
}

}  // namespace
}  // namespace TQ
