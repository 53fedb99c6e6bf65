// Makes the keys pages at build time from the built-in commands and their default shortcuts, the
// tables the editor's default keyboard scheme is built from (what `qvtool scheme default`
// writes): Keys_PE_1.htm lists the pattern editor's keys, Keys_FE_1.htm those that work in every
// view, the code editors included. Each command once, with all its keys, in the order of the
// default shortcuts; its path rides along in the row (data-command) so a test can hold the page
// against the scheme. Compiled with the key tables' sources only.
//
//   make_keys_pages OUTDIR
#include "platform/keys/CommandTables.h"
#include "platform/keys/KeyCode.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Key names are single bytes (the acute accent key is 0xB4): a byte past ASCII becomes its
// character reference so the page stays valid UTF-8.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (byte >= 0x80) out += "&#" + std::to_string(byte) + ";";
        else out += c;
    }
    return out;
}

// The command's caption without its menu accelerator mark; a note entry by its note.
std::string captionOf(std::string_view path) {
    if (path.find(".NoteEntry.") != std::string_view::npos)
        return "Note " + std::string(path.substr(path.rfind('.') + 1));
    std::string caption;
    const TQ::CommandDescriptor* row = TQ::CommandTables::findIgnoringCase(path);
    for (const char* c = row ? row->label : ""; *c; ++c)
        if (*c != '&') caption += *c;
    return caption.empty() ? std::string(path.substr(path.rfind('.') + 1)) : caption;
}

struct Entry {
    std::string command;
    std::vector<std::string> keys;
};

std::string page(const char* title, const char* intro, const std::vector<Entry>& entries) {
    std::string out = std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>") + title +
                      "</title>\n<link rel=\"stylesheet\" href=\"qvhelp:include.css\"><script "
                      "src=\"qvhelp:include.js\"></script></head>\n<body><h1>" +
                      title +
                      "<span class=\"toolbar\"><button onclick=\"closeHelp()\" title=\"Hide "
                      "Help\">&#x2715;</button></span></h1>\n<p>" +
                      intro + "</p>\n<table class=\"keys\">\n";
    for (const Entry& e : entries) {
        std::string keys;
        for (const std::string& k : e.keys) keys += (keys.empty() ? "" : ", ") + escaped(k);
        out += "<tr data-command=\"" + escaped(e.command) + "\"><td class=\"key\">" + keys + "</td><td>" +
               escaped(captionOf(e.command)) + "</td></tr>\n";
    }
    return out + "</table>\n</body></html>\n";
}

bool write(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_keys_pages OUTDIR\n", stderr);
        return 2;
    }
    std::vector<Entry> pattern, global;
    for (const TQ::KeyBinding& binding : TQ::CommandTables::defaultShortcuts()) {
        const std::string command = binding.command;
        std::vector<Entry>& group = command.rfind("PatternEditor.", 0) == 0 ? pattern : global;
        Entry* entry = nullptr;
        for (Entry& e : group)
            if (e.command == command) entry = &e;
        if (!entry) entry = &group.emplace_back(Entry{command, {}});
        std::string key = binding.key.toString(false, true);
        if (binding.key.repeat) key += " (twice)";
        entry->keys.push_back(key);
    }
    const std::string folder = argv[1];
    const bool ok =
        write(folder + "/Keys_PE_1.htm",
              page("Pattern Editor Keys", "The pattern editor's keys in the default scheme.", pattern)) &&
        write(folder + "/Keys_FE_1.htm", page("Keys Everywhere",
                                              "Keys that work in every view, the code editors included, in the "
                                              "default scheme.",
                                              global));
    return ok ? 0 : 1;
}
