// A cell: one row of one track of a pattern. It holds a pitch, an instrument, volume, panning
// and depth, one effect (command letter and two hexadecimal digits) and formulas. A row may
// carry sub-rows (numbered 1 to 63) that sit between it and the next row.
//
// Tracks own their row cells through ICell. The editors copy, mix and overwrite cells field
// group by field group, selected by the CellField flags.
#pragma once

#include "engine/cells/FormulaList.h"
#include "engine/cells/Position.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>

namespace TQ {

struct FileBuffer;
struct XmlElement;

/// Field groups selected by the copy, fill and merge operations.
namespace CellField {
inline constexpr int kPitch = 0x01;
inline constexpr int kInstrument = 0x02;  // number and two-character code
inline constexpr int kVolume = 0x04;      // volume, panning and depth together
inline constexpr int kCommand = 0x08;
inline constexpr int kValue = 0x10;     // both digits and the byte after them
inline constexpr int kFormulas = 0x40;  // formulas instead of fields
inline constexpr int kAll = 63;
}  // namespace CellField

/// Pitch values: bits 0-6 the note (0-119 = C-0 to B-9, or one of the specials); bits 8-14 a
/// fine offset in hundredths of a semitone, counted when the low byte is 120 or less; bit 15
/// set = no pitch.
namespace Pitch {
inline constexpr std::uint16_t kEmpty = 0xFFFF;
inline constexpr int kDitto = 125;
inline constexpr int kCut = 126;
inline constexpr int kOff = 127;
}  // namespace Pitch

/// The effect column: a byte that stays 0, then the command and the two value digits, which
/// read as one three-character text, and a terminating byte.
struct DUVorudEffect {
    char lead = 0;
    char command = '.';  // '.' = none; an upper-case letter or a digit
    char high = '0';
    char low = '0';
    char terminator = 0;

    /// The command and both digits as a three-character text.
    const char* text() const { return &command; }
    /// Empty when a digit is not one of '0'-'9', 'A'-'F', or when the digits give 0.
    bool valueEmpty() const;
    /// The value 0 to 255 (0 when empty).
    int value() const;
    /// Both digits from a value 0 to 255 (taken modulo 256).
    void setValue(int value);
    /// Two upper-case hexadecimal digits of a value 0 to 255.
    static const char* digits(int value);
};
static_assert(sizeof(DUVorudEffect) == 5);

/// The value of one effect parameter character: '0'-'9' 0-9, 'A'-'F' 10-15, ':' 1; -1 for any
/// other character (lower case included).
constexpr int effectDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c == ':') return 1;
    return -1;
}

/// The plain fields of a cell.
struct DUVorudSubrowData {
    std::uint16_t pitch = Pitch::kEmpty;
    std::int16_t volume = -1;     // 0 to 64
    std::int16_t instrument = 0;  // 1 to 99 song instruments, above the built-in library
    char code[2] = {0, 0};        // two-letter instrument name, set only while the number is 0
    std::int16_t panning = -1;    // 0 left, 32 centre, 64 right
    std::uint16_t depth = 0xFFFF;  // 0 front to 64 back
    DUVorudEffect effect;
    std::int16_t index = 0;  // row number, sub-row number, or -1 for the shared default cells
    FormulaList formulas;
};

// Pitch and volume, instrument and code, panning and depth each pair into 32 bits.
static_assert(offsetof(DUVorudSubrowData, volume) == 2);
static_assert(offsetof(DUVorudSubrowData, instrument) == 4);
static_assert(offsetof(DUVorudSubrowData, code) == 6);
static_assert(offsetof(DUVorudSubrowData, panning) == 8);
static_assert(offsetof(DUVorudSubrowData, depth) == 10);
static_assert(offsetof(DUVorudSubrowData, effect) == 12);

class DUVorudSubrow : public DUVorudSubrowData {
public:
    explicit DUVorudSubrow(int index = 0);
    DUVorudSubrow(const DUVorudSubrow&) = default;
    // Cells are copied with assign(), which keeps the target's index.
    DUVorudSubrow& operator=(const DUVorudSubrow&) = delete;
    virtual ~DUVorudSubrow() = default;

