// Playlist entries: value copies and ownership.
#include "engine/model/PlaylistDocument.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TQ {
namespace {

// Gives the fields values that stand out: a negative colour, non-zero flags, one action with text
// but no position and one with a position but no text. A copy that loses or mixes up a field then
// fails a check.
PlaylistDocument::Entry entry(const std::string& file) {
    PlaylistDocument::Entry e;
    e.file = file;
    e.caption = "Caption " + file;
    e.tagline = "Tag";
    e.colour = -5;
    e.flags = 3;
    e.actions.push_back({1.5, 1, "PatternEditor.Pattern.CursorUp", 0, 0});
    e.actions.push_back({2.0, 3, "", 10, -20});
    return e;
}

// The index counts only when it is at least 0 and below the number of entries. With three entries,
// 2 gives the last file while 3 and -7 give null.
TEST(Playlist, CurrentFileOnlyForACurrentEntry) {
    struct Case {
        int entries;
        int current;
        const char* expected;  // null for none
    } cases[] = {
        {0, -1, nullptr}, {0, 0, nullptr}, {1, -1, nullptr}, {1, 1, nullptr},
        {3, 3, nullptr},  {3, -7, nullptr}, {1, 0, "song0.zq"}, {3, 2, "song2.zq"},
    };
    for (const Case& c : cases) {
        PlaylistDocument d;
        for (int i = 0; i < c.entries; ++i) d.entries.push_back(entry("song" + std::to_string(i) + ".zq"));
        d.current = c.current;
        const char* file = d.currentFile();
        if (!c.expected) {
            EXPECT_EQ(file, nullptr) << c.entries << " " << c.current;
        } else {
            ASSERT_NE(file, nullptr);
            EXPECT_STREQ(file, c.expected);
        }
    }
    // Null is kept for "no current entry", so callers can tell it from an entry that is there but
    // has no path.
    PlaylistDocument d;
    d.entries.push_back(entry(""));
    d.current = 0;
    ASSERT_NE(d.currentFile(), nullptr) << "an entry without a path gives an empty text";
    EXPECT_STREQ(d.currentFile(), "");
}

TEST(Playlist, ACopiedEntryOwnsEverything) {
    auto source = std::make_unique<PlaylistDocument::Entry>(entry("a.zq"));
    PlaylistDocument d;
    // The source is changed, emptied and then destroyed before the copy is read, so strings or an
    // action list shared between the two would show up below.
    d.entries.push_back(*source);
    source->file = "changed";
    source->actions[0].text = "changed";
    source->actions.clear();
    source.reset();

    const PlaylistDocument::Entry& copy = d.entries[0];
    EXPECT_EQ(copy.file, "a.zq");
    EXPECT_EQ(copy.caption, "Caption a.zq");
    EXPECT_EQ(copy.tagline, "Tag");
    EXPECT_EQ(copy.colour, -5);
    EXPECT_EQ(copy.flags, 3);
    ASSERT_EQ(copy.actions.size(), 2u);
    EXPECT_EQ(copy.actions[0].time, 1.5);
    EXPECT_EQ(copy.actions[0].kind, 1);
    EXPECT_EQ(copy.actions[0].text, "PatternEditor.Pattern.CursorUp");
    EXPECT_EQ(copy.actions[1].x, 10);
    EXPECT_EQ(copy.actions[1].y, -20);
}

}  // namespace
}  // namespace TQ
