// The instrument chooser over the song's instruments and the library chained behind them.
#include "tests/ui/shell/documents/DocumentsFixture.h"

#include "engine/instruments/Instrument.h"

namespace TQ::test {
namespace {

// Fills a tree widget through the editor and compares its top-level rows, and the children under
// them, with the expected labels and order. One test leaves the song without instruments, so the
// rows come from the fixed categories and the library; the other writes instruments into the
// song's slots and fills the same tree twice. This list holds the category rows in display order,
// and its "-" is a separator row that counts as a row.
const std::vector<std::string> kFixed = {"Keyboard",         "Guitar / Bass",      "Strings",    "Woodwind",
                                         "Brass",            "Orchestral",         "Vocal",      "Electronic",
                                         "Tuned Percussion", "Drums / Percussion", "Drum Loops", "-",
                                         "Synthesiser",      "Physical Models",    "External / MIDI"};

std::vector<std::string> rowsOf(DUVorudTreeview& tree) {
    std::vector<std::string> rows;
    for (const TreeNodeT* n : tree.getRoot()->children) rows.push_back(n->label);
    return rows;
}

// The ASSERT here leaves only this helper, so a test carries on after it fails. The label is cut
// to fit its fixed array and always ends in a null.
void makeInstrument(Engine& engine, int index, const char* label, const char* name, const char* category) {
    Instrument* i = engine.module->instruments.instrumentAt(index);
    ASSERT_NE(i, nullptr);
    std::snprintf(i->label, sizeof i->label, "%s", label);
    i->name = name;
    i->category = category;
}

TEST_F(DocumentsTest, AnEmptySongShowsTheFixedCategoriesWithTheLibrarysInstruments) {
    DUVorudTreeview tree;
    editor->fillInstrumentTree(tree);
    std::vector<std::string> expected = {"00: (no instrument)", "-"};
    expected.insert(expected.end(), kFixed.begin(), kFixed.end());
    std::vector<std::string> rows = rowsOf(tree);
    // Guards the range built next: 2 leading rows plus 15 fixed ones make 17, and fewer rows would
    // put its end past the vector. Further rows may follow.
    ASSERT_GE(rows.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    // Every library instrument sits under its category's row.
    const DUVorudInstruments& bank = engine().module->instruments;
    for (int i = 99; i < 262; ++i) {
        const Instrument& instrument = bank.at(i);
        if (instrument.isDefault()) continue;
        bool found = false;
        // The name is searched for within the child's label because labels can carry a prefix, as
        // in "Ld: Lead".
        for (const TreeNodeT* row : tree.getRoot()->children)
            if (row->label == instrument.category)
                for (const TreeNodeT* child : row->children) found = found || child->label.find(instrument.name) != std::string::npos;
        EXPECT_TRUE(found) << instrument.name;
    }
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "User Samples"), 0);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Imported Instruments"), 0);
}

TEST_F(DocumentsTest, TheSongsOwnInstrumentsAddTheirGroupsAndNewCategoriesOnce) {
    makeInstrument(engine(), 0, "$a", "Voice take", "User Instruments");
    DUVorudTreeview tree;
    editor->fillInstrumentTree(tree);
    std::vector<std::string> rows = rowsOf(tree);
    auto after = std::find(rows.begin(), rows.end(), "External / MIDI");
    ASSERT_NE(after, rows.end());
    // The distance counts the "External / MIDI" row itself, so 3 is the least that makes after[1]
    // and after[2] readable.
    ASSERT_GE(rows.end() - after, 3);
    EXPECT_EQ(after[1], "-");
    EXPECT_EQ(after[2], "User Samples");

    makeInstrument(engine(), 1, "Ld", "Lead", "Odd Sounds");
    makeInstrument(engine(), 2, "Pd", "Pad", "Odd Sounds");
    makeInstrument(engine(), 3, "Em", "Empty group", "Strings");
    // The second fill must replace the first one's rows: if it appended, the first "External /
    // MIDI" would still be followed by "-" and "User Samples", and the check of after[2] would
    // fail.
    editor->fillInstrumentTree(tree);
    rows = rowsOf(tree);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Odd Sounds"), 1);
    after = std::find(rows.begin(), rows.end(), "External / MIDI");
    ASSERT_GE(rows.end() - after, 4);
    EXPECT_EQ(after[2], "Imported Instruments");
    EXPECT_EQ(after[3], "User Samples");
    // The count of 1 above ensures this loop finds the row, so the checks inside cannot be skipped
    // unnoticed. Children keep slot order.
    for (const TreeNodeT* row : tree.getRoot()->children)
        if (row->label == "Odd Sounds") {
            ASSERT_EQ(row->children.size(), 2u);
            EXPECT_EQ(row->children[0]->label, "Ld: Lead");
            EXPECT_EQ(row->children[1]->label, "Pd: Pad");
        }
}

}  // namespace
}  // namespace TQ::test
