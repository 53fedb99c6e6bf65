// qvtool clip: copies a rectangle of a pattern as the editor's `selection` text, or pastes such a
// text into a song, through the clipboard the pattern editor uses. The rows' tick counts come
// from the pattern's playlist, as the editor's selection has them.
#include "tools/QvtoolClip.h"

#include "engine/core/Engine.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Clipboard.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/Playlist.h"
#include "engine/model/PlaylistBuilder.h"
#include "engine/model/Selection.h"
#include "engine/model/SongArchive.h"
#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace Qvtool {

// A const at namespace scope is private to its file unless declared extern first; the declaration
// in the header is what lets other files link to this text.
const char* const kClipUsage =
    "       qvtool clip copy SONG --pattern N --channels A-B --rows R-S [--subrows]\n"
    "       qvtool clip paste SONG OUT.zq --pattern N --at CHANNEL ROW [--subrows] < TEXT\n";

namespace {

// Exit codes, but kFailed and kPartial are also compared with what the SongLoad callback returns,
// so their values must stay the same as the loader's.
constexpr int kUsage = 2;
constexpr int kFailed = 1;
constexpr int kPartial = 3;

void error(const std::string& text) { TQ::postMessage("ERROR: " + text, TQ::kLogMessage, 1.0f); }

// Succeeds only when the whole text is one decimal int: "", "+5", " 5" and "12x" fail, as does a
// number too large for int. A minus sign is accepted, so callers check the range. After "12x" the
// value has already become 12, so it must not be used when the result is false.
bool parseInt(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

bool parseRange(std::string_view text, int& a, int& b) {
    // The search starts at the second character so that a leading minus stays a sign: "-1-3"
    // splits into -1 and 3, which parseOptions then rejects by range. "4-7" gives 4 and 7; "5" has
    // no dash and "3-" no second number, so both fail.
    const std::size_t at = text.find('-', 1);
    return at != std::string_view::npos && parseInt(text.substr(0, at), a) && parseInt(text.substr(at + 1), b);
}

// The -1 defaults of the pattern and the paste position lie outside the valid ranges, so leaving
// out the option fails the same check as a bad number.
struct Options {
    const char* song = nullptr;
    const char* out = nullptr;
    int pattern = -1;
    int firstChannel = 0, lastChannel = -1, firstRow = 0, lastRow = -1;
    int atChannel = -1, atRow = -1;
    bool subRows = false;
};

// argv[0] = "clip", argv[1] = the verb, then the files, then the options.
bool parseOptions(int argc, char** argv, bool paste, Options& o) {
    const int files = paste ? 2 : 1;
    // Ensures that the file arguments exist before argv[2] and argv[3] are read.
    if (argc < 2 + files) return false;
    o.song = argv[2];
    if (paste) o.out = argv[3];
    bool channels = false, rows = false;
    // An option whose value is missing matches no branch and ends in the final else, as does an
    // option of the other verb. When an option is repeated, the last one counts.
    for (int i = 2 + files; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--subrows") {
            o.subRows = true;
        } else if (arg == "--pattern" && i + 1 < argc) {
            if (!parseInt(argv[++i], o.pattern)) return false;
        } else if (!paste && arg == "--channels" && i + 1 < argc) {
            channels = parseRange(argv[++i], o.firstChannel, o.lastChannel);
            if (!channels) return false;
        } else if (!paste && arg == "--rows" && i + 1 < argc) {
            rows = parseRange(argv[++i], o.firstRow, o.lastRow);
            if (!rows) return false;
        } else if (paste && arg == "--at" && i + 2 < argc) {
            if (!parseInt(argv[i + 1], o.atChannel) || !parseInt(argv[i + 2], o.atRow)) return false;
            // Steps over both values of --at; the loop's own increment then passes the option
            // itself.
            i += 2;
        } else {
            return false;
        }
    }
    if (o.pattern < 0 || o.pattern >= TQ::kMaxPatterns) return false;
    if (paste) return o.atChannel >= 0 && o.atChannel < TQ::kChannels && o.atRow >= 0 && o.atRow < TQ::kMaxRows;
    // Both ends of a range are inclusive, so "4-4" selects one channel or row. A reversed range
    // such as "7-4" is refused, not swapped.
    return channels && rows && o.firstChannel >= 0 && o.firstChannel <= o.lastChannel &&
           o.lastChannel < TQ::kChannels && o.firstRow >= 0 && o.firstRow <= o.lastRow && o.lastRow < TQ::kMaxRows;
}

// A selection of the song's pattern as the editor holds one: the song's channel groups, the
// pattern bound, and each row's ticks from the pattern's playlist.
TQ::Selection editorSelection(TQ::Module& song, int pattern, int firstChannel, int firstRow, int lastChannel,
                              int lastRow) {
    TQ::Selection s = TQ::Selection::of(pattern, firstChannel, firstRow, lastChannel, lastRow);
    s.bindModule(&song);
    s.bindPattern(song.pattern(pattern));
    auto playlist = std::make_unique<TQ::Playlist>();
    // Without a playlist for the pattern, the tick counts are taken from the song's speed instead.
    if (TQ::buildPatternPlaylist(song, pattern, *playlist, true)) s.setSubRowCounts(*playlist, song.speed);
    else s.setSubRowCounts(TQ::subRowsOfSpeed(song.speed));
    s.normalise();
    return s;
}

int copy(const Options& o, SongLoad load) {
    // The engine is given a plain pointer to the song, so the song is declared first: locals are
    // destroyed in reverse order, and the engine goes before it.
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>(song.get());
    const int loaded = load(*engine, o.song);
    // Only a complete failure stops here. A song loaded in part is still copied, and kPartial is
    // passed on as the exit code at the end.
    if (loaded == kFailed) return loaded;
    const TQ::Selection selection =
        editorSelection(*song, o.pattern, o.firstChannel, o.firstRow, o.lastChannel, o.lastRow);
    auto clipboard = std::make_unique<TQ::Clipboard>();
    clipboard->copyFrom(&selection, o.subRows);
    std::string text;
    if (!clipboard->writeXml(text)) {
        error("Writing the selection text failed.");
        return kFailed;
    }
    // The text's own bytes (8-bit, as the song document), with no line feed added.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        error("Writing to the standard output failed.");
        return kFailed;
    }
    return loaded == kPartial ? kPartial : 0;
}

