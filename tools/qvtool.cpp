// qvtool: a diagnostic program for the song file formats, used by the project's tests.
//
//   qvtool dump FILE.xml   reads a bare Module.xml with the song document reader and prints the
//                          Module.xml that the writer makes for it.
//   qvtool dump FILE       loads any file the song loader takes (song archives, tracker
//                          modules) and prints the Module.xml that the writer makes for it.
//   qvtool convert IN OUT  loads IN (either of the above) and saves it as the song archive OUT.
//   qvtool play IN OUT.wav [--rate R]
//                          loads IN (either of the above) as a full engine does, with the
//                          built-in library's sounds when it plays library instruments, and plays
//                          it in 512-frame blocks past the end of the song and its tail into a
//                          float WAV (48000 Hz unless R is given); prints the frames of song and
//                          of tail.
//   qvtool eval FILE       loads FILE (either of the above), evaluates the formulas of every cell
//                          as the editor does when a cell's code is entered, prints the log lines
//                          (and the lines code sent out) to stderr and the resulting Module.xml
//                          to stdout.
//   qvtool score FILE ...  prints the notation text of a score layout (tools/QvtoolScore.h).
//   qvtool clip copy|paste ...  the pattern editor's `selection` text of a rectangle, or pasted
//                          into a song (tools/QvtoolClip.h).
//   qvtool edit IN|new OUT.zq --script F [--size WxH] [--dpi N]  runs the editor from a script
//                          without a display: keys, commands, mouse events, pictures
//                          (tools/QvtoolEdit.h).
//   qvtool dirs            prints the data folder and the documents folder.
//   qvtool ls DIR          lists a folder as the file browser sees it.
//   qvtool resource TYPE NAME  writes an embedded resource to stdout.
//   qvtool draw-test d2d|vst W H OUT.png, qvtool fonts config|match PATTERN
//                          draw the diagnostic picture, show the private fonts (QvtoolDraw.cpp).
//   qvtool presets FILE.sf2  lists a SoundFont's presets ("BBB-PPP name", by bank and program);
//   qvtool samples FILE.sf2  lists its sample names (tools/QvtoolSoundFont.h).
//   qvtool grid SONG --pattern N --size WxH ...  a pattern drawn by the editor's grid, or its
//                          rendered text (tools/QvtoolGrid.h).
//   qvtool viewer SONG --size WxH --png OUT ...  the song viewer's panel drawn off screen
//                          (tools/QvtoolViewer.h).
//   qvtool scene box|boxes N [--size WxH] [--fade A] OUT.png
//                          renders a built-in 3-D scene into a PNG (tools/QvtoolScene.cpp).
//   qvtool splash OUTDIR --size WxH --frames N ...  the splash overlay's frames as PNGs, with a
//                          stand-in library (tools/QvtoolSplash.cpp).
//   qvtool vision SONG OUT.zq ...  feeds detections into the song's vision labels and saves it
//                          (tools/QvtoolVision.h).
//   qvtool listing SONG ...  the code listing of a pattern, or a synthesizer channel's patch as
//                          text (tools/QvtoolListing.h).
//   qvtool help page NAME OUT | help menu  a help page as the help views get it, or the Help
//                          menu with the state of its archives (tools/QvtoolHelp.h).
//   qvtool commands        lists the command tree; qvtool scheme default|load FILE writes the
//                          default keyboard scheme, or FILE read over it (QvtoolCommands.h).
//
// The commands that draw or run the editor (score, edit, draw-test, fonts, scene, splash, grid,
// listing, vision, help, commands, keywords, scheme) run in qvtool-ui, which qvtool becomes for
// them (tools/QvtoolDrawing.h): qvtool itself maps only the engine's libraries.
//
// Exit code 0 on success; 1 when the file cannot be loaded (nothing is printed or written) or the
// document not written, with the logged "ERROR: " lines on stderr; 2 for usage errors; 3 when the
// file loaded only in part (the song loader's "loaded with errors", or errors logged while it
// loaded): the song is printed or written as for a full load, the warnings and errors on stderr.
// Errors in cell code are lines of the log, not failures of eval. play and render exit with 4 when
// the song has notes to play but rendered nothing above -90 dBFS: the file is written all the
// same, and a "WARNING: ... rendered no sound" line on stderr says why when it can.
#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/instruments/FileKinds.h"
#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"
#include "engine/formula/CellCodeBuiltIns.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/MessageRing.h"
#include "engine/formula/TypedValue.h"
#include "engine/cells/Cell.h"
#include "engine/model/ModulePattern.h"
#include "engine/cells/Track.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"
#include "tools/QvtoolClip.h"
#include "tools/QvtoolDrawing.h"
#include "tools/QvtoolRender.h"
#include "tools/QvtoolSystem.h"
#include "tools/QvtoolSoundFont.h"
#include "tools/SongRender.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace TQ::Tools {
int play(int argc, char** argv);
}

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
void warning(const std::string& text) { TQ::postMessage("WARNING: " + text, TQ::kLogMessage, 0.0f); }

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
    std::string why;
    if (TQ::Tools::readSongDocument(engine, path, why)) return 0;
    error(std::string("Loading ") + path + " failed: " + why + ".");
    return 1;
}

