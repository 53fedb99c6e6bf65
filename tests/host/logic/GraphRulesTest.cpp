// The graph's rules that need no JUCE: position texts and the UTF-8 check before the XML reader.
#include "host/GraphRules.h"
#include "platform/TextConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace TQ::Host {
namespace {

TEST(GraphRulesTest, PositionTextsAreShortestRoundTrips) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{double(0.1f), "0.10000000149011612"},
                 {double(0.4f), "0.4000000059604645"},
                 {0.65, "0.65"},
                 {0.0, "0"},
                 {1.0, "1"}};
    for (const auto& c : cases) {
        EXPECT_EQ(positionText(c.value), c.text);
        EXPECT_EQ(positionFromText(c.text, -1.0), c.value);
    }
    // Texts of a hand-edited or damaged file: the fallback or a place on the canvas, never beyond.
    const struct {
        const char* text;
        double value;
    } read[] = {{"", 0.0},      {"0.5x", 0.0},   {"nan", 0.0}, {"-nan", 0.0},  {"inf", 0.0},      {"-inf", 0.0},
                {"1e300", 1.0}, {"-1e300", 0.0}, {"1.5", 1.0}, {"-0.25", 0.0}, {"1e-300", 1e-300}};
    for (const auto& r : read) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(positionFromText(r.text, 0.0), r.value);
    }
}

TEST(GraphRulesTest, OnlyWellFormedUtf8ReachesTheXmlReader) {
    const struct {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"<FILTERGRAPH/>", true},    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", true},
        {"\xff\xff\xff", false},      // no lead byte at all
        {"abc\xe2\x82", false},       // cut short at the end (the overrun's case)
        {"\xc0\xaf", false},          // overlong '/'
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe2\x28\xa1", false},      // a continuation byte missing
    };
    for (const auto& c : cases) EXPECT_EQ(System::isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(GraphRulesTest, OnlyTextWithoutLaterInstructionsReachesTheXmlReader) {
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"<FILTERGRAPH/>", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES/>", true},
        {"<A>t<?x?>u</A>", false},  // the reader's endless loop
        {"<?xml version=\"1.0\"?><A><?x?></A>", false},
        {"<?xml version=\"1.0\"", false},  // a declaration never closed
        {"<A>\xff</A>", false},            // broken UTF-8
        {"<A>a ? b</A>", true},
        {"<A b=\"&lt;&#38;&#x26;&amp;\"/>", true},
        {"<A b=\"1&#x", false},          // cut inside a reference (its reader's overrun)
        {"<A>fish & chips</A>", false},  // a bare '&' is no XML
    };
    for (const auto& c : cases) EXPECT_EQ(xmlReaderCanTake(c.text), c.taken) << c.text;
}

// Its reader takes each level of elements in a call of its own: a deep text overflows the stack.
TEST(GraphRulesTest, OnlyTextNestedWithinTheLimitAndOfBoundedSizeReachesTheXmlReader) {
    const auto repeat = [](std::string_view piece, int times) {
        std::string text;
        text.reserve(piece.size() * static_cast<std::size_t>(times));
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    const auto nested = [&](int depth) { return repeat("<a>", depth) + repeat("</a>", depth); };
    const int limit = kMaxXmlNesting;
    const struct {
        const char* what;
        std::string text;
        bool taken;
    } cases[] = {
        {"nested to the limit", nested(limit), true},
        {"one deeper", nested(limit + 1), false},
        {"a million deep, never closed", repeat("<a>", 1000000), false},
        {"deep inside a declared document", "<?xml version=\"1.0\"?>\n" + nested(limit + 1), false},
        {"deep in single-quoted attributes", repeat("<a x='1'>", limit + 1), false},
        {"many empty elements side by side", "<r>" + repeat("<a x=\"1\"/>", 100000) + "</r>", true},
        {"many closed elements side by side", "<r>" + repeat("<a></a>", 100000) + "</r>", true},
        {"empty elements nested in the deepest", nested(limit - 1).insert(3 * (limit - 1), repeat("<b/>", 10)), true},
        // The reader takes "/>" in a quoted value, or in text, as no end of its element.
        {"'/>' inside values", "<r>" + repeat("<a x=\"/>\">", limit), false},
        {"'/>' in text", "<r>" + repeat("<a>/>", limit), false},
        // Where the reader gives up on a tag it reads what follows as text and elements.
        {"a quote that opens no value", "<r><a '" + repeat("<b>", limit) + "'>", false},
        {"a value without quotes", "<r><a x=y\"" + repeat("<b>", limit) + "\">", false},
        {"an attribute without '='", "<r><a x \"" + repeat("<b>", limit) + "\">", false},
        // Comments and character data hold no elements.
        {"tags inside a comment", "<r><!--" + repeat("<b>", 1000) + "--></r>", true},
        {"tags inside character data", "<r><![CDATA[" + repeat("<b>", 1000) + "]]></r>", true},
        // A document type's entities expand into text and elements that no count sees.
        {"document type", "<!DOCTYPE r [<!ENTITY e \"<a><a>\">]><r>&e;</r>", false},
        {"other '<!' markup", "<r><!ELEMENT r ANY></r>", false},
        // Its reader copies a quoted value again for each reference in it.
        {"a value of a million references", "<r x=\"" + repeat("&lt;", 1000000) + "\"/>", false},
        {"a value of a million references, single-quoted", "<r x='" + repeat("&#60;", 1000000) + "'/>", false},
        {"a value never closed", "<r><a x=\"" + repeat("&amp;", 1000000), false},
        {"short values of a few references each", "<r>" + repeat("<a x=\"&lt;b&gt;\" y='&amp;'/>", 100000) + "</r>",
         true},
        {"text at the size limit", "<r>" + std::string(kMaxXmlTextBytes - 7, 'x') + "</r>", true},
        {"one byte over it", "<r>" + std::string(kMaxXmlTextBytes - 6, 'x') + "</r>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(xmlReaderCanTake(c.text), c.taken) << c.what;
}

TEST(GraphRulesTest, OnlyStatesWhoseSizeTheirDigitsCanHoldAreDecoded) {
    const struct {
        const char* text;
        bool fits;
    } cases[] = {
        {"4.ABCDEF", true},         // 6 digits hold 4 bytes
        {"0.", true},               // an empty state
        {"9.ABCDEF", false},        // more bytes than the digits hold
        {"4294967295.AB", false},   // a count past what a size holds
        {"0<000013G.AAAA", false},  // a damaged count
        {"ABCDEF", false},          // no count at all
        {".ABCDEF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(stateTextFits(c.text), c.fits) << c.text;
}

}  // namespace
}  // namespace TQ::Host
