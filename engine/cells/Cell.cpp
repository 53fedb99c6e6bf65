/*
 * Implements the editing side of pattern cells: emptying, comparing, copying, filling and
 * overwriting field groups, keeping a row's ordered sub-row list, and printing pitches as text.
 * The paste operations on a row work through the flag-driven field helpers of the sub-row type,
 * then repeat them for the source's sub-rows via findSubrow() and setSubrow(). When a row lets go
 * of its list through dropSubrows(), a per-thread chain of pins is asked first, so a list that
 * holds a running cell moves to a pin instead of being freed. Emptiness is marked per field: bit
 * 15 for pitch, -1, 0, 0xFFFF or '.' for the others.
 */
#include "engine/cells/Cell.h"

#include "engine/support/Constants.h"

#include <algorithm>

namespace TQ {

//==============================================================================
// Effect column

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower-case letters are not digits
}

// Built at compile time, so digits() also works while other static objects are still being
// initialised. Each entry is two characters and a zero: 0xA7 gives hex[10] and hex[7], the text
// "A7".
struct DigitTable {
    char text[256][3];
    constexpr DigitTable() : text() {
        const char* hex = "0123456789ABCDEF";
        for (int v = 0; v < 256; ++v) {
            text[v][0] = hex[v >> 4];
            text[v][1] = hex[v & 15];
            text[v][2] = 0;
        }
    }
};
constexpr DigitTable kDigits;

}  // namespace

bool DUVorudEffect::valueEmpty() const {
    // One unreadable digit makes the whole value empty: '0' with 'G' gives 0 and -1. The OR is
    // zero only when both digits are 0, so "10" and "01" both count as values.
    int h = hexDigit(high), l = hexDigit(low);
    return h < 0 || l < 0 || (h | l) == 0;
}

// '2' and 'F' give 2 * 16 + 15 = 47. The empty test must come first, or a -1 from hexDigit() would
// enter the sum.
int DUVorudEffect::value() const { return valueEmpty() ? 0 : hexDigit(high) * 16 + hexDigit(low); }

void DUVorudEffect::setValue(int v) {
    const char* d = digits(v);
    high = d[0];
    low = d[1];
}

// The mask keeps the index inside the table for any int: 256 gives "00" and -1 gives "FF". The
// returned text is static, so callers may hold the pointer.
const char* DUVorudEffect::digits(int v) { return kDigits.text[v & 0xFF]; }

//==============================================================================
// Sub-row

DUVorudSubrow::DUVorudSubrow(int newIndex) {
    index = static_cast<std::int16_t>(newIndex);
    DUVorudSubrow::clear();
}

// The index and the effect's terminator are left alone. A new field needs its empty value here and
// a matching test in isEmpty(), or a cleared cell would count as filled.
void DUVorudSubrow::clear() {
    pitch = Pitch::kEmpty;
    volume = -1;
    instrument = 0;
    code[0] = code[1] = 0;
    panning = -1;
    depth = 0xFFFF;
    effect.lead = 0;
    effect.command = '.';
    effect.high = '0';
    effect.low = '0';
    formulas.clear();
}

void DUVorudSubrow::assign(const DUVorudSubrow& source) {
    if (this == &source) return;
    pitch = source.pitch;
    instrument = source.instrument;
    code[0] = source.code[0];
    code[1] = source.code[1];
    volume = source.volume;
    panning = source.panning;
    depth = source.depth;
    effect.command = source.effect.command;
    effect.high = source.effect.high;
    effect.low = source.effect.low;
    effect.terminator = source.effect.terminator;
    formulas.assign(source.formulas);
}

bool DUVorudSubrow::effectMatches(char command, int high, int low) const {
    // An empty value reads as 0, so a cell with unreadable digits matches nibbles 0 and 0.
    int v = effect.value();
    return effect.command == command && (high == -1 || high == (v >> 4)) && (low == -1 || low == (v & 15));
}