    /// Every field empty, formulas freed; the index is kept.
    virtual void clear();
    /// Reads a `row` element positioned after its opening tag: attributes, then the children
    /// `effect` and `formula` up to the closing `row` (a nested `row` is skipped whole). False
    /// when the text ends first.
    virtual bool readXml(FileBuffer& reader, XmlElement& element);
    /// True when the command is `command` and the value's nibbles match `high` and `low`
    /// (-1 matches any); an empty value counts as 0.
    virtual bool effectMatches(char command, int high, int low) const;
    /// For each flagged field group, copies the source's where this cell's is empty.
    virtual void fillEmptyFrom(const DUVorudSubrow& source, int flags);
    /// A `row` element with its formulas, closed (nothing for index -1).
    virtual void writeXml(std::FILE* file) const;
    virtual bool isEmpty(bool withFormulas) const;
    /// Pitch bit 15 clear (ditto, cut and off count as pitches).
    virtual bool hasPitch() const;

    /// Copies the fields and a deep copy of the formulas; not the index, not the first effect
    /// byte, not sub-rows.
    void assign(const DUVorudSubrow& source);
    /// For each flagged field group, copies the source's unconditionally.
    void assignFields(const DUVorudSubrow& source, int flags);
    /// Empties the flagged field groups (digits become "00") and zeroes the first effect byte.
    void resetFields(int flags);
    /// Formula copy: with the flags reduced to the groups for which the source has formulas,
    /// each selected member takes the source's text, or is removed when the source has none.
    void copyFormulasFrom(const DUVorudSubrow& source, int flags);
    /// The cell attacks a new note: an instrument and no tone portamento ('G' or 'L').
    bool startsNote() const;
    /// Same pitch, volume, panning, depth, instrument number, effect command and digits, and
    /// formulas. The instrument code, index and sub-rows are not compared.
    bool equals(const DUVorudSubrow& other) const;
    /// Not empty, formulas counted.
    bool holdsData() const { return !isEmpty(true); }

protected:
    /// Reads the attributes shared by rows and sub-rows (after setting the index and clearing).
    void readAttributes(const XmlElement& element);
    /// Opens the `row` element and writes the formulas.
    void writeOpening(std::FILE* file) const;
    /// Reads an `effect` child element into the effect column.
    void readEffectElement(const XmlElement& element);
};

class DUVorudRow;

/// How a track owns its row cells.
class ICell {
public:
    virtual ~ICell() = default;
    virtual bool isType(int t) const { return type() == t; }
    /// 0 a plain row cell, 1 a data cell.
    virtual int type() const = 0;
    virtual DUVorudRow& asRow() = 0;
    virtual const DUVorudRow& asRow() const = 0;
    virtual void clear() = 0;
    virtual bool readXml(FileBuffer& reader, XmlElement& element) = 0;
    virtual void writeXml(std::FILE* file) const = 0;
    virtual bool isEmpty() const = 0;
    virtual bool hasPitch() const = 0;
    virtual ICell& assign(const ICell& other) = 0;
};

/// A row cell with its sub-row list (null until the first sub-row is stored).
class DUVorudRow : public DUVorudSubrow, public ICell {
public:
    /// Doubly linked, ascending sub-row numbers 1 to 63, each at most once.
    using SubrowList = std::list<DUVorudSubrow>;

    explicit DUVorudRow(int index = 0);
    DUVorudRow(const DUVorudRow& other);
    ~DUVorudRow() override = default;

    int type() const override { return 0; }
    DUVorudRow& asRow() override { return *this; }
    const DUVorudRow& asRow() const override { return *this; }

    /// The fields cleared and the sub-row list deleted.
    void clear() override;
    /// Reads a `row` element positioned after its opening tag into this row (cleared first),
    /// with its sub-rows, effect and formula children. False when the text ends before the
    /// closing `row`.
    bool readXml(FileBuffer& reader, XmlElement& element) override;
    /// The `row` element with its formulas and sub-rows.
    void writeXml(std::FILE* file) const override;
    using DUVorudSubrow::isEmpty;
    /// Empty with formulas counted and no sub-row list (an existing list, even of empty
    /// sub-rows, counts as content).
    bool isEmpty() const override;
    /// Its own pitch or any sub-row's.
    bool hasPitch() const override;
    ICell& assign(const ICell& other) override;
    /// DUVorudSubrow::assign, then the sub-row list becomes a copy of the source's (deleted
    /// when the source has none).
    DUVorudRow& assign(const DUVorudRow& source);

