/*
 * Tests reading, writing and escaping of markup, and loading and saving of the buffer it is parsed
 * from. Text goes in through bufferOf, nextElement then refills a single XmlElement tag by tag
 * while moving the buffer's cursor, and output is caught from a FILE as a string. Expectations are
 * exact strings, so they fix the accepted syntax, the length limits and what is dropped when a
 * limit is passed. The round-trip tests join both directions: what the writer cuts or escapes must
 * come back as the same characters.
 */
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"
#include "engine/io/XmlEscape.h"
#include "tests/engine/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace TQ {
namespace {

using test::bufferOf;
using test::captureOutput;

// Every tag of a document, in order, until the reader gives none.
struct Tag {
    // Owned copies, because readAll reuses one XmlElement and the next nextElement call overwrites
    // its contents.
    std::string name;
    XmlKind kind;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Collects tags until nextElement returns null. Open and Close tags are listed as they come, with
// no check that they match. The optional flag reports whether the cursor stopped exactly at the
// end of the data.
std::vector<Tag> readAll(std::string_view text, bool* endedCleanly = nullptr) {
    FileBuffer b = bufferOf(text);
    XmlElement e;
    std::vector<Tag> tags;
    while (b.nextElement(e)) {
        Tag t{e.tag, e.kind, {}};
        // Only the first count entries belong to the current tag.
        for (int i = 0; i < e.count; ++i) t.attributes.emplace_back(e.attributes[i].name, e.attributes[i].value);
        tags.push_back(t);
    }
    if (endedCleanly) *endedCleanly = (b.cursor == b.end);
    EXPECT_LE(b.cursor, b.end);
    return tags;
}

// Writes one element with the given name/value pairs (all present) and returns the text.
std::string writeElement(const char* tag, XmlKind kind, const std::vector<std::pair<std::string, std::string>>& attrs) {
    // Sized before it is filled, because the element is given a bare pointer and a count and the
    // storage must not move until the write is done.
    std::vector<XmlAttribute> records(attrs.size());
    for (std::size_t i = 0; i < attrs.size(); ++i)
        makeTextAttribute(records[i], attrs[i].first.c_str(), attrs[i].second.c_str(), true);
    XmlElement e(tag, kind, records.data(), static_cast<int>(records.size()));
    return captureOutput([&](std::FILE* f) {
        e.write(f, true, true);
        // An Open tag gets its Close at once, so the nesting depth used for indentation returns to
        // where it was.
        if (kind == XmlKind::Open) XmlElement(tag, XmlKind::Close).write(f, false, false);
    });
}

TEST(XmlReader, ReadsTheThreeKindsOfTag) {
    // Module is never closed here, and that is no error at this level: the reader reports single
    // tags and leaves nesting to its caller. The line feeds and spaces between tags produce
    // nothing, which leaves four tags.
    auto tags = readAll("<module version=\"1.930000\">\n <order>\n  <entry index=\"3\" pattern=\"7\"/>\n </order>\n");
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[0].name, "module");
    EXPECT_EQ(tags[0].kind, XmlKind::Open);
    ASSERT_EQ(tags[0].attributes.size(), 1u);
    EXPECT_EQ(tags[0].attributes[0].second, "1.930000");
    EXPECT_EQ(tags[1].name, "order");
    EXPECT_EQ(tags[2].name, "entry");
    EXPECT_EQ(tags[2].kind, XmlKind::Empty);
    ASSERT_EQ(tags[2].attributes.size(), 2u);
    EXPECT_EQ(tags[2].attributes[1], (std::pair<std::string, std::string>{"pattern", "7"}));
    EXPECT_EQ(tags[3].kind, XmlKind::Close);

    auto closing = readAll("</order>");
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0].kind, XmlKind::Close);
    EXPECT_TRUE(closing[0].attributes.empty());
}

TEST(XmlReader, LooksUpNamesWithoutRegardToCaseAndTakesTheFirst) {
    // Index and index are the same name to the lookup, so the first one, 5, hides the 6.
    FileBuffer b = bufferOf("<row Index=\"5\" index=\"6\" PITCH=\"60\"/>");
    XmlElement e;
    ASSERT_NE(b.nextElement(e), nullptr);
    // Starting values that the element does not contain, so a lookup that wrote nothing, or wrote
    // when it should not, shows up.
    std::int32_t index = -1, pitch = -1, missing = 42;
    EXPECT_TRUE(e.readInt("index", index));
    EXPECT_EQ(index, 5);
    EXPECT_TRUE(e.readInt("Pitch", pitch));
    EXPECT_EQ(pitch, 60);
    EXPECT_FALSE(e.readInt("volume", missing));
    EXPECT_EQ(missing, 42) << "a missing attribute leaves the output alone";
}