void DUVorudSubrow::fillEmptyFrom(const DUVorudSubrow& source, int flags) {
    if ((flags & CellField::kPitch) && (pitch & 0x8000)) pitch = source.pitch;
    if ((flags & CellField::kInstrument) && instrument == 0) {
        // The code travels with the number: when the number is 0, this cell's own code is replaced
        // too, even by a source code of zeros.
        instrument = source.instrument;
        code[0] = source.code[0];
        code[1] = source.code[1];
    }
    if (flags & CellField::kVolume) {
        // Volume, panning and depth share one flag but are tested one by one, so a cell with only
        // a volume keeps it and still gains the source's panning and depth.
        if (volume == -1) volume = source.volume;
        if (panning == -1) panning = source.panning;
        if (depth == 0xFFFF) depth = source.depth;
    }
    // Command and value are filled independently, so a cell can keep its own digits and take only
    // the command, or the reverse.
    if ((flags & CellField::kCommand) && effect.command == '.') effect.command = source.effect.command;
    if ((flags & CellField::kValue) && effect.valueEmpty()) {
        effect.high = source.effect.high;
        effect.low = source.effect.low;
        effect.terminator = source.effect.terminator;
    }
}

void DUVorudSubrow::assignFields(const DUVorudSubrow& source, int flags) {
    if (flags & CellField::kPitch) pitch = source.pitch;
    if (flags & CellField::kInstrument) {
        instrument = source.instrument;
        code[0] = source.code[0];
        code[1] = source.code[1];
    }
    if (flags & CellField::kVolume) {
        volume = source.volume;
        panning = source.panning;
        depth = source.depth;
    }
    if (flags & CellField::kCommand) effect.command = source.effect.command;
    if (flags & CellField::kValue) {
        effect.high = source.effect.high;
        effect.low = source.effect.low;
        effect.terminator = source.effect.terminator;
    }
}

void DUVorudSubrow::resetFields(int flags) {
    if (flags & CellField::kPitch) pitch = Pitch::kEmpty;
    if (flags & CellField::kInstrument) {
        instrument = 0;
        code[0] = code[1] = 0;
    }
    if (flags & CellField::kVolume) {
        volume = -1;
        panning = -1;
        depth = 0xFFFF;
    }
    if (flags & CellField::kCommand) effect.command = '.';
    if (flags & CellField::kValue) effect.high = effect.low = '0';
    effect.lead = 0;
}

void DUVorudSubrow::copyFormulasFrom(const DUVorudSubrow& source, int flags) {
    std::uint32_t available = 0;
    for (const FormulaList::Node* n = source.formulas.head(); n; n = n->next)
        available |= FormulaList::copyFlagOf(n->member);
    // Groups for which the source has no formula drop out here, so this cell's formulas in those
    // groups are kept rather than removed.
    flags &= static_cast<int>(available);

    auto take = [&](int member) {
        const FormulaList::Node* n = source.formulas.find(member);
        // The text is copied before set() runs, because the source can be this very cell and set()
        // may change the node being read.
        std::string text = n ? n->text : std::string();
        formulas.set(member, text);
    };
    // Bits 0x80 and 0x100 lie outside kAll, so members 0 and 9 are copied only when the caller
    // sets those bits itself.
    if (flags & 0x80) take(0);
    if (flags & 0x01) take(1);
    if (flags & 0x02) take(2);
    // One flag covers three members: if the source has a formula for member 3 alone, members 4 and
    // 5 are set to empty text here.
    if (flags & 0x04) {
        take(3);
        take(4);
        take(5);
    }
    // Member 6 needs both bits left after the mask above; members 7 and 8 need one each.
    if ((flags & 0x18) == 0x18) take(6);
    if (flags & 0x08) take(7);
    if (flags & 0x10) take(8);
    if (flags & 0x100) take(9);
}

bool DUVorudSubrow::isEmpty(bool withFormulas) const {
    return (pitch & 0x8000) && volume == -1 && panning == -1 && depth == 0xFFFF && instrument == 0 &&
           effect.command == '.' && effect.valueEmpty() && (!withFormulas || formulas.count() == 0);
}

bool DUVorudSubrow::hasPitch() const { return !(pitch & 0x8000); }

