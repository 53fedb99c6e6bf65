/*
 * Turns keyword rows into one HTML page in two stages: the rows are hung into a tree, then the
 * tree is written as nested lists between fixed styles and scripts. The tree is built in a single
 * walk that remembers just the last node added, so the order of the rows decides the nesting.
 * Nodes carry finished HTML, and clicks work by toggling classes, so the class names used in the
 * entries, the list markup, the styles and the scripts have to agree.
 */
#include "ui/visuals/help/CodeReference.h"

#include "engine/io/XmlEscape.h"
#include "ui/visuals/help/HTMLTree.h"

#include <cstring>

namespace TQ {

namespace {

// Placeholders written in angle brackets come out in italics. A text whose escaped form would not
// fit the reference's 1,024-byte entries is shown as it stands rather than cut.
std::string escaped(const char* text) {
    // A null column counts as empty text; constructing a std::string from a null pointer is
    // undefined.
    const std::string source = text ? text : "";
    std::string out;
    escapeText(source, out, XmlEscape::kDisplayMarkup);
    return out.size() > XmlEscape::kMaxEncoded ? source : out;
}

std::string headingText(const CodeKeyword& row) {
    return std::string("<b style='color:rgb(104, 133, 152);'><br/>") + (row.displayName ? row.displayName : "") +
           "</b>";
}

// The detail table has to stay inside the entry's own text: in a caret item it then precedes the
// nested list, so the script's search for the first '.detail' finds this entry's box and not a
// child's. The last cell and row have no end tags; the HTML parser closes them with the table.
std::string entryText(const CodeKeyword& row) {
    return "<b>" + escaped(row.displayName) + "</b> - " + escaped(row.shortDescription) +
           "<table class='detail'><tr><td class='usage'><b><font color=#333333>usage:&nbsp;</font></b>" +
           escaped(row.usage) + "</td></tr><tr><td style='padding:5px;'>" + escaped(row.description) + "</table>";
}

// The first ancestor (from `node` up) whose name begins the keyword; the root when none does.
TreeNodeT* parentFor(TreeNodeT* node, const char* keyword) {
    // After "a" and "a.b", the row "a.c" starts at "a.b", fails there, climbs to "a" and becomes
    // its child. The test is a plain prefix match that looks for no dot, so "ab" goes under "a"
    // too, and an empty name matches any keyword.
    while (node->parent) {
        if (std::strncmp(keyword, node->name, std::strlen(node->name)) == 0) return node;
        node = node->parent;
    }
    return node;
}

// Order matters: '.active' follows '.nested' and '.nodetail' follows '.detail'. The selectors
// weigh the same, so the later display:block wins once a click adds the class.
constexpr const char* kStyles[] = {
    "ul, #myUL { list-style-type: none; }",
    ".caret { cursor: pointer; -webkit-user-select: none; /* Safari 3.1+ */ -moz-user-select: none; /* Firefox 2+ "
    "*/ -ms-user-select: none; /* IE 10+ */ user-select: none; } ",
    ".caret::before { content: \"\\25B6\"; font-size:10.0pt; color: white; display: inline-block; margin-right: "
    "6px; } ",
    ".caret-down::before { -ms-transform: rotate(90deg); /* IE 9 */ -webkit-transform: rotate(90deg); /* Safari */ "
    "transform: rotate(90deg); } ",
    ".nested { display: none; padding-left:5px; } ",
    ".active { display: block; } ",
    "a.tb { color: #D6DEE4; text-decoration: underline; }",
    "a.inactive { color: #344754; text-decoration: none; }",
    "a.nolink { color: #D6DEE4; text-decoration: none; }",
    "a.faded, span.faded, p.faded { color: #989878; text-decoration: none; }",
    "td.section { border-top: solid #989878 1; }",
    "a.content { color: #4E6B7E; text-decoration: none; font-weight: bold; }",
    "p, td.a { text-autospace: none; font-size: 9pt; font-family: 'Arial'; font-weight: 400; }",
    "ul { padding-left:0px; margin-top:5px; margin-bottom:5px; }",
    "li { padding-left:10px; padding-top: 2px; margin-bottom:2px; font-size:10.0pt; font-family:Arial; }",
    "li.keyword { cursor: pointer; -webkit-user-select: none; /* Safari 3.1+ */ -moz-user-select: none; /* Firefox "
    "2+ */ -ms-user-select: none; /* IE 10+ */ user-select: none; padding-left: 10px; padding-top: 2px; "
    "margin-bottom: 2px; font-size: 10.0pt; font-family: Arial; }",
    "b { color:white; }",
    ".detail { margin-top: 5px; margin-bottom:5px; padding-left: 0px; width: 100%; display:none; background-color: "
    "rgb(52, 65, 75); color: white; font-size: 10.0pt; font-family: Arial; border-radius: 5px 5px 5px 5px; "
    "border-spacing: 0px; }",
    ".usage { background-color:grey; border-radius: 5px 5px 5px 5px; padding-left:5px; }",
    ".nodetail { display:block; }",
};

// A caret opens its nested list and its own detail box; a keyword item opens its detail box.
constexpr const char* kCaretScript =
    "var toggler = document.querySelectorAll(\".caret\");var i;for (i = 0; i < toggler.length; i++) { "
    "toggler[i].addEventListener(\"click\", function() { this.parentElement.querySelector(\".nested\")"
    ".classList.toggle(\"active\"); this.parentElement.querySelector('.detail').classList.toggle('nodetail'); "
    "this.classList.toggle(\"caret-down\"); }); }";
// Reuses the variables the caret script declares. Sharing them is harmless because the handlers
// find their element through 'this', not through the loop index.
constexpr const char* kKeywordScript =
    "toggler = document.querySelectorAll('.keyword'); for (i = 0; i < toggler.length; i++) { "
    "toggler[i].addEventListener('click', function() { this.querySelector('.detail').classList.toggle('nodetail'); "
    "}); }";

}  // namespace

std::string codeReferencePage(std::span<const CodeKeyword> rows) {
    HTMLTree root;
    TreeNodeT* current = &root;
    for (const CodeKeyword& row : rows) {
        // A row without a keyword is a heading. It hangs directly under the root and becomes the
        // new starting point, so a dotted family is not continued across it.
        if (!row.keyword) {
            current = HTMLTree::append(root, row.displayName ? row.displayName : "", headingText(row));
            continue;
        }
        current = HTMLTree::append(*parentFor(current, row.keyword), row.keyword, entryText(row));
    }

    std::string page = "<!DOCTYPE html><html><head><meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\"><style>";
    for (const char* rule : kStyles) page += rule;
    page += "</style></head>";
    page +=
        "<body leftmargin=7 topmargin=7 style='color: rgb(176, 176, 176); background-color: rgb(32, 38, 44); "
        "text-align: justify;'>";
    page +=
        "<table style='margin: -7.5px 0pt 10px -7.5px; padding-top: 0px; padding-left: 6px; color: black; "
        "background-color: rgb(104, 133, 152); font-family: Arial; font-weight: bold; font-size: 10pt;' "
        "cellspacing=0 height=19 width=326><tr><td>Code Reference</td></tr></table>";
    page +=
        "<p style='margin-top:0px; margin-bottom:5px;font-size:10.0pt;font-family:Arial;'><i>(click an entry for "
        "further detail)</i>";
    page += "<ul id='myUL' style='margin-left:-10px;'>";
    // The list must be in the page before the scripts run, since they attach handlers just to the
    // elements already parsed.
    HTMLTree::writeItems(root, page);
    page += "</ul><script>";
    page += kCaretScript;
    page += kKeywordScript;
    page += "</script></p></body></html>";
    return page;
}

std::string codeReferencePage() { return codeReferencePage(codeReferenceTable()); }

}  // namespace TQ