TEST(XmlReader, ConvertsValuesAsTheCRuntimeDoes) {
    FileBuffer b = bufferOf(
        "<x s=\"70000\" n=\"-12abc\" big=\"99999999999\" t=\"2\" f=\"0.1\" d=\"2.5e3\" word=\"abc\" "
        "i1=\"12\" i2=\"DR\" i3=\"1A\" i4=\"12345\" i5=\"7\" i6=\"\"/>");
    XmlElement e;
    ASSERT_NE(b.nextElement(e), nullptr);
    std::int16_t s = 0;
    EXPECT_TRUE(e.readShort("s", s));
    // 70000 does not fit 16 bits and wraps rather than saturating: 70000 - 65536 = 4464.
    EXPECT_EQ(s, static_cast<std::int16_t>(70000 & 0xFFFF));
    std::int32_t n = 0;
    e.readInt("n", n);
    EXPECT_EQ(n, -12);
    e.readInt("big", n);
    EXPECT_EQ(n, INT32_MAX) << "a 32-bit atol saturates";
    // n still holds INT32_MAX from the line before, so the 0 proves that a value without digits is
    // stored as zero and not skipped.
    e.readInt("word", n);
    EXPECT_EQ(n, 0);
    std::uint8_t flag = 0;
    e.getBool("t", flag);
    // A flag is normalised: the 2 in the text is stored as 1.
    EXPECT_EQ(flag, 1);
    float f = 0;
    e.readFloat("f", f);
    EXPECT_EQ(f, 0.1f);
    double d = 0;
    e.getDouble("d", d);
    EXPECT_EQ(d, 2500.0);
    // No size is passed to getString, so the limit comes from the array itself: two characters and
    // the terminator, which cuts abc to ab.
    char small[3];
    e.getString("word", small);
    EXPECT_STREQ(small, "ab");

    struct Case {
        // An instrument value is either a number or a two-character code, and the output that does
        // not apply is zeroed. 1A counts as a code because its second character is no digit, the
        // single 7 is a number, and 12345 gives 1234 because a fifth digit is not read.
        const char* name;
        int number;
        char code0, code1;
    } cases[] = {{"i1", 12, 0, 0}, {"i2", 0, 'D', 'R'}, {"i3", 0, '1', 'A'},
                 {"i4", 1234, 0, 0}, {"i5", 7, 0, 0},  {"i6", 0, 0, 0}};
    for (const Case& c : cases) {
        // Neither -1 nor x is an expected result, so an output left unwritten fails the case.
        std::int16_t number = -1;
        char code[2] = {'x', 'x'};
        EXPECT_TRUE(e.getInstrument(c.name, number, code)) << c.name;
        EXPECT_EQ(number, c.number) << c.name;
        EXPECT_EQ(code[0], c.code0) << c.name;
        EXPECT_EQ(code[1], c.code1) << c.name;
    }
}

TEST(XmlReader, AttributesAreSeparatedBySpacesOnly) {
    struct Case {
        const char* text;
        // The attributes that survive. In the third row the skip runs to the next space, over the
        // tab and index, and so picks pitch up again.
        std::vector<std::pair<std::string, std::string>> attributes;
    } cases[] = {
        // A line feed or tab before an attribute hides it.
        {"<row index=\"1\"\npitch=\"60\"/>", {{"index", "1"}}},
        {"<row index=\"1\"\tpitch=\"60\"/>", {{"index", "1"}}},
        {"<row\tindex=\"1\" pitch=\"60\"/>", {{"pitch", "60"}}},
        {"<row\tindex=\"1\"/>", {}},
        // An unquoted value runs to the next double quote, swallowing the next name.
        {"<x b=5 c=\"6\"/>", {{"b", "5 c="}}},
        // Spaces around '=' are allowed; a name without '=' has an empty value.
        // b is then skipped with the rest up to the next space, '/' or '>'.
        {"<x a = \"1\" flag b=\"2\"/>", {{"a", "1"}, {"flag", ""}}},
        // A colon ends the attribute; the rest up to the next space is ignored.
        {"<x ns:a=\"1\" b=\"2\"/>", {{"ns", ""}, {"b", "2"}}},
        // A declaration reads as a tag without a name.
        {"<?xml version=\"1.0\"?>", {{"version", "1.0"}}},
    };
    for (const Case& c : cases) {
        auto tags = readAll(c.text);
        // Losing an attribute must not lose the tag: each text still gives exactly one.
        ASSERT_EQ(tags.size(), 1u) << c.text;
        EXPECT_EQ(tags[0].attributes, c.attributes) << c.text;
    }
}