    /// The editors' mix paste: fills what is empty, adds formulas the row lacks (0x40), and
    /// fills or adds the source's sub-rows.
    virtual void mergeFrom(const DUVorudRow& source, int flags);
    /// The editors' overwrite paste: formula copy (0x40), or the flagged field groups of the row
    /// and of the sub-rows replaced by the source's.
    virtual void overwriteFrom(const DUVorudRow& source, int flags);

    /// Stores a sub-row: number 0 assigns into the row itself; otherwise an existing sub-row of
    /// that number is assigned, else a copy is inserted in number order. Returns the stored one.
    DUVorudSubrow& setSubrow(int number, const DUVorudSubrow& subrow);
    /// Number 0 is the row itself; null when there is no sub-row of that number.
    DUVorudSubrow* findSubrow(int number);
    const DUVorudSubrow* findSubrow(int number) const;
    /// Some sub-row above 0 is not empty (formulas counted).
    bool hasFilledSubrows() const;
    /// The sub-row step within this row (see the .cpp); -1 when none.
    int findFilledSubrow(int number, SearchDirection direction) const;

    SubrowList* subrows() { return subrows_.get(); }
    const SubrowList* subrows() const { return subrows_.get(); }
    void deleteSubrows() { dropSubrows(); }

private:
    // Every way the sub-row list goes away passes here, so that a sub-row whose code is running
    // outlives the list (see SubrowPin).
    void dropSubrows();
    // Stores a new sub-row made of the flagged fields of `source`, as the pastes do.
    void storeFlaggedCopy(const DUVorudSubrow& source, int flags);

    std::unique_ptr<SubrowList> subrows_;
};

/// Keeps a cell alive while its own code runs. Code may delete the sub-rows of any row, the
/// running cell's included (clear, copy); a row that drops the list holding a pinned sub-row
/// hands the list to the pin instead of freeing it, and the pin frees it when it ends. The
/// cell then still reads and writes safely, but no longer belongs to the song: `dropped()`
/// tells the evaluator to stop and store nothing. Pins nest per thread; a second pin of the
/// same cell defers to the first.
class SubrowPin {
public:
    explicit SubrowPin(const DUVorudSubrow& cell);
    ~SubrowPin();
    SubrowPin(const SubrowPin&) = delete;
    SubrowPin& operator=(const SubrowPin&) = delete;

    /// The cell's row let go of it while the pin was held.
    bool dropped() const { return owner_->dropped_; }

private:
    friend class DUVorudRow;
    /// Takes `list` when it holds a pinned sub-row; false (list untouched) otherwise.
    static bool keep(std::unique_ptr<DUVorudRow::SubrowList>& list);

    const DUVorudSubrow* cell_;
    SubrowPin* outer_;
    SubrowPin* owner_;
    bool dropped_ = false;
    std::unique_ptr<DUVorudRow::SubrowList> kept_;
};

/// A row cell of a data track: also holds the value that assigning a number to the whole cell
/// stores. Nothing here reads, copies or writes that value.
class DUVorudRowData : public DUVorudRow {
public:
    explicit DUVorudRowData(int rowIndex = 0) : DUVorudRow(rowIndex) {}
    int type() const override { return 1; }

    double value = 0.0;
};

/// Shared empty cells handed out by lookups that find no cell, so that callers read fields
/// without testing for absence. Never written.
const DUVorudRow& defaultRow();          // index -1
const DUVorudRowData& defaultRowData();  // index -1, value 0.0
const DUVorudSubrow& defaultSubrow();    // index 0

/// Three characters (no terminator) naming a pitch: "..." none, three double quotes ditto,
/// "^^^" cut, "===" off, else a note name and octave such as "C#5" from the naming scheme
/// `scheme`; octave 10 (pitches from 120, and B-9 raised by half a semitone) is written 'A'.
void formatPitch(std::uint16_t pitch, char* text, int scheme = 0);

}  // namespace TQ
