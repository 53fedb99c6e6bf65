/*
 * Binds a code popup to a cell of the pattern grid and gives it the keyword, information bar and
 * cell-address services it needs. bindCell comes first: it stores the grid and a copy of the
 * cursor cell, against which addresses are later written and evaluated. Picking an address starts
 * from savedText, where markAddressForPick puts a placeholder, and insertPickedAddress builds the
 * finished text from it and the grid's current cursor. parseAddressAt goes the other way, from the
 * token at the caret to a cell. The token finders work on the text of whichever edit box
 * activeEdit() returns, and report nothing found when there is none.
 */
#include "ui/panels/CodeUI.h"

#include "engine/core/Engine.h"
#include "engine/formula/CodeErrors.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/ParserError.h"
#include "engine/formula/SynthAttributes.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "engine/formula/TypedValue.h"
#include "engine/model/Module.h"
#include "platform/Mutex.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/WidgetServices.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace TQ {
namespace {

constexpr int kHelpContextCommand = 16;
// The characters of an @label after the "@" (capitals end it, as the language reads labels).
constexpr std::string_view kLabelCharacters = "0123456789_abcdefghijklmnopqrstuvwxyz";
constexpr int kAddressLockWait = 1000;

}  // namespace

// The list is built on the first call, and the same object is returned afterwards, so entries made
// through one popup are seen by the others.
CodeErrors& editorCodeErrors() {
    static CodeErrors list;
    return list;
}

// A missing channel record or a leader outside 0 to kGridChannels - 1 falls back to the track
// itself, so a valid track in gives a valid track out. With a stored leader of -1, track 5 yields
// 5.
int groupLeaderOf(const Module& song, int track) {
    const Channel* record = song.channel(track);
    return record && record->groupLeader >= 0 && record->groupLeader < kGridChannels ? record->groupLeader : track;
}

DUVorudUI_Code::DUVorudUI_Code(const Rect& r, DUVorudEditor* owner)
    : DUVorudUI(r, IBitmapPtr(), owner, DUVorudClass::kCodeEditorPopup, Control::defaultStyle()) {}

void DUVorudUI_Code::setDirty(bool flag) {
    DUVorudUI::setDirty(flag);
    if (editor && editor->patternEditor) editor->patternEditor->markDirty(true, -1);
}

Control::Value DUVorudUI_Code::onKey(const KeyCode& key) {
    // Help is tested before the edit box gets the key; otherwise a busy box would swallow it.
    if (keyCommands().commandForKey("", key) == kHelpContextCommand) {
        showHelp(kCodeReferencePage, kCodeReferenceMode);
        return Value::integer(0);
    }
    DUVorudCodeEdit* box = activeEdit();
    if (box && box->isActive()) {
        box->onKey(key);
        return Value::integer(1);
    }
    return Value::integer(0);
}

void DUVorudUI_Code::getText(std::string& out) {
    DUVorudCodeEdit* box = activeEdit();
    out = box ? box->getText() : std::string();
}

const char* DUVorudUI_Code::title() {
    // The returned pointer refers to this static buffer, which all popups using this method share,
    // so a call on one popup also overwrites the text got from another.
    static std::string line;
    line.clear();
    // Null usage or description becomes an empty string, because building a std::string from a
    // null pointer is undefined.
    if (const CodeKeyword* k = currentKeyword())
        line = std::string(k->usage ? k->usage : "") + " - " + (k->description ? k->description : "");
    else if (DUVorudCodeEdit* box = activeEdit()) line = box->completion.hint;
    return line.c_str();
}

const CodeKeyword* DUVorudUI_Code::currentKeyword() {
    DUVorudCodeEdit* box = activeEdit();
    return box ? box->completion.selected : nullptr;
}

bool DUVorudUI_Code::liveValueText(std::string& out) {
    const CodeKeyword* k = currentKeyword();
    if (!k || k->id < 0 || !grid || !grid->edit.engine) return false;
    Formula::CodeSynth* synth = grid->edit.engine->master().synth();
    if (!synth) return false;
    // The channel is that of the grid's cursor now, not of the bound cell, so the value follows
    // the cursor while the popup is open.
    const int channel = grid->edit.cursor.track;
    if (channel < 0 || channel >= kGridChannels) return false;
    const int patch = synth->channelPatch(channel);
    if (patch < 0 || patch >= 128) return false;
    const float* parameter = synth->patchParameter(patch, k->id);
    if (!parameter) return false;
    char printed[48];
    // Rounds to a whole number, so 63.7 prints as 64. The buffer has room for the largest finite
    // float, 39 digits and a sign. The text is appended to what the caller already has in out.
    std::snprintf(printed, sizeof printed, "%.0f", static_cast<double>(*parameter));
    out += printed;
    return true;
}

Module* DUVorudUI_Code::boundSong() const { return grid ? grid->module : nullptr; }

