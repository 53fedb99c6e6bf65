#include "ui/visuals/help/HelpPages.h"

#include "engine/io/FileBuffer.h"
#include "ui/visuals/help/CodeReference.h"
#include "ui/visuals/help/PageText.h"

namespace TQ::Help {

namespace {

// The embedded help archive: every static page, the style and script files the pages link, and
// the effect and key pages made at build time (resources/help).
constexpr int kArchiveResource = 5;
constexpr const char* kArchiveType = "HELP";

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string mimeTypeOf(std::string_view name) {
    if (endsWith(name, ".htm") || endsWith(name, ".html")) return "text/html";
    if (endsWith(name, ".css")) return "text/css";
    if (endsWith(name, ".js")) return "text/javascript";
    if (endsWith(name, ".png")) return "image/png";
    if (endsWith(name, ".webm")) return "video/webm";
    return "application/octet-stream";
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    if (start == 0) return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

// One flat name space: a name that holds a folder, a parent step or a byte no page name has is
// nobody's page (the archive's own entries are plain names).
bool isPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0' || c == ':') return false;
    return true;
}

}  // namespace

void showProductName(std::string& page) {
    replaceAll(page, "\"Tovanel\"", "'Tovanel'");
    replaceAll(page, "'Tovanel'", "'Quorvenda'");
}

std::optional<Page> servePage(std::string_view name, std::string_view songTextPage) {
    if (!isPlainName(name)) return std::nullopt;
    if (name == "CodeReference.htm") return Page{"text/html", codeReferencePage()};
    if (name == "~tqmotmp.htm") {
        if (songTextPage.empty()) return std::nullopt;
        return Page{"text/html", std::string(songTextPage)};
    }
    FileBuffer archive;
    if (!archive.loadResource(kArchiveResource, kArchiveType)) return std::nullopt;
    FileBuffer entry;
    const std::string entryName(name);
    if (archive.extractZipEntry(entry, entryName.c_str()) <= 0) return std::nullopt;
    Page page{mimeTypeOf(name), entry.size ? std::string(entry.data, entry.size) : std::string()};
    if (page.mimeType == "text/html") showProductName(page.bytes);
    return page;
}

}  // namespace TQ::Help