bool DUVorudSubrow::startsNote() const {
    return instrument != 0 && effect.command != 'G' && effect.command != 'L';
}

bool DUVorudSubrow::equals(const DUVorudSubrow& o) const {
    return pitch == o.pitch && volume == o.volume && panning == o.panning && depth == o.depth &&
           instrument == o.instrument && effect.command == o.effect.command && effect.high == o.effect.high &&
           effect.low == o.effect.low && formulas == o.formulas;
}

//==============================================================================
// Row

DUVorudRow::DUVorudRow(int newIndex) : DUVorudSubrow(newIndex) {}

// Unlike assign(), construction takes over the index as well. The list is copied element by
// element, so the two rows never share sub-rows.
DUVorudRow::DUVorudRow(const DUVorudRow& other)
    : DUVorudSubrow(other),
      ICell(),
      subrows_(other.subrows_ ? std::make_unique<SubrowList>(*other.subrows_) : nullptr) {}

void DUVorudRow::clear() {
    DUVorudSubrow::clear();
    dropSubrows();
}

void DUVorudRow::dropSubrows() {
    // The list pointer is null afterwards either way: keep() moves the list out when it returns
    // true, and reset() frees it otherwise.
    if (subrows_ && !SubrowPin::keep(subrows_)) subrows_.reset();
}

bool DUVorudRow::isEmpty() const { return DUVorudSubrow::isEmpty(true) && !subrows_; }

bool DUVorudRow::hasPitch() const {
    if (DUVorudSubrow::hasPitch()) return true;
    if (subrows_)
        for (const DUVorudSubrow& s : *subrows_)
            if (s.hasPitch()) return true;
    return false;
}

ICell& DUVorudRow::assign(const ICell& other) { return assign(other.asRow()); }

DUVorudRow& DUVorudRow::assign(const DUVorudRow& source) {
    if (this == &source) return *this;
    DUVorudSubrow::assign(source);
    if (source.subrows_) {
        // The copy is finished before the old list goes, so if copying throws, the row still has
        // its sub-rows, although its own fields have already changed.
        auto copy = std::make_unique<SubrowList>(*source.subrows_);
        dropSubrows();
        subrows_ = std::move(copy);
    } else {
        dropSubrows();
    }
    return *this;
}

// The number is not range-checked here, so callers must stay within 1 to 63 for sub-rows.
// Inserting into the list moves no element, so references returned earlier remain valid.
DUVorudSubrow& DUVorudRow::setSubrow(int number, const DUVorudSubrow& subrow) {
    if (number == 0) {
        DUVorudSubrow::assign(subrow);
        return *this;
    }
    if (!subrows_) subrows_ = std::make_unique<SubrowList>();
    // Stops at the first sub-row not below the number. With sub-rows 2 and 5, number 3 stops at 5
    // and is inserted before it, while number 5 assigns into the existing one.
    auto it = subrows_->begin();
    while (it != subrows_->end() && it->index < number) ++it;
    if (it != subrows_->end() && it->index == number) {
        it->assign(subrow);
        return *it;
    }
    auto stored = subrows_->emplace(it, subrow);
    // The copied sub-row brought its source's index along; without this line the ascending order
    // would break.
    stored->index = static_cast<std::int16_t>(number);
    return *stored;
}

DUVorudSubrow* DUVorudRow::findSubrow(int number) {
    if (number == 0) return this;
    if (subrows_)
        for (DUVorudSubrow& s : *subrows_)
            if (s.index == number) return &s;
    return nullptr;
}

const DUVorudSubrow* DUVorudRow::findSubrow(int number) const {
    // Dropping const is harmless here because the other overload only searches and changes
    // nothing.
    return const_cast<DUVorudRow*>(this)->findSubrow(number);
}

bool DUVorudRow::hasFilledSubrows() const {
    if (subrows_)
        for (const DUVorudSubrow& s : *subrows_)
            if (s.index > 0 && s.holdsData()) return true;
    return false;
}