// Passing null only drops the grid; cell and pattern keep their former values, so check the grid
// before relying on them.
void DUVorudUI_Code::bindCell(DUVorudPatternUI* g) {
    grid = g;
    if (!grid) return;
    // This is a copy, so the cursor can move away during picking while relative addresses still
    // count from the cell the popup was opened on.
    cell = grid->edit.cursor;
    if (const Module* shown = boundSong()) cell.track = static_cast<std::int16_t>(groupLeaderOf(*shown, cell.track));
    pattern = grid->pattern ? grid->pattern->index : 0;
    if (!infoBar) return;
    infoBar->setCodePopup(this);
    if (infoBar->isShownSteady()) {
        infoBarBefore = true;
        // Brings back the visibility the bar had when a popup was last closed; infoBarWhileOpen
        // starts as true, so the first opening shows it.
        infoBar->show(infoBarWhileOpen, false);
        infoBar->setSize(2);
    } else {
        infoBarBefore = false;
    }
}

void DUVorudUI_Code::close() {
    if (!infoBar) return;
    infoBar->setSize(0);
    // Must be read before show() below changes the visibility, since this is the state the next
    // bindCell restores.
    infoBarWhileOpen = infoBar->isShownSteady();
    infoBar->show(infoBarBefore, false);
}

void DUVorudUI_Code::addressText(const Position& target, std::string& out, bool withChannel) const {
    out = "[";
    // Tracks are written from 1 but stored from 0. From a bound cell at track 0, row 5, sub-row 0,
    // the target track 2, row 12, sub-row 3 becomes [3:12'3], while track 0, row 12, sub-row 0 is
    // just [12].
    if (withChannel || target.track != cell.track) out += std::to_string(target.track + 1) + ":";
    out += std::to_string(target.row);
    // The language reads a sub-row after an apostrophe; "[12.2]" would read back as row 12.
    if (target.subrow != cell.subrow) out += "'" + std::to_string(target.subrow);
    out += "]";
}

// savedText itself is left unchanged, so this can run again for each new cursor position. With
// "a=$ADR$+1" and the cursor on row 7 of the bound track and sub-row, out becomes "a=[7]+1" and
// the result is 2 + 3 = 5. Without a placeholder, out is the saved text and the result is 0.
int DUVorudUI_Code::insertPickedAddress(std::string& out) {
    if (!grid) return 0;
    out = savedText;
    const std::string_view placeholder = kPlaceholder;
    for (std::size_t at = out.find('$'); at != std::string::npos; at = out.find('$', at + 1)) {
        // A dollar sign that does not begin the whole placeholder is ordinary text and is passed
        // over.
        if (std::string_view(out).substr(at, placeholder.size()) != placeholder) continue;
        std::string address;
        addressText(grid->edit.cursor, address, false);
        out.replace(at, placeholder.size(), address);
        return static_cast<int>(at + address.size());
    }
    return 0;
}

// Walks back to the nearest @, then forward over label characters, and accepts the token only if
// the position lies before its end. In "x+@ab1*2" the label covers 2 to 5, so position 5 gives
// length 4 and position 6 gives 0. The start pointer points into the box's text and is good only
// until that text changes.
int DUVorudUI_Code::labelTokenAt(const char** start, int position) {
    DUVorudCodeEdit* box = activeEdit();
    if (!box) return 0;
    const std::string& code = box->getText();
    if (code.empty()) return 0;
    const int size = static_cast<int>(code.size());
    const int from = std::clamp(position < 0 ? box->getCaret() : position, 0, size - 1);
    int at = from;
    while (at >= 0 && code[static_cast<std::size_t>(at)] != '@') --at;
    if (at < 0) return 0;
    int end = at + 1;
    while (end < size && kLabelCharacters.find(code[static_cast<std::size_t>(end)]) != std::string_view::npos) ++end;
    // The unclamped position is needed here: in "@ab" with the caret at 3, the clamped value 2
    // would wrongly count as inside the label.
    const int pos = position < 0 ? box->getCaret() : position;
    if (pos >= end) return 0;
    if (start) *start = code.c_str() + at;
    return end - at;
}

int DUVorudUI_Code::addressTokenAt(const char** start, int position) {
    if (const int label = labelTokenAt(start, position)) return label;
    DUVorudCodeEdit* box = activeEdit();
    if (!box) return 0;
    const std::string& code = box->getText();
    const int size = static_cast<int>(code.size());
    const int caret = std::clamp(position < 0 ? box->getCaret() : position, 0, size);
    int open = -1;
    // Scans outwards counting brackets, so nested pairs are skipped, and a bracket right at the
    // caret belongs to its own pair. In "[1+[2]]", caret 2 finds 0 and 6 (length 7), while caret 5
    // finds 3 and 5 (length 3).
    for (int i = caret, depth = 0; i >= 0; --i) {
        // The caret may stand after the last character, where there is nothing to read.
        if (i == size) continue;
        const char c = code[static_cast<std::size_t>(i)];
        if (c == '[') ++depth;
        if (c == ']' && i != caret) --depth;
        if (depth == 1) {
            open = i;
            break;
        }
    }
    if (open < 0) return 0;
    int close = -1;
    for (int i = caret, depth = 0; i < size; ++i) {
        const char c = code[static_cast<std::size_t>(i)];
        if (c == ']') ++depth;
        if (c == '[' && i != caret) --depth;
        if (depth == 1) {
            close = i;
            break;
        }
    }
    if (close < 0) return 0;
    if (start) *start = code.c_str() + open;
    return close - open + 1;
}

