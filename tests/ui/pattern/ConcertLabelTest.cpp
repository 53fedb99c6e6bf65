// Concert-mode cell labels: the characters of the cell's code kinds in any order, and a life of
// 32 frames without a rebuild.
#include "ui/pattern/ConcertLabel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace TQ::test {
namespace {

using Label = DUVorudPatternUI::CellLabel;

TEST(ConcertLabelTest, ARebuildWritesTheKindsCharactersInSomeOrder) {
    struct Case {
        int kinds;
        std::string sorted;
    };
    for (const Case& c : {Case{0, ""}, Case{0x2 | 0x10, "%="}, Case{0x1FF, "#%=>?@f{~"}, Case{0x600, ""}}) {
        Label label{c.kinds, "old", 7};
        ConcertLabel::update(label, true);
        std::string sorted = label.text;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, c.sorted) << c.kinds;
        EXPECT_EQ(label.age, 0);
    }
    // Both orders of two characters turn up.
    std::set<std::string> orders;
    for (int i = 0; i < 64 && orders.size() < 2; ++i) {
        Label label{0x2 | 0x10, "", 0};
        ConcertLabel::update(label, true);
        orders.insert(label.text);
    }
    EXPECT_EQ(orders, (std::set<std::string>{"=%", "%="}));
}

TEST(ConcertLabelTest, TheThirtyThirdUpdateWithoutARebuildEmptiesTheLabel) {
    Label label{0x2 | 0x10, "", 0};
    ConcertLabel::update(label, true);
    for (int frame = 1; frame <= 32; ++frame) {
        ConcertLabel::update(label, false);
        ASSERT_EQ(label.age, frame);
        ASSERT_EQ(label.text.size(), 2u);
    }
    ConcertLabel::update(label, false);
    EXPECT_EQ(label.kinds, 0);
    EXPECT_TRUE(label.text.empty());
    EXPECT_EQ(label.age, 0);
    // A cleared label stays as it is.
    ConcertLabel::update(label, false);
    EXPECT_EQ(label.age, 0);
}

}  // namespace
}  // namespace TQ::test