// The sub-row step of the searches: `number` itself when it holds data; else forward the next
// sub-row number (filled or not), backward the last of the filled run that starts at the row.
int DUVorudRow::findFilledSubrow(int number, SearchDirection direction) const {
    const DUVorudSubrow* s = findSubrow(number);
    if (s && s->holdsData()) return number;
    switch (direction) {
        case SearchDirection::None: return -1;
        case SearchDirection::Forward:
            // Relies on ascending order: the first larger number is the nearest. With sub-rows 4
            // and 8, a search from 5 gives 8 even if 8 is empty.
            if (subrows_)
                for (const DUVorudSubrow& sub : *subrows_)
                    if (sub.index > number) return sub.index;
            return -1;
        case SearchDirection::Backward: {
            // With the row and sub-rows 1 and 2 filled, 3 empty and 4 filled, a search back from a
            // missing 6 gives 2, since the loop stops at 3. An empty row starts at -1, but a
            // filled first sub-row can still be found.
            int found = holdsData() ? 0 : -1;
            if (subrows_)
                for (const DUVorudSubrow& sub : *subrows_) {
                    if (sub.index >= number || !sub.holdsData()) break;
                    found = sub.index;
                }
            return found;
        }
    }
    return -1;
}

// Fields outside the flags stay empty in the new sub-row, and formulas are not taken over, because
// assignFields() does not touch them.
void DUVorudRow::storeFlaggedCopy(const DUVorudSubrow& source, int flags) {
    DUVorudSubrow fresh(source.index);
    fresh.assignFields(source, flags);
    setSubrow(source.index, fresh);
}

void DUVorudRow::mergeFrom(const DUVorudRow& source, int flags) {
    fillEmptyFrom(source, flags);
    if (flags & CellField::kFormulas) {
        std::uint32_t present = 0;
        for (const FormulaList::Node* n = formulas.head(); n; n = n->next)
            present |= FormulaList::copyFlagOf(n->member);
        // Groups in which this row already has a formula are masked out, so merging adds formulas
        // without replacing any. Sub-rows take no part in a formula merge.
        copyFormulasFrom(source, flags & ~static_cast<int>(present));
        return;
    }
    // Excluding the row itself also means that the loop below never inserts into the list it is
    // walking.
    if (!source.subrows_ || &source == this) return;
    for (const DUVorudSubrow& s : *source.subrows_) {
        if (DUVorudSubrow* target = findSubrow(s.index))
            target->fillEmptyFrom(s, flags);
        else
            storeFlaggedCopy(s, flags);
    }
}

void DUVorudRow::overwriteFrom(const DUVorudRow& source, int flags) {
    if (flags & CellField::kFormulas) {
        copyFormulasFrom(source, flags);
        return;
    }
    if (&source == this) return;  // every field group would take its own value
    assignFields(source, flags);
    // With all groups flagged the old sub-rows go entirely, formulas included. With fewer, they
    // keep their other fields and formulas; one left empty stays in the list, so the row still
    // does not count as empty.
    if (subrows_) {
        if (flags == CellField::kAll)
            dropSubrows();
        else
            for (DUVorudSubrow& s : *subrows_) s.resetFields(flags);
    }
    if (!source.subrows_) return;
    for (const DUVorudSubrow& s : *source.subrows_) {
        DUVorudSubrow* target = findSubrow(s.index);
        if (target && target->holdsData())
            target->assignFields(s, flags);
        else
            storeFlaggedCopy(s, flags);
    }
}

//==============================================================================
// Cells pinned by running code

namespace {
// Head of this thread's chain of pins, linked through outer_ from the newest to the oldest.
thread_local SubrowPin* innermostPin = nullptr;
}

SubrowPin::SubrowPin(const DUVorudSubrow& cell) : cell_(&cell), outer_(innermostPin), owner_(this) {
    // The nearest pin of the same cell already points to that cell's first pin, so one step finds
    // the owner. The dropped state then lives in one place for all pins of a cell.
    for (SubrowPin* p = outer_; p; p = p->outer_)
        if (p->cell_ == cell_) {
            owner_ = p->owner_;
            break;
        }
    innermostPin = this;
}

