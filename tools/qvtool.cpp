// qvtool: a diagnostic program for the song file formats, used by the project's tests.
//
//   qvtool dump FILE.xml   reads a bare Module.xml with the song document reader and prints the
//                          Module.xml that the writer makes for it.
//   qvtool dump FILE       loads any file the song loader takes (song archives, tracker
//                          modules) and prints the Module.xml that the writer makes for it.
//   qvtool convert IN OUT  loads IN (either of the above) and saves it as the song archive OUT.
//   qvtool eval FILE       loads FILE (either of the above), evaluates the formulas of every cell
//                          as the editor does when a cell's code is entered, prints the log lines
//                          (and the lines code sent out) to stderr and the resulting Module.xml
//                          to stdout.
//
// Exit code 0 on success; otherwise 1 with the logged "ERROR: " lines on stderr (usage errors 2).
// Errors in cell code are lines of the log, not failures of eval: it fails only when the file
// cannot be loaded or the document not written.
#include "engine/core/Engine.h"
#include "engine/core/support/Listener.h"
#include "engine/core/support/MessageSink.h"
#include "engine/formula/CellCodeBuiltIns.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/MessageRing.h"
#include "engine/formula/TypedValue.h"
#include "engine/model/cells/Cell.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/cells/Track.h"
#include "engine/model/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

void writeLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    // Code error reports end with their own line feed.
    if (!text.ends_with('\n')) std::fputc('\n', stderr);
}

// Log lines reach the user on stderr; status and progress lines are dropped. While files are
// read and written only the error and warning lines are shown; while code runs, every log line.
class StderrListener : public TQ::Listener {
public:
    void message(std::string_view text, int type, float) override {
        if (type == TQ::kStatusMessage) return;
        if (allLines || text.starts_with("ERROR: ") || text.starts_with("WARNING: ")) writeLine(text);
        if (text.starts_with("ERROR: ")) ++errors;
    }
    int errors = 0;
    bool allLines = false;
};

StderrListener listener;

void error(const std::string& text) { TQ::postMessage("ERROR: " + text, TQ::kLogMessage, 1.0f); }

bool endsWithIgnoringCase(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        char a = text[text.size() - end.size() + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != end[i]) return false;
    }
    return true;
}

// Reads a bare Module.xml into the engine's song: 0 when it could be read.
int readBareDocument(TQ::Engine& engine, const char* path) {
    TQ::FileBuffer buffer;
    if (!buffer.load(path)) {
        error(std::string("Cannot read ") + path);
        return 1;
    }
    const int result = TQ::ModuleDocument::readDocument(*engine.module, &engine.guitars, buffer);
    if (result == 0) {
        error(std::string("Loading ") + path + " failed: the document ends before the closing module tag.");
        return 1;
    }
    if (result == 1) {
        error(std::string("Loading ") + path + " failed: no module element.");
        return 1;
    }
    engine.module->trimEmptyTracks();  // as every load ends
    return 0;
}

// Loads a bare Module.xml with the document reader, anything else with the song loader.
int load(TQ::Engine& engine, const char* path) {
    if (endsWithIgnoringCase(path, ".xml")) return readBareDocument(engine, path);
    const int result = TQ::loadSong(engine, path);
    if (result == TQ::kLoadDone) return 0;
    error(std::string("Loading ") + path + (result == TQ::kLoadFailed ? " failed." : " gave errors."));
    return 1;
}

int writeModuleXml(TQ::Module& song, TQ::Engine& engine) {
    // The song-archive form, without collecting audio: there is no archive to collect it into.
    const int flags = TQ::DocumentFlags::kSongArchive & ~TQ::DocumentFlags::kCollectSamples;
    if (!TQ::ModuleDocument::writeDocument(song, &engine.guitars, stdout, nullptr, flags)) {
        error("Writing the document failed.");
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        error("Writing to the standard output failed.");
        return 1;
    }
    return 0;
}

int dump(const char* path) {
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>(song.get());
    if (const int status = load(*engine, path); status != 0) return status;
    return writeModuleXml(*song, *engine);
}

// One cell as the editor evaluates it when its code is entered: a new evaluation pass, the cell's
// code and then its other formulas, and afterwards the lines code sent out are taken from the
// output ring, as the engine takes them after each evaluation.
void evaluateCell(TQ::Formula::DUVorudParser& parser, TQ::DUVorudSubrow& cell, TQ::Module& song,
                  TQ::Pattern& pattern, int track, int row, int subRow) {
    TQ::FormulaContext::begin(&parser, true);
    TQ::FormulaContext::CellPosition position;
    position.track = static_cast<std::uint16_t>(track);
    position.row = static_cast<std::uint16_t>(row);
    position.subRow = static_cast<std::uint16_t>(subRow);
    parser.evaluateEditorCell(cell, &song, &pattern, position, true);
    TQ::MessageRing::instance().drain([](std::string_view line) { writeLine(line); });
}

// Every cell that holds formulas, pattern by pattern, track by track, row by row (a row before
// its sub-rows). Code may create, change or clear cells anywhere while this walks, so nothing
// found before an evaluation is kept across it: tracks, cells and sub-rows are looked up again.
void evaluateSong(TQ::Module& song) {
    TQ::Formula::installCellCodeBuiltIns();
    TQ::Formula::DUVorudParser parser;
    for (int p = 0; p < TQ::kMaxPatterns; ++p) {
        TQ::ModulePattern& pattern = *song.pattern(p);
        for (int t = 0; t < TQ::kTracksPerPattern; ++t) {
            for (int r = 0; pattern.tracks[t] && r < pattern.tracks[t]->rowCount(); ++r) {
                TQ::DUVorudRow* cell = pattern.tracks[t]->findCell(r);
                if (!cell) continue;
                if (!cell->formulas.empty()) evaluateCell(parser, *cell, song, pattern, t, r, 0);
                for (int number = 0;;) {
                    cell = pattern.tracks[t] ? pattern.tracks[t]->findCell(r) : nullptr;
                    TQ::DUVorudSubrow* next = nullptr;
                    if (cell && cell->subrows())
                        for (TQ::DUVorudSubrow& subrow : *cell->subrows())
                            if (subrow.index > number) {
                                next = &subrow;
                                break;
                            }
                    if (!next) break;
                    number = next->index;
                    if (!next->formulas.empty()) evaluateCell(parser, *next, song, pattern, t, r, number);
                }
            }
        }
    }
}

int eval(const char* path) {
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>(song.get());
    if (const int status = load(*engine, path); status != 0) return status;
    if (listener.errors > 0) return 1;
    listener.allLines = true;
    evaluateSong(*song);
    listener.allLines = false;
    listener.errors = 0;  // code errors are the log's business, not the tool's
    return writeModuleXml(*song, *engine);
}

int convert(const char* from, const char* to) {
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>(song.get());
    if (const int status = load(*engine, from); status != 0) return status;
    // saveSong reports its own failures.
    return TQ::saveSong(*engine, to, TQ::DocumentFlags::kSongArchive) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    TQ::setMessageListener(&listener);
    int status = 2;
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) {
        status = dump(argv[2]);
    } else if (argc == 4 && std::strcmp(argv[1], "convert") == 0) {
        status = convert(argv[2], argv[3]);
    } else if (argc == 3 && std::strcmp(argv[1], "eval") == 0) {
        status = eval(argv[2]);
    } else {
        std::fputs("usage: qvtool dump FILE\n       qvtool convert IN OUT.zq\n       qvtool eval FILE\n", stderr);
    }
    TQ::setMessageListener(nullptr);
    if (status == 0 && listener.errors > 0) status = 1;
    return status;
}