TEST(XmlReader, TagsCutShortReadAsNone) {
    // Some of these do end in '>' and still give no tag. A bare attribute name needs a space after
    // it, so the b in <a b> takes the end of the tag with it, and a slash must be followed
    // directly by '>', which <a/ > breaks.
    const char* cases[] = {
        "<a b/>", "<a b>", "<a b\"c\">", "<a/ >", "<a x=\"1\" /", "<a", "<a x", "<a x=\"1", "<a x=\"1\"", "</a",
        "   no tag at all",
    };
    for (const char* text : cases) {
        bool clean = false;
        EXPECT_TRUE(readAll(text, &clean).empty()) << text;
    }
}

TEST(XmlReader, NeverReadsPastTheEndOfATruncatedDocument) {
    // Every prefix of a document: the reader stops at the end of the data, and the last tag
    // that was cut reads as none. The sanitizer build checks the bounds.
    const std::string doc =
        "<module version=\"1.5\">\n <pattern index=\"0\" label=\"a&amp;b\">\n  <track index=\"2\">\n"
        "   <row index=\"0\" pitch=\"60\">\n<formula expression=\"1\">x \\\"y\\\"</formula>\n"
        "   </row>\n  </track>\n </pattern>\n</module>\n";
    const std::size_t fullCount = readAll(doc).size();
    // Five elements, each with an opening and a closing tag: module, pattern, track, row and
    // formula.
    ASSERT_EQ(fullCount, 10u);
    // Runs from the empty prefix up to and including the whole document.
    for (std::size_t n = 0; n <= doc.size(); ++n) {
        FileBuffer b = bufferOf(std::string_view(doc).substr(0, n));
        XmlElement e;
        std::string text;
        std::size_t count = 0;
        while (b.nextElement(e)) {
            ++count;
            // Called after every tag, not just formula, so that cuts inside text are covered too,
            // for example between a backslash and the quote it escapes.
            b.readText(text);
            ASSERT_LE(b.cursor, b.end);
        }
        EXPECT_LE(count, fullCount);
        // Even when the last tag is cut, the cursor ends at the end of the data, so a caller that
        // loops on nextElement stops there.
        EXPECT_EQ(b.cursor, b.end);
    }
}

TEST(XmlReader, ValuesLongerThan255CharactersAreCut) {
    std::string letters(300, 'q');
    auto tags = readAll("<x a=\"" + letters + "\" b=\"2\"/>");
    ASSERT_EQ(tags.size(), 1u);
    ASSERT_EQ(tags[0].attributes.size(), 2u);
    // The remaining 45 letters and the closing quote are passed over, and reading resumes at the
    // space before b.
    EXPECT_EQ(tags[0].attributes[0].second, std::string(255, 'q'));
    EXPECT_EQ(tags[0].attributes[1].second, "2") << "the rest is skipped up to the next space";

    // A '>' in the skipped rest ends the tag there.
    tags = readAll("<x a=\"" + std::string(260, 'q') + ">rest\" b=\"2\"/>");
    ASSERT_GE(tags.size(), 1u);
    // After 255 letters the last five are skipped up to the '>'. That closes the tag as Open, and
    // b is left outside it as plain text.
    EXPECT_EQ(tags[0].kind, XmlKind::Open);
    EXPECT_EQ(tags[0].attributes.size(), 1u);

    // Exactly 255 and 256 characters.
    tags = readAll("<x a=\"" + std::string(255, 'w') + "\"/><y a=\"" + std::string(256, 'w') + "\"/>");
    ASSERT_EQ(tags.size(), 2u);
    // 255 is the longest value kept whole. With 256 the last letter and the quote are skipped up
    // to the '/', so y still closes as Empty.
    EXPECT_EQ(tags[0].attributes[0].second.size(), 255u);
    EXPECT_EQ(tags[1].attributes[0].second.size(), 255u);
    EXPECT_EQ(tags[1].kind, XmlKind::Empty);
}

