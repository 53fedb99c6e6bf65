// The code reference page's tree and entries from small tables of rows: where headings and dotted
// families hang, which entries get a caret, how the texts are escaped and when they are not.
#include "ui/visuals/help/CodeReference.h"
#include "ui/visuals/help/HTMLTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ::test {
namespace codereference {

// The list part of a page: between the list's opening and the script.
std::string listOf(const std::string& page) {
    // Has to match the page's markup letter for letter, because the slice begins right after it.
    const std::string open = "<ul id='myUL' style='margin-left:-10px;'>";
    const std::size_t from = page.find(open) + open.size();
    return page.substr(from, page.find("</ul><script>") - from);
}

// Builds the markup expected for one keyword. The result is compared verbatim, so the cell and row
// left open before the closing table tag belong to it. The defaults s, u and d are the texts that
// row() fills in, though row() lists them in the order usage, text, short text.
std::string entry(const char* name, const char* shortText = "s", const char* usage = "u", const char* text = "d") {
    return std::string("<b>") + name + "</b> - " + shortText +
           "<table class='detail'><tr><td class='usage'><b><font color=#333333>usage:&nbsp;</font></b>" + usage +
           "</td></tr><tr><td style='padding:5px;'>" + text + "</table>";
}

std::string leaf(const std::string& text) { return "<li class='keyword'>" + text + "</li>"; }
// The counterpart of leaf() for an entry with children: the caret's span holds the entry, and the
// nested list holds the children's finished markup.
std::string caret(const std::string& text, const std::string& inner) {
    return "<li><span class='caret'>" + text + "</span><ul class='nested'>" + inner + "</ul></li>";
}

CodeKeyword row(const char* keyword) { return {keyword, keyword, "u", "d", "s", -1}; }
// The null keyword is what makes a row a heading. Its title is then the only text shown.
CodeKeyword heading(const char* title) { return {nullptr, title, "", "", "", -1}; }

// Each case compares the whole list, so order, depth and the choice between leaf and caret are
// checked together. Nesting goes by complete dotted parts: synth.filter is no parent or child of
// synth.filter2, although the letters match, and so returns to synth.
TEST(CodeReferenceTest, HeadingsStayAtTheRootAndDottedFamiliesNest) {
    // Left open on purpose of the comparison: each case adds the heading's text and the closing
    // bold tag.
    const std::string head = "<b style='color:rgb(104, 133, 152);'><br/>";
    const struct {
        const char* what;
        std::vector<CodeKeyword> rows;
        std::string list;
    } cases[] = {
        {"keywords after a heading hang beside it",
         {heading("Basics"), row("?"), row("=")},
         leaf(head + "Basics</b>") + leaf(entry("?")) + leaf(entry("="))},
        {"a family nests under the keyword it extends, deeper parts deeper",
         {row("guitar"), row("guitar.string"), row("guitar.string.filter"), row("guitar.pluck")},
         caret(entry("guitar"),
               caret(entry("guitar.string"), leaf(entry("guitar.string.filter"))) + leaf(entry("guitar.pluck")))},
        {"a shorter name after a longer sibling's child goes back up to the common prefix",
         {row("synth"), row("synth.filter2"), row("synth.filter2.resonance"), row("synth.filter")},
         caret(entry("synth"),
               caret(entry("synth.filter2"), leaf(entry("synth.filter2.resonance"))) + leaf(entry("synth.filter")))},
        {"a heading breaks a family: its later members stay at the root",
         {row(".channel"), heading("Mixing"), row(".channel.mute")},
         leaf(entry(".channel")) + leaf(head + "Mixing</b>") + leaf(entry(".channel.mute"))},
        {"a heading's text stands as it is, markup and all",
         {heading("A <b>&</b> B")},
         leaf(head + "A <b>&</b> B</b>")},
        {"no rows: an empty list", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(listOf(codeReferencePage(c.rows)), c.list) << c.what;
}

// Escaping turns "<" into the four bytes "<i >". So 1019 + 4 = 1023 bytes are still escaped, while
// 1020 + 4 = 1024 are too many and the text goes out as it was given, with nothing cut.
TEST(CodeReferenceTest, TextsAreEscapedUnlessTheyWouldNotFitAnEntry) {
    const std::string fits(1023 - 4, 'x');  // with one "<" made "<i >": 1,023 bytes, the most that fits
    const std::string tooLong(1024 - 4, 'y');
    const std::string longPlain(1500, 'z');  // longer than an entry but nothing to escape: whole
    // Named strings, because the rows keep only the pointers from c_str() and these must stay
    // valid until the page has been built.
    const std::string fitsText = fits + "<";
    const std::string tooLongText = tooLong + "<";
    const std::vector<CodeKeyword> rows = {
        {"?", "?", "<condition> ? <a> : <b>", "Say \"hi\" & 'bye' \\ ok", "choose", -1},
        {"f", "f", fitsText.c_str(), longPlain.c_str(), tooLongText.c_str(), -1},
    };
    const std::string list = listOf(codeReferencePage(rows));
    // "<" and ">" become an opening and a closing italic tag, so a placeholder in angle brackets
    // shows in italics.
    EXPECT_NE(list.find("usage:&nbsp;</font></b><i >condition</i> ? <i >a</i> : <i >b</i></td>"), std::string::npos);
    // Read without the C++ escapes, the page has a backslash before each quote and two backslashes
    // where the text had one.
    EXPECT_NE(list.find("Say \\\"hi\\\" &amp; &apos;bye&apos; \\\\ ok</table>"), std::string::npos);
    EXPECT_NE(list.find("usage:&nbsp;</font></b>" + fits + "<i ></td>"), std::string::npos)
        << "a text that fits is escaped";
    EXPECT_NE(list.find("<b>f</b> - " + tooLongText + "<table"), std::string::npos) << "too long: unescaped";
    EXPECT_NE(list.find("padding:5px;'>" + longPlain + "</table>"), std::string::npos) << "never cut";
}

TEST(CodeReferenceTest, ThePageHoldsEveryRowOfTheBuiltInTable) {
    const std::string page = codeReferencePage();
    std::size_t entries = 0;
    // Counts list items, one for each row, heading or keyword. The search would also match a
    // longer tag that starts with the same letters, so the count relies on the page having none.
    for (std::size_t at = page.find("<li"); at != std::string::npos; at = page.find("<li", at + 1)) ++entries;
    EXPECT_EQ(entries, codeReferenceTable().size());
    // Position 0 makes this a test of how the page begins.
    EXPECT_EQ(page.rfind("<!DOCTYPE html><html><head><meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">", 0),
              0u);
    EXPECT_TRUE(page.ends_with("</script></p></body></html>"));
}

// The tree is root, then a, which holds a.first and a.b, and a.b holds a.b.c. The walk takes the
// last child for as long as the node it stands on is expanded, so a.first is never the answer.
TEST(CodeReferenceTest, LastVisibleDescendantFollowsExpandedLastChildren) {
    HTMLTree root;
    TreeNodeT* a = HTMLTree::append(root, "a", "");
    HTMLTree::append(*a, "a.first", "");
    TreeNodeT* b = HTMLTree::append(*a, "a.b", "");
    TreeNodeT* c = HTMLTree::append(*b, "a.b.c", "");
    EXPECT_EQ(lastVisibleDescendant(&root), &root) << "a collapsed node is its own last";
    root.expanded = true;
    // The walk stops at a, which is still collapsed and hides its children.
    EXPECT_EQ(lastVisibleDescendant(&root), a);
    a->expanded = true;
    b->expanded = true;
    EXPECT_EQ(lastVisibleDescendant(&root), c);
    c->expanded = true;  // expanded without children: itself
    EXPECT_EQ(lastVisibleDescendant(&root), c);
    // A null node is valid input and gives null back.
    EXPECT_EQ(lastVisibleDescendant(nullptr), nullptr);
}

}  // namespace codereference
}  // namespace TQ::test