constexpr int kExitFailed = 1;
constexpr int kExitPartial = 3;

// Loads a bare Module.xml with the document reader, anything else with the song loader: 0 loaded,
// kExitPartial when the song is in memory but did not load whole, kExitFailed when nothing of the
// file was read.
int load(TQ::Engine& engine, const char* path) {
    // The readers only say that a file failed; the user learns why it cannot be read at all.
    if (const std::string why = TQ::Tools::unreadableReason(path); !why.empty()) {
        error(std::string("Loading ") + path + " failed: " + why + ".");
        return kExitFailed;
    }
    if (endsWithIgnoringCase(path, ".xml")) return readBareDocument(engine, path);
    const int errorsBefore = listener.errors;
    const int result = TQ::loadSong(engine, path);
    // The loader answers "with errors" for a file of no kind it knows too; then nothing was read.
    if (result == TQ::kLoadFailed || (result == TQ::kLoadErrors && TQ::songFileKind(path) == TQ::SongFileKind::none)) {
        error(std::string("Loading ") + path + " failed.");
        return kExitFailed;
    }
    if (result == TQ::kLoadErrors || listener.errors > errorsBefore) {
        warning("The file loaded with errors; the song is used as far as it was read.");
        return kExitPartial;
    }
    return 0;
}

// The exit status of a command whose load gave `loaded` and whose output gave `written`.
int outcome(int loaded, int written) { return written != 0 ? written : loaded; }

int writeModuleXml(TQ::Module& song, TQ::Engine& engine) {
    // The song-archive form, without collecting audio: there is no archive to collect it into.
    const int flags = TQ::DocumentFlags::kSongArchive & ~TQ::DocumentFlags::kCollectSamples;
    const TQ::SynthPatchScope synthScope(engine.synthPatches);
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
    const int loaded = load(*engine, path);
    if (loaded == kExitFailed) return loaded;
    listener.errors = 0;  // a partial load's errors are in its status
    return outcome(loaded, writeModuleXml(*song, *engine));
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
    const int loaded = load(*engine, path);
    if (loaded == kExitFailed) return loaded;
    // As in the editor, code runs with the shared services (the tuning built-ins change their
    // pitch table); the tool keeps the log lines.
    TQ::Global* services = TQ::Global::acquire(nullptr, true);
    TQ::setMessageListener(&listener);
    listener.allLines = true;
    evaluateSong(*song);
    listener.allLines = false;
    if (services) TQ::Global::release();
    TQ::setMessageListener(&listener);
    listener.errors = 0;  // code errors are the log's business, not the tool's
    return outcome(loaded, writeModuleXml(*song, *engine));
}

int convert(const char* from, const char* to) {
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>(song.get());
    const int loaded = load(*engine, from);
    if (loaded == kExitFailed) return loaded;
    listener.errors = 0;
    // saveSong reports its own failures.
    return outcome(loaded, TQ::saveSong(*engine, to, TQ::DocumentFlags::kSongArchive) ? 0 : kExitFailed);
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
    } else if (argc >= 2 && std::strcmp(argv[1], "clip") == 0) {
        status = Qvtool::clip(argc - 1, argv + 1, load);
    } else if (argc == 2 && std::strcmp(argv[1], "dirs") == 0) {
        status = Qvtool::dirs();
    } else if (argc == 3 && std::strcmp(argv[1], "ls") == 0) {
        status = Qvtool::ls(argv[2]);
    } else if (argc == 4 && std::strcmp(argv[1], "resource") == 0) {
        status = Qvtool::resource(argv[2], argv[3]);
    } else if (argc >= 2 && std::strcmp(argv[1], "play") == 0) {
        status = TQ::Tools::play(argc, argv);
    } else if (argc == 3 && std::strcmp(argv[1], "presets") == 0) {
        status = Qvtool::listPresets(argv[2]);
    } else if (argc == 3 && std::strcmp(argv[1], "samples") == 0) {
        status = Qvtool::listSamples(argv[2]);
    } else if (argc >= 2 && std::strcmp(argv[1], "render") == 0) {
        status = Qvtool::render(argc, argv);
    } else if (Qvtool::isDrawingCommand(argc, argv)) {
        status = Qvtool::drawingCommand(argc, argv, load);
    }
    if (status == 2)
        Qvtool::printUsage(
            "usage: qvtool dump FILE\n       qvtool convert IN OUT.zq\n       qvtool eval FILE\n"
            "       qvtool dirs\n       qvtool ls DIR\n       qvtool resource TYPE NAME\n"
            "       qvtool commands\n       qvtool scheme default|load FILE\n"
            "       qvtool play IN OUT.wav [--rate R]\n"
            "       qvtool presets FILE.sf2\n       qvtool samples FILE.sf2\n");
    TQ::setMessageListener(nullptr);
    if (status == 0 && listener.errors > 0) status = 1;
    return status;
}