TEST(XmlReader, NamesLongerThan31CharactersAreCut) {
    std::string longTag(40, 't'), longName(50, 'n');
    auto tags = readAll("<" + longTag + " " + longName + "=\"v\" b=\"2\"/>");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].name, std::string(31, 't'));
    ASSERT_EQ(tags[0].attributes.size(), 2u);
    // Only the stored name is shortened. The skip stops at the '=', so the value v stays with its
    // attribute.
    EXPECT_EQ(tags[0].attributes[0].first, std::string(31, 'n'));
    EXPECT_EQ(tags[0].attributes[0].second, "v");
    EXPECT_EQ(tags[0].attributes[1].second, "2");
}

TEST(XmlReader, AnElementWith47AttributesReadsBackButNotOneWith48) {
    // The reader gives up the whole element at 48 attributes instead of dropping the extra one, so
    // an element meant to be read back must have at most 47.
    for (int n : {47, 48}) {
        std::vector<std::pair<std::string, std::string>> attrs;
        // The values step by three, so a1 holds 3 and a47 holds 141, and a value attached to the
        // wrong name is noticed.
        for (int i = 0; i < n; ++i) attrs.emplace_back("a" + std::to_string(i), std::to_string(i * 3));
        std::string text = writeElement("many", XmlKind::Empty, attrs);
        auto tags = readAll(text);
        if (n == 47) {
            ASSERT_EQ(tags.size(), 1u);
            EXPECT_EQ(tags[0].attributes, attrs);
        } else {
            EXPECT_TRUE(tags.empty());
        }
    }
    // Records past 48 are dropped when an element is built.
    std::vector<XmlAttribute> records(50);
    for (auto& r : records) makeIntAttribute(r, "v", 1, true);
    EXPECT_EQ(XmlElement("x", XmlKind::Empty, records.data(), 50).count, 48);
}

TEST(XmlWriter, WritesOnlyPresentAttributesWithEntities) {
    // The second record is marked as not present and leaves no trace, not even an extra space. The
    // backslash in the text passes unchanged because attribute values use entities only.
    XmlAttribute records[4];
    makeIntAttribute(records[0], "index", -3, true);
    makeIntAttribute(records[1], "pitch", 60, false);
    makeFloatAttribute(records[2], "gain", 0.5f, true);
    makeTextAttribute(records[3], "text", "a&b<c>'d\"e\\f", true);
    XmlElement e("row", XmlKind::Empty, records, 4);
    EXPECT_EQ(captureOutput([&](std::FILE* f) { e.write(f, true, true); }),
              "<row index=\"-3\" gain=\"0.500000\" text=\"a&amp;b&lt;c&gt;&apos;d&quot;e\\f\"/>\n");
}

TEST(XmlWriter, IndentsNestedElementsByOneSpacePerLevel) {
    // Each element is a temporary, so the depth is kept outside them: Open raises it for what
    // follows and Close lowers it before its own indent is written. Track sits at depth two, and
    // the closing pattern is back at depth one.
    std::string text = captureOutput([](std::FILE* f) {
        XmlElement("order", XmlKind::Open).write(f, true, true);
        XmlElement("entry", XmlKind::Empty).write(f, true, true);
        XmlElement("pattern", XmlKind::Open).write(f, true, true);
        XmlElement("track", XmlKind::Empty).write(f, true, true);
        XmlElement("pattern", XmlKind::Close).write(f, true, true);
        // The last argument leaves out the line feed, so the closing order tag follows on the same
        // line.
        XmlElement("entry", XmlKind::Empty).write(f, true, false);
        XmlElement("order", XmlKind::Close).write(f, true, true);
    });
    EXPECT_EQ(text, "<order>\n <entry/>\n <pattern>\n  <track/>\n </pattern>\n <entry/></order>\n");
}

