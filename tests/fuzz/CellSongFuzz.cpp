// Songs made of code: the input picks cells of a small pattern (rows and sub-rows) and fills
// them with statements that edit the pattern under the code that runs: the range operations,
// copy and clear over the cell itself and its neighbours, goto, and assignments to its own and
// neighbouring cells. The song is then evaluated as the editor evaluates a whole song (each cell
// looked up again before it runs, as code may have deleted it) and played by the engine, block
// by block, so that playback runs the row cells' code. Nothing may touch freed or foreign memory.
#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/formula/CellCodeBuiltIns.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/MessageRing.h"
#include "engine/formula/TypedValue.h"
#include "engine/cells/Cell.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

using namespace TQ;

namespace {

constexpr int kTracks = 4;
constexpr int kRows = 16;

// Reads the input a byte at a time; past its end every byte is 0.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    int next() { return at_ < size_ ? data_[at_++] : 0; }
    int below(int n) { return next() % n; }
    bool more() const { return at_ < size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A cell near (track, row): itself or one of its neighbours, now and then one far away.
std::string address(Bytes& in, int track, int row) {
    const int pick = in.below(8);
    int t = track, r = row;
    if (pick >= 4) {
        t = in.below(kTracks + 1);  // one track past the used ones
        r = in.below(kRows + 2);    // and rows past the pattern's end
    } else if (pick > 0) {
        t = (track + in.below(3) + kTracks - 1) % kTracks;
        r = (row + in.below(3) + kRows - 1) % kRows;
    }
    return "[" + std::to_string(t + 1) + ":" + std::to_string(r) + "]";
}

std::string range(Bytes& in, int track, int row) {
    const std::string first = address(in, track, row);
    return in.below(2) ? first : first + " to " + address(in, track, row);
}

std::string statement(Bytes& in, int track, int row) {
    static const char* const kOneRange[] = {"clear", "move", "swap", "reverse", "retro", "flip", "shuffle"};
    static const char* const kProperties[] = {"pitch", "instr", "volume", "effect", "formula", "formulas"};
    switch (in.below(10)) {
        case 0:
        case 1: return std::string(kOneRange[in.below(7)]) + "(" + range(in, track, row) + ")";
        case 2: return "copy(" + range(in, track, row) + ")";
        case 3: return "copy(" + range(in, track, row) + ", " + range(in, track, row) + ")";
        case 4:
            return std::string(in.below(2) ? "copy(" : "mix(") + range(in, track, row) + ", " + address(in, track, row) +
                   ", " + kProperties[in.below(6)] + ")";
        case 5: return "rotate(" + range(in, track, row) + ", " + std::to_string(in.below(9) - 4) + ")";
        case 6: return "goto(" + address(in, track, row) + ")";
        case 7: return address(in, track, row) + " = " + std::to_string(in.below(300));
        case 8: return address(in, track, row) + "." + kProperties[in.below(3)] + " = " + std::to_string(in.below(130));
        default: return address(in, track, row) + " = " + address(in, track, row);
    }
}

// The cell the input names, created as the editor creates cells (sub-rows beside their row).
DUVorudSubrow& cellFor(Pattern& pattern, int track, int row, int subRow) {
    DUVorudRow& cell = *pattern.track(track)->row(row);
    if (subRow == 0) return cell;
    if (DUVorudSubrow* existing = cell.findSubrow(subRow)) return *existing;
    return cell.setSubrow(subRow, DUVorudSubrow(subRow));
}

void buildSong(Bytes& in, Pattern& pattern) {
    for (int cells = 1 + in.below(12); cells > 0 && in.more(); --cells) {
        const int track = in.below(kTracks), row = in.below(kRows), subRow = in.below(4) == 0 ? 1 + in.below(3) : 0;
        DUVorudSubrow& cell = cellFor(pattern, track, row, subRow);
        cell.pitch = static_cast<std::uint16_t>(40 + in.below(40));
        std::string code;
        for (int n = 1 + in.below(3); n > 0; --n) code += (code.empty() ? "" : "; ") + statement(in, track, row);
        cell.formulas.set(9, code);
        if (in.below(3) == 0) cell.formulas.set(1 + in.below(3), std::to_string(in.below(100)));
    }
}

// The whole song as the editor evaluates it: row cells, then their sub-rows, each looked up
// again by position before it runs.
void evaluateInEditor(Formula::DUVorudParser& parser, Module& song, Pattern& pattern) {
    for (int t = 0; t < kTracks + 1; ++t)
        for (int r = 0; r < pattern.rowCount(); ++r) {
            for (int number = -1;;) {
                DUVorudRow* row = pattern.tracks[t] ? pattern.tracks[t]->findCell(r) : nullptr;
                DUVorudSubrow* next = nullptr;
                if (row && number < 0) {
                    next = row;
                } else if (row && row->subrows()) {
                    for (DUVorudSubrow& s : *row->subrows())
                        if (s.index > number) {
                            next = &s;
                            break;
                        }
                }
                if (!next) break;
                number = number < 0 ? 0 : next->index;
                if (next->formulas.empty()) continue;
                FormulaContext::begin(&parser, true);
                FormulaContext::CellPosition here;
                here.track = static_cast<std::uint16_t>(t);
                here.row = static_cast<std::uint16_t>(r);
                here.subRow = static_cast<std::uint16_t>(number);
                parser.evaluateEditorCell(*next, &song, &pattern, here, true);
            }
        }
    FormulaContext::current().pattern = nullptr;
    FormulaContext::current().module = nullptr;
}

struct Rig {
    Rig() {
        Formula::installCellCodeBuiltIns();
        engine.setFollowHostTempo(false);
        engine.setSampleRate(8000.0f);
        engine.module->reset(400.0, 1.0, 4);
    }
    Engine engine;
    Formula::DUVorudParser parser;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig* rig = new Rig;  // kept for the process: the engine is large
    Engine& engine = rig->engine;
    Module& song = *engine.module;
    // Only pattern 0 is played and addressed; resetting the whole song for every input would
    // cost more than running it.
    song.tempo = 400.0;
    song.speed = 1.0;
    Pattern& pattern = *song.pattern(0);
    pattern.clear(kRows);

    Bytes in(data, size);
    buildSong(in, pattern);
    if (in.below(2)) evaluateInEditor(rig->parser, song, pattern);

    // Playback of the pattern runs the row cells' code again, at every row it reaches.
    engine.buildAllPatternPlaylists(0, nullptr);
    engine.buildSongPlaylist(0, nullptr, 0);
    if (engine.playPattern(0, 0, 0)) {
        for (int block = 0; block < 20; ++block) engine.processBlock(256);
        engine.stop();
    }
    MessageRing::instance().drain([](std::string_view) {});
    return 0;
}