bool readStandardInput(TQ::FileBuffer& buffer) {
    std::string text;
    char chunk[65536];
    // Standard input may be a pipe of unknown length, so it is read in chunks until fread returns
    // 0. That happens at the end and on an error alike, hence the ferror test below.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) text.append(chunk, n);
    if (std::ferror(stdin) || text.size() > 0xFFFFFFFFu) return false;
    // The buffer's size is 32 bits wide, which is why longer text is refused above. If allocate
    // fails for empty input, that still counts as read, and readXml decides what to make of it.
    if (!buffer.allocate(static_cast<std::uint32_t>(text.size()))) return text.empty();
    if (!text.empty()) std::memcpy(buffer.data, text.data(), text.size());
    return true;
}

int paste(const Options& o, SongLoad load) {
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>(song.get());
    const int loaded = load(*engine, o.song);
    if (loaded == kFailed) return loaded;
    TQ::FileBuffer text;
    if (!readStandardInput(text)) {
        error("Reading the standard input failed.");
        return kFailed;
    }
    // PasteXML with no selection: a one-cell selection at the cursor.
    TQ::Selection target = editorSelection(*song, o.pattern, o.atChannel, o.atRow, o.atChannel, o.atRow);
    auto clipboard = std::make_unique<TQ::Clipboard>();
    // The target is bound to the loaded song, so this has to come before saveSong. When it fails,
    // the function returns without saving, and OUT is not written.
    if (!clipboard->readXml(text, target)) {
        error("The standard input holds no complete selection text.");
        return kFailed;
    }
    if (!TQ::saveSong(*engine, o.out, TQ::DocumentFlags::kSongArchive)) return kFailed;
    return loaded == kPartial ? kPartial : 0;
}

}  // namespace

// Returns kUsage without printing anything; showing kClipUsage is left to the caller. The verb is
// settled first because it decides how many files parseOptions expects and which options it
// accepts.
int clip(int argc, char** argv, SongLoad load) {
    if (argc < 2) return kUsage;
    const std::string_view verb = argv[1];
    if (verb != "copy" && verb != "paste") return kUsage;
    const bool pasting = verb == "paste";
    Options o;
    if (!parseOptions(argc, argv, pasting, o)) return kUsage;
    return pasting ? paste(o, load) : copy(o, load);
}

}  // namespace Qvtool