TEST(XmlEscape, EncodesAndDecodesByMode) {
    // By the rows, 0x28 writes entities and 0x48 reads them, while 0x30 and 0x50 do the same with
    // backslash escapes and leave entities alone. 0x06 removes spaces and line feeds. The result
    // is false when no text is left, as with an empty source. An unfinished entity such as &am is
    // copied as it stands.
    struct Case {
        const char* source;
        int mode;
        const char* result;
        bool returns;
    } cases[] = {
        {"a\"b\\c", 0x28, "a&quot;b\\c", true},
        {"a\"b\\c", 0x30, "a\\\"b\\\\c", true},
        {"<&'>", 0x28, "&lt;&amp;&apos;&gt;", true},
        {"<b>", 0xA0, "<i >b</i>", true},
        {"a&quot;b\\c", 0x48, "a\"b\\c", true},
        {"a\\\"b\\\\c&quot;", 0x50, "a\"b\\c&quot;", true},
        {"&lt;&amp;&apos;&gt;", 0x48, "<&'>", true},
        {"<i >b</i>", 0x40, "<i >b</i>", true},
        {"a b\nc", 0x06, "abc", true},
        {"  \n", 0x06, "", false},
        {"", 0x28, "", false},
        // Each escape is decoded once, left to right.
        {"&amp;amp;", 0x48, "&amp;", true},
        {"&amp;lt;", 0x48, "&lt;", true},
        {"\\\\\\\\", 0x50, "\\\\", true},
        {"\\\\\"", 0x50, "\\\"", true},
        {"&am", 0x48, "&am", true},
    };
    for (const Case& c : cases) {
        char buffer[1024];
        EXPECT_EQ(escapeText(c.source, buffer, c.mode), c.returns) << c.source << " mode " << c.mode;
        EXPECT_STREQ(buffer, c.result) << c.source << " mode " << c.mode;
        // The string form must agree with the array form in both text and return value.
        std::string s;
        EXPECT_EQ(escapeText(std::string(c.source), s, c.mode), c.returns) << c.source;
        EXPECT_EQ(s, c.result) << c.source << " mode " << c.mode;
    }
    char out[8];
    EXPECT_FALSE(escapeText(nullptr, out, 0x28));
}

TEST(XmlEscape, EveryTextSurvivesEncodingAndDecoding) {
    // Mostly texts that already look escaped, since those break a codec that skips or repeats a
    // step. With 0x28, &amp; becomes &amp;amp; and one decoding pass takes it back to &amp;.
    const char* texts[] = {"&amp;",      "&amp;amp;", "\\",       "\\\\",          "\\\"",     "\"\\",
                           "a\\\\\"b",   "&quot;",    "<i >",     "x &lt; y & z", "'''\"\"\"", "&&&;;;",
                           "plain text", "\\&amp;\\", "&apos;\\'"};
    for (const char* text : texts) {
        // Each encoding is undone only by its own partner. With 0x30 a backslash and a quote
        // become four characters, which are decoded in pairs from the left.
        for (auto [encode, decode] : {std::pair{0x28, 0x48}, std::pair{0x30, 0x50}}) {
            char encoded[1024], decoded[1024];
            escapeText(text, encoded, encode);
            escapeText(encoded, decoded, decode);
            EXPECT_STREQ(decoded, text) << "modes " << encode << "/" << decode;
            std::string e, d;
            escapeText(std::string(text), e, encode);
            escapeText(e, d, decode);
            EXPECT_EQ(d, text);
        }
    }
}

TEST(XmlEscape, EncodingFailsPastTheBufferLimitAndWorksInPlace) {
    std::string dense(300, '"');  // 300 * 6 = 1800 encoded characters
    char buffer[1024];
    // On failure the buffer holds the plain source, quotes included, so a caller must look at the
    // result before using the text as escaped.
    EXPECT_FALSE(escapeText(dense.c_str(), buffer, 0x28));
    EXPECT_EQ(std::string(buffer), dense) << "the copied text stays unconverted";

    std::string big(2000, '&');
    std::string out;
    EXPECT_TRUE(escapeText(big, out, 0x28)) << "the string form has no limit";
    // Each '&' grows to the five characters of its entity: 2000 * 5 = 10000.
    EXPECT_EQ(out.size(), 10000u);

    // Source and destination may be the same array as long as it has room for the longer form,
    // here seven bytes with the terminator.
    char same[64] = "a<b";
    EXPECT_TRUE(escapeText(same, same, 0x28));
    EXPECT_STREQ(same, "a&lt;b");
    EXPECT_TRUE(escapeText(same, same, 0x48));
    EXPECT_STREQ(same, "a<b");

    // The source itself needs only four bytes, so it is the growth to six characters and a
    // terminator that does not fit.
    char tiny[6];
    EXPECT_FALSE(escapeText("a<b", tiny, 0x28)) << "5 bytes of room cannot hold a&lt;b";
}