// Pins must end in the reverse order of their creation, on the same thread, or the chain would
// point to a pin that is gone. A kept list is freed just after this body, with the members.
SubrowPin::~SubrowPin() { innermostPin = outer_; }

bool SubrowPin::keep(std::unique_ptr<DUVorudRow::SubrowList>& list) {
    // Compares addresses, not sub-row numbers, so a pin on a row itself never matches. It reads
    // through the list pointer and must not be called once the list has been moved.
    auto holds = [&list](const DUVorudSubrow* cell) {
        for (const DUVorudSubrow& s : *list)
            if (&s == cell) return true;
        return false;
    };
    SubrowPin* keeper = nullptr;
    // There is no break on purpose of the result: later hits are further out, so the last one
    // found is the outermost. Pins already dropped are passed over, as their cells sit in a list
    // handed over earlier.
    for (SubrowPin* p = innermostPin; p; p = p->outer_)
        if (p->owner_ == p && !p->dropped_ && holds(p->cell_)) keeper = p;
    if (!keeper) return false;
    // Every pin of a sub-row in this list now holds a cell outside the song.
    for (SubrowPin* p = innermostPin; p; p = p->outer_)
        if (p->owner_ == p && !p->dropped_ && holds(p->cell_)) p->dropped_ = true;
    // The outermost such pin ends last, so it holds the list.
    keeper->kept_ = std::move(list);
    return true;
}

//==============================================================================
// Shared default cells

const DUVorudRow& defaultRow() {
    // Built on the first call and shared by all later callers.
    static const DUVorudRow row(-1);
    return row;
}

const DUVorudRowData& defaultRowData() {
    static const DUVorudRowData row(-1);
    return row;
}

const DUVorudSubrow& defaultSubrow() {
    static const DUVorudSubrow subrow(0);
    return subrow;
}

//==============================================================================
// Pitch text

void formatPitch(std::uint16_t pitch, char* text, int scheme) {
    auto put = [text](const char* three) {
        text[0] = three[0];
        text[1] = three[1];
        text[2] = three[2];
    };
    if (pitch & 0x8000) return put("...");
    int note = pitch & 0x7F;
    if (note == Pitch::kDitto) return put("\"\"\"");
    if (note == Pitch::kCut) return put("^^^");
    if (note == Pitch::kOff) return put("===");

    double v = note;
    // The offset can exceed a semitone, so it is added before octave and semitone are split: note
    // 60 with offset 120 becomes 61.2, semitone 1 of octave 5.
    if ((pitch & 0xFF) <= 120) v += ((pitch >> 8) & 0x7F) * 0.01;
    int octave = static_cast<int>(v / 12);
    double r = v - 12.0 * octave;
    // The clamp keeps the index inside the twelve-entry tables even if rounding pushes the
    // remainder just outside 0 to 12.
    int semitone = std::clamp(static_cast<int>(r), 0, 11);
    double fraction = r - semitone;

    static const char* const kBelowHalf[12] = {"C-", "Db", "D-", "Eb", "E-", "F-", "Gb", "G-", "Ab", "A-", "Bb", "B-"};
    static const char* const kFromHalf[12] = {"C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-", "C-"};
    const char* name;
    if (fraction == 0) {
        // The naming scheme matters only for exact notes; notes with a fraction use the two fixed
        // tables. For 0x193C, note 60 plus 0.25 gives "C-5"; for 0x323C, 60.5 gives "C#5".
        name = noteNameBlock(scheme)[2 * semitone];
    } else if (fraction < 0.5) {
        name = kBelowHalf[semitone];
    } else {
        name = kFromHalf[semitone];
        // From half a semitone above B the name is the next octave's C: 71.5 has octave 5 and
        // semitone 11, and is written "C-6".
        if (semitone == 11) ++octave;
    }
    text[0] = name[0];
    text[1] = name[1];
    // Octave 10 (at most 124 plus a fine offset) does not fit one decimal digit: 'A' as in hex.
    text[2] = static_cast<char>(octave < 10 ? '0' + octave : 'A' + (octave - 10));
}

}  // namespace TQ
