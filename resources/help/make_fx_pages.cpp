// Makes the effect help pages at build time: one page for every page the grid's context help can
// ask for (effectHelpPage over every letter and parameter), the B page, the effect list and the
// sub-row effect list, each from the rows of the cell inspector's effect help table. Compiled
// with those two sources only, so the pages always match the running editor's mapping and texts.
//
//   make_fx_pages OUTDIR
#include "ui/panels/EffectHelp.h"
#include "ui/pattern/EffectHelpPage.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int digitOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 1;  // "*" (any digit) stands for one that picks no special page
}

// The page a row of the table is explained on; the B rows have a page of their own.
std::string pageOf(const TQ::EffectHelpRow& row) {
    if (row.key[0] == 'B') return "FX_Bxx.htm";
    return TQ::effectHelpPage(row.key[0], digitOf(row.key[1]) * 16 + digitOf(row.key[2]));
}

std::string codeOf(const TQ::EffectHelpRow& row) {
    std::string code(row.key);
    for (char& c : code)
        if (c == '*') c = 'x';
    return code;
}

std::string head(const std::string& title) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escaped(title) +
           "</title>\n<link rel=\"stylesheet\" href=\"qvhelp:include.css\"><script src=\"qvhelp:include.js\"></script>"
           "</head>\n<body><h1>" +
           escaped(title) +
           "<span class=\"toolbar\"><button onclick=\"closeHelp()\" title=\"Hide "
           "Help\">&#x2715;</button></span></h1>\n";
}

std::string rowLine(const TQ::EffectHelpRow& row, bool linked) {
    std::string range;
    if (row.bar != 0) range = std::to_string(row.minimum) + "-" + std::to_string(row.maximum);
    std::string values = escaped(row.first);
    if (!row.second.empty()) values += " / " + escaped(row.second);
    std::string title = escaped(row.title);
    if (linked) title = "<a class=\"tb\" href=\"qvhelp:" + pageOf(row) + "\">" + title + "</a>";
    return "<tr><td class=\"key\">" + escaped(codeOf(row)) + "</td><td>" + title + "</td><td>" + range + "</td><td>" +
           values + "</td></tr>\n";
}

const char* kTableHead = "<table class=\"fx\"><tr><th>Code</th><th>Effect</th><th>Range</th><th>Value</th></tr>\n";

bool write(const std::string& folder, const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

std::string listPage(const std::string& title, const std::string& intro) {
    std::string page = head(title) + "<p>" + intro + "</p>\n" + kTableHead;
    for (const TQ::EffectHelpRow& row : TQ::effectHelpRows())
        if (row.key[0] != '*' && row.key[0] != '.') page += rowLine(row, true);
    return page + "</table>\n</body></html>\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_fx_pages OUTDIR\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    std::set<std::string> pages{"FX_Bxx.htm"};
    for (int letter = 0; letter < 256; ++letter)
        for (int parameter = -1; parameter <= 256; ++parameter)
            pages.insert(TQ::effectHelpPage(static_cast<char>(letter), parameter));
    std::map<std::string, std::vector<const TQ::EffectHelpRow*>> rowsOf;
    for (const TQ::EffectHelpRow& row : TQ::effectHelpRows()) rowsOf[pageOf(row)].push_back(&row);

    bool ok = true;
    for (const std::string& name : pages) {
        if (name == "FX_list.htm") continue;
        const auto& rows = rowsOf[name];
        if (rows.empty()) {
            std::fprintf(stderr, "make_fx_pages: no effect help row explains %s\n", name.c_str());
            ok = false;
            continue;
        }
        std::string page = head(rows.front()->title) + kTableHead;
        for (const TQ::EffectHelpRow* row : rows) page += rowLine(*row, false);
        page += "</table>\n<p><a class=\"tb\" href=\"qvhelp:FX_list.htm\">All effects</a></p>\n</body></html>\n";
        ok = write(folder, name, page) && ok;
    }
    ok = write(folder, "FX_list.htm",
               listPage("Effect Commands",
                        "The effect column's commands: a letter and a parameter byte, written "
                        "in hexadecimal. Press F1 on an effect for its page.")) &&
         ok;
    ok = write(folder, "FX_list_sub.htm",
               listPage("Sub-row Effects",
                        "A sub-row's effect column takes the same commands as a row's; the "
                        "effect acts at the sub-row's tick.")) &&
         ok;
    return ok ? 0 : 1;
}