TEST(XmlRoundTrip, AttributeValuesReadBackAsWritten) {
    std::vector<std::string> values = {
        "",
        "plain",
        "&amp;amp;",
        "a&b<c>'d\"e",
        "back\\slash\\\\es",
        std::string(255, 'z'),
        std::string(51, '&'),  // exactly 255 encoded characters
        "line\nfeed and  spaces",
    };
    for (const std::string& v : values) {
        std::string text = writeElement("x", XmlKind::Empty, {{"v", v}});
        auto tags = readAll(text);
        // A quote or angle bracket written without its escape would end the value or the tag early
        // and change these counts.
        ASSERT_EQ(tags.size(), 1u) << text;
        ASSERT_EQ(tags[0].attributes.size(), 1u);
        EXPECT_EQ(tags[0].attributes[0].second, v);
    }
}

TEST(XmlRoundTrip, OverLongValuesAreCutBetweenCharactersAndReadBackAsWritten) {
    // Values dense with characters that need escapes: the writer keeps the longest start whose
    // encoded form fits 255 characters, and that start reads back unchanged.
    std::vector<std::string> values = {
        std::string(255, '"'),
        std::string(52, '&'),
        std::string(200, 'a') + std::string(55, '<'),
        std::string(250, 'b') + "&'\"",
        std::string(253, 'c') + "&",
    };
    // The limit counts encoded characters. 255 quotes at six each leave 42, which is 252
    // characters; 250 letters and '&' make exactly 255, so only the last two characters go; 253
    // letters and '&' would make 258, so the '&' is dropped whole.
    for (const std::string& v : values) {
        std::string text = writeElement("x", XmlKind::Empty, {{"v", v}});
        auto tags = readAll(text);
        ASSERT_EQ(tags.size(), 1u) << text;
        ASSERT_EQ(tags[0].attributes.size(), 1u);
        const std::string& back = tags[0].attributes[0].second;
        EXPECT_EQ(v.compare(0, back.size(), back), 0) << "reads back as a start of the value";
        std::string encoded;
        escapeText(back, encoded, 0x28);
        EXPECT_LE(encoded.size(), 255u);
        if (back.size() < v.size()) {
            std::string one;
            // The first character that was dropped. For the quotes, 252 + 6 = 258 shows that one
            // more would not have fitted.
            escapeText(std::string(1, v[back.size()]), one, 0x28);
            EXPECT_GT(encoded.size() + one.size(), 255u) << "the longest start that fits is kept";
        }
    }
}

TEST(FileBuffer, LoadsSavesAndReleases) {
    std::string path = std::string(QV_TEST_BUILD_DIR) + "/tests/model-filebuffer.bin";
    using namespace std::string_literals;
    // The s suffix keeps the zero byte and what follows it; a plain literal would end there.
    // Saving and loading must therefore go by size and not by terminator.
    std::string content = "<a x=\"1\"/>\0binary\xff"s + std::string(5000, 'k');
    FileBuffer out = test::bufferOf(content);
    ASSERT_TRUE(out.save(path.c_str()));

    FileBuffer in;
    ASSERT_TRUE(in.load(path.c_str()));
    EXPECT_EQ(std::string(in.data, in.size), content);
    EXPECT_EQ(in.cursor, in.data);
    EXPECT_EQ(in.end, in.data + in.size);

    // Loading into a buffer that already holds data replaces it. The count limits how many bytes
    // are read.
    ASSERT_TRUE(in.load(path.c_str(), 4));
    EXPECT_EQ(std::string(in.data, in.size), "<a x");
    ASSERT_TRUE(in.load(path.c_str(), 1 << 20)) << "a count past the file's length reads the whole file";
    EXPECT_EQ(in.size, content.size());

    // Release clears the pointers as well as the size, and the buffer can still be asked for a tag
    // afterwards.
    in.release();
    EXPECT_EQ(in.data, nullptr);
    EXPECT_EQ(in.size, 0u);
    EXPECT_EQ(in.cursor, nullptr);
    XmlElement e;
    EXPECT_EQ(in.nextElement(e), nullptr) << "an empty buffer has no tags";

    EXPECT_FALSE(in.load((path + ".missing").c_str()));
    // Save does not create missing folders; it reports failure.
    EXPECT_FALSE(out.save((std::string(QV_TEST_BUILD_DIR) + "/no/such/folder/file").c_str()));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace TQ