// On success the result points at the caller's own out; on failure it is null and out is
// untouched.
Position* DUVorudUI_Code::parseAddressAt(Position& out) {
    DUVorudCodeEdit* box = activeEdit();
    Module* shownSong = boundSong();
    if (!box || !grid || !shownSong || !grid->pattern) return nullptr;
    const char* start = nullptr;
    const int length = addressTokenAt(&start, -1);
    if (length <= 0 || !start) return nullptr;
    const std::string& code = box->getText();
    std::size_t first = static_cast<std::size_t>(start - code.c_str());
    if (code[first] == '[') {
        // A label written right before the bracket belongs to the address.
        std::size_t at = first;
        while (at > 0 && kLabelCharacters.find(code[at - 1]) != std::string_view::npos) --at;
        if (at > 0 && code[at - 1] == '@') first = at - 1;
    }
    // Covers the label and the bracket together. For "@ab[3]" with the caret on the 3, the bracket
    // starts at 3 with length 3 and first is 0, giving 3 + 3 - 0 = 6 characters.
    const std::string token = code.substr(first, static_cast<std::size_t>(start - code.c_str()) + length - first);
    // The comparison depends on the order of TransportMode: song and the modes declared after it
    // are refused.
    if (Engine* player = grid->edit.engine; player && player->transport().mode() >= TransportMode::song) return nullptr;
    MutexLock lock(*shownSong, kAddressLockWait);
    if (!lock.taken()) return nullptr;
    Formula::DUVorudParser parser;
    try {
        parser.SetExpr(token);
    } catch (const mu::ParserError&) {
        return nullptr;  // no address: the caller starts from the top-left cell
    }
    FormulaContext& formula = FormulaContext::begin(&parser, false);
    formula.module = shownSong;
    formula.pattern = grid->pattern;
    // Relative addresses are evaluated from the bound cell, the same base addressText writes them
    // against.
    formula.position.track = static_cast<std::uint16_t>(cell.track);
    formula.position.row = static_cast<std::uint16_t>(cell.row);
    formula.position.subRow = static_cast<std::uint16_t>(cell.subrow);
    formula.position.member = 0;
    const double result = parser.evaluateText(token, false);
    // Only a cell of the bound pattern counts: a number or any other value would put the cursor
    // on whatever its bits hold.
    if (!Formula::isAddress(result)) return nullptr;
    const Formula::CellAddress address = Formula::CellAddress::fromValue(result);
    if (address.track < 0 || address.track >= kGridChannels || address.row >= grid->pattern->rowCount()) return nullptr;
    // Sub-row 0 is accepted without a lookup, so a cell with nothing stored is still a valid
    // target.
    if (address.subRow != 0) {
        const DUVorudRow* row = grid->pattern->trackAt(address.track).findCell(address.row);
        if (!row || !row->findSubrow(address.subRow)) return nullptr;
    }
    out = {static_cast<std::int16_t>(address.track), 0, static_cast<std::int16_t>(address.row),
           static_cast<std::int16_t>(address.subRow)};
    return &out;
}

// Tries a bracket, then a label, then plain insertion at the caret. "a=[3]+1" with the caret at 3
// is saved as "a=$ADR$+1". The box's own text is not changed here.
void DUVorudUI_Code::markAddressForPick() {
    DUVorudCodeEdit* box = activeEdit();
    if (!box) return;
    savedText = box->getText();
    const std::size_t caret =
        static_cast<std::size_t>(std::clamp(box->getCaret(), 0, static_cast<int>(savedText.size())));
    const std::size_t open = caret < savedText.size() ? savedText.rfind('[', caret) : savedText.rfind('[');
    if (open != std::string::npos) {
        const std::size_t close = savedText.find(']', caret);
        const std::size_t count = close == std::string::npos ? savedText.size() - open : close - open + 1;
        savedText.replace(open, count, kPlaceholder);
        return;
    }
    // A label with no bracket around the caret: the label itself is what the address replaces.
    const char* start = nullptr;
    if (const int length = labelTokenAt(&start, -1)) {
        // The offset is taken in the box's text but applies to savedText, which is still an
        // identical copy at this point.
        savedText.replace(static_cast<std::size_t>(start - box->getText().c_str()), static_cast<std::size_t>(length),
                          kPlaceholder);
        return;
    }
    savedText.insert(caret, kPlaceholder);
}

// Turning picking on records the grid's scroll origin and turning it off puts it back, so the
// calls must come in pairs: a second "on" overwrites the saved origin, and an "off" with no
// earlier "on" scrolls to 0, 0.
void DUVorudUI_Code::setPickMode(bool on) {
    pickMode = on;
    if (grid) {
        if (on) {
            savedScroll[0] = grid->edit.origin.firstX;
            savedScroll[1] = grid->edit.origin.firstY;
        } else {
            grid->edit.origin.firstX = savedScroll[0];
            grid->edit.origin.firstY = savedScroll[1];
        }
    }
    if (infoBar) infoBar->show(on, false);
}

}  // namespace TQ
