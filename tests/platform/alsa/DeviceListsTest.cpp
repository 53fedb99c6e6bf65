// The lists of the multi-endpoint device type, built from made-up scans.
#include "platform/alsa/DeviceLists.h"
#include "platform/alsa/FakeAudioSystem.h"

#include <gtest/gtest.h>

namespace TQ::System::Audio {
namespace {

using Names = std::vector<std::string>;

// Feeds hand-made endpoints to the list builder, the scan and the name shortener, and compares
// what comes back as plain strings. The two small builders give an endpoint the name form "pcm
// (adapter)" that the expected lists rely on. The table test carries the grouping and ordering
// rules, while the scan test reaches the same lists through a fake system and its default device.
// Name and ID lists run in parallel: an entry's index is the same in both.
EndpointInfo out(const std::string& id, const std::string& pcm, const std::string& adapter) {
    return {id, pcm + " (" + adapter + ")", adapter, Direction::playback};
}
EndpointInfo in(const std::string& id, const std::string& pcm, const std::string& adapter) {
    return {id, pcm + " (" + adapter + ")", adapter, Direction::capture};
}

// One scan with the lists it must give. Adapter entries fill the front of both output lists, so
// `adapters` also tells how many leading entries are groups: with {"Card B", "Card A"}, indices 0
// and 1 are groups and index 2 is the first single endpoint.
struct ListCase {
    const char* what;
    std::vector<EndpointInfo> endpoints;
    std::string defaultOutput;
    Names outputNames;
    Names outputIds;
    Names adapters;
    Names inputNames;
};

TEST(DeviceLists, FollowTheAdapterRules) {
    const ListCase cases[] = {
        {"an adapter with one playback endpoint gets no entry; the default comes first",
         {out("hw:A,0", "Front", "Card A"), out("hw:B,0", "Line", "Card B")},
         "hw:B,0",
         {"Line (Card B)", "Front (Card A)"},
         {"hw:B,0", "hw:A,0"},
         {},
         {}},
        {"two adapters with two endpoints each: entries 0 and 1 in scan order, ID = adapter name",
         {out("hw:B,0", "Out 1", "Card B"), out("hw:A,0", "Out 1", "Card A"), out("hw:B,1", "Out 2", "Card B"),
          out("hw:A,1", "Out 2", "Card A")},
         "hw:B,0",
         {"All outputs (Card B)", "All outputs (Card A)", "Out 1 (Card B)", "Out 1 (Card A)", "Out 2 (Card B)",
          "Out 2 (Card A)"},
         {"Card B", "Card A", "hw:B,0", "hw:A,0", "hw:B,1", "hw:A,1"},
         {"Card B", "Card A"},
         {}},
        {"equal names: the first keeps its name, later ones get (2), (3)",
         {out("x1", "Out", "C"), out("x2", "Out", "D"), out("x3", "Out", "E"), out("x4", "Out", "F")},
         "x1",
         {"Out (C)", "Out (D)", "Out (E)", "Out (F)"},
         {"x1", "x2", "x3", "x4"},
         {},
         {}},
        {"endpoints without an adapter name share the empty adapter",
         {{"p1", "One", "", Direction::playback}, {"p2", "One", "", Direction::playback}},
         "p1",
         {"All outputs ()", "One", "One (2)"},
         {"", "p1", "p2"},
         {""},
         {}},
        {"capture endpoints never count for an adapter",
         {out("hw:A,0", "Out", "Card A"), in("hw:A,0c", "Mic", "Card A"), in("hw:A,1c", "Mic", "Card A")},
         "hw:A,0",
         {"Out (Card A)"},
         {"hw:A,0"},
         {},
         {"Mic (Card A)", "Mic (Card A) (2)"}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The default output moves to the front of the single endpoints and the rest keep scan
        // order: with A then B scanned and B the default, the IDs come out as B, A.
        const DeviceLists lists = buildDeviceLists(c.endpoints, c.defaultOutput, "");
        EXPECT_EQ(lists.outputNames, c.outputNames);
        EXPECT_EQ(lists.outputIds, c.outputIds);
        EXPECT_EQ(lists.adapterNames, c.adapters);
        EXPECT_EQ(lists.inputNames, c.inputNames);
        // Input IDs are compared by number only, which still catches a name without its ID; their
        // order is checked in the next test.
        EXPECT_EQ(lists.inputIds.size(), c.inputNames.size());
    }
}

TEST(DeviceLists, ScanOfFakeCardsPutsTheDefaultCaptureFirst) {
    FakeAudioSystem system;
    // Empty properties are enough here, since the lists are checked for IDs and order, not for
    // rates or channels.
    system.add(in("c1", "Mic", "A"), {});
    system.add(in("c2", "Line", "A"), {});
    // The default is the second endpoint added, so the expected order c2, c1 can't come from scan
    // order alone.
    system.setDefault(Direction::capture, "c2");
    const DeviceLists lists = scanDeviceLists(system);
    EXPECT_EQ(lists.inputIds, (Names{"c2", "c1"}));
    EXPECT_TRUE(lists.outputNames.empty());
    EXPECT_EQ(scanDeviceLists(system), lists);  // an unchanged rescan compares equal
}

TEST(DeviceLists, ShortNamesDropEveryAdapterTagAndNothingElse) {
    const struct {
        EndpointInfo info;
        std::string expected;
    } cases[] = {
        {{"i", "Line 1 (Studio Card)", "Studio Card", Direction::playback}, "Line 1 "},
        {{"i", "(X) Out (X)", "X", Direction::playback}, " Out "},
        {{"i", "Speakers", "Card", Direction::playback}, "Speakers"},
        {{"i", "Front ()", "", Direction::playback}, "Front "},
    };
    // The tag is the adapter name in brackets, cut out wherever it stands, and the blanks around
    // it stay: "(X) Out (X)" becomes " Out " with both spaces. An empty adapter name makes the tag
    // "()".
    for (const auto& c : cases) EXPECT_EQ(shortEndpointName(c.info), c.expected) << c.info.name;
}

}  // namespace
}  // namespace TQ::System::Audio
