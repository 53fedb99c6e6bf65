#include "engine/formula/Evaluation.h"

#include "engine/formula/CodeServices.h"
#include "engine/formula/PlaybackStatistics.h"
#include "engine/support/MessageSink.h"
#include "engine/support/ZeroedArray.h"
#include "engine/formula/CellLookup.h"
#include "engine/formula/CodeErrors.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/TypedValue.h"
#include "engine/cells/Cell.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>

namespace TQ::Formula {

namespace {

ChordWriter chordWriter = nullptr;

// Guards the parser's busy flag for one evaluation, whatever way it ends.
class BusyScope {
public:
    explicit BusyScope(DUVorudParser& p) : p_(p) { p_.setBusy(true); }
    ~BusyScope() { p_.setBusy(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    DUVorudParser& p_;
};

// Code made only of spaces, line feeds and comments does nothing.
bool isBlankCode(const std::string& code) {
    bool comment = false;
    for (char c : code) {
        if (c == '\n') comment = false;
        else if (comment || c == ' ') continue;
        else if (c == '\'') comment = true;
        else return false;
    }
    return true;
}

// The nearest row above (step -1) or below (+1) the current one in the current track that is
// not empty, as an address; none when there is none.
double searchFilled(int step, const char* name) {
    FormulaContext& c = FormulaContext::current();
    if (!c.pattern) throw mu::ParserError(std::string("Internal Error ('") + name + "').");
    const Track& track = c.pattern->trackAt(c.position.track);
    for (int row = c.position.row + step; row >= 0 && row < c.pattern->rowCount(); row += step) {
        const DUVorudRow* cell = track.findCell(row);
        if (cell && !cell->DUVorudSubrow::isEmpty(true))
            return CellAddress{0, c.position.track, c.position.subRow, row, c.pattern->index}.toValue();
    }
    return noneValue();
}

void clearEffect(DUVorudSubrow& cell) {
    cell.effect.command = '.';
    cell.effect.high = cell.effect.low = '0';
}

// Guarded "v + 0.0001 rounded to the nearest integer", held within 16 bits.
int nearest16(double v) {
    const double r = std::nearbyint(v + 0.0001);
    return truncateToInt(std::clamp(r, -32768.0, 32767.0), 0);
}

}  // namespace

void setChordWriter(ChordWriter writer) { chordWriter = writer; }

std::string twoDigits(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::string threeDigits(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", n);
    return text;
}

bool storeResult(DUVorudSubrow& cell, double value, int column) {
    if (isNull(value)) return false;
    FormulaContext& context = FormulaContext::current();

    if (column == Property::kWhole) {
        if (isLast(value)) value = searchFilled(-1, "last");
        else if (isNext(value)) value = searchFilled(+1, "next");
        if (isNone(value)) {
            cell.resetFields(CellField::kAll);
            cell.code[0] = cell.code[1] = 0;
            return true;
        }
        if (isAddress(value)) {
            const CellAddress a = CellAddress::fromValue(value);
            if (a.property != 0) throw mu::ParserError("Formula does not equate to a whole row.");
            if (!context.pattern || a.track >= 64 || a.row >= context.pattern->rowCount())
                throw mu::ParserError("Address out of range.");
            const DUVorudSubrow* source = lookUpCell(a, AccessKind::Value);
            cell.assignFields(source ? *source : defaultRow(),
                              CellField::kPitch | CellField::kInstrument | CellField::kVolume | CellField::kCommand |
                                  CellField::kValue);
            return true;
        }
        if (isObjectAttribute(value)) {
            const double v = resolveValue(value);
            if (isNone(v)) throw mu::ParserError("Formula does not equate to a value.");
            cell.effect.setValue(std::clamp(nearest16(v), 0, 255));
            return true;
        }
        if (!isNumber(value)) throw mu::ParserError("Formula does not equate to a row.");
        column = Property::kParam;
    }

    if (column == Property::kEffect) {
        if (isNone(value)) {
            clearEffect(cell);
            return true;
        }
        if (isString(value)) {
            const std::string_view text = stringOf(value);
            if (text.size() >= 3) {
                cell.effect.command = text[0];
                cell.effect.high = text[1];
                cell.effect.low = text[2];
            } else if (text.size() == 2) {
                cell.effect.command = text[0];
                cell.effect.high = '0';
                cell.effect.low = text[1];
            }
            return true;
        }
        if (isEffectRef(value) || isAddress(value)) {
            const CellAddress a = CellAddress::fromValue(value);
            const DUVorudSubrow* source = lookUpCell(a, AccessKind::Effect);
            const DUVorudEffect& e = source ? source->effect : defaultRow().effect;
            cell.effect.command = e.command;
            cell.effect.high = e.high;
            cell.effect.low = e.low;
            return true;
        }
        throw mu::ParserError("Formula does not equate to an effect.");
    }

    if (column < 1 || column > 9) return true;
    if (column == Property::kCode) throw mu::ParserError("Cannot assign to formula: .code is read only.");

    if (isLabelRef(value) || isVariable(value) || isObjectAttribute(value)) value = resolveValue(value);
    if (isChord(value)) {
        if (!chordWriter) throw mu::ParserError("Chords cannot be written into cells here.");
        chordWriter(cell, value);
        return true;
    }
    int firstCharacter = -1;  // a string's first character, for the effect type
    if (isAddress(value)) {
        value = resolveValue(value);
    } else if (isNoteSpecial(value)) {
        value = specialCode(value);
    } else if (isString(value)) {
        const std::string text(stringOf(value));
        const Module* module = context.module;
        const int instrument = text.size() == 2 && module ? module->instruments.findByLabel(text.c_str()) : -1;
        if (instrument >= 0) {
            value = instrument + 1;
        } else if (column == Property::kInstr) {
            throw mu::ParserError("Instrument not found (\"$TOK$\").", -1, text);
        } else if (column == Property::kType) {
            firstCharacter = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
        } else if (column == Property::kParam) {
            auto hex = [](char ch) {
                if (ch >= '0' && ch <= '9') return ch - '0';
                if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
                if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
                return -1;
            };
            const int h = text.size() >= 2 ? hex(text[0]) : -1;
            const int l = text.size() >= 2 ? hex(text[1]) : -1;
            value = h < 0 || l < 0 ? 0 : h * 16 + l;
        } else {
            throw mu::ParserError("Cannot convert string to value (\"$TOK$\").", -1, text);
        }
    }
    const bool none = isNone(value);
    if (!none && firstCharacter < 0 && !isNumber(value)) throw mu::ParserError("Formula does not equate to a value.");
    const double v = none || firstCharacter >= 0 ? 0.0 : resolveValue(value);
    const int d = none ? 0 : nearest16(v);

    switch (column) {
        case Property::kPitch:
            if (none) cell.pitch = Pitch::kEmpty;
            else if (d >= Pitch::kDitto && d <= Pitch::kOff) cell.pitch = static_cast<std::uint16_t>(d);
            else cell.pitch = pitchFromNumber(std::clamp(v, 0.0, 119.0));
            break;
        case Property::kInstr:
            cell.instrument = static_cast<std::int16_t>(none || d < 0 ? 0 : std::min(d, 262));
            cell.code[0] = cell.code[1] = 0;
            break;
        case Property::kVolume: cell.volume = static_cast<std::int16_t>(none ? -1 : std::clamp(d, 0, 64)); break;
        case Property::kPan: cell.panning = static_cast<std::int16_t>(none ? -1 : std::clamp(d, 0, 64)); break;
        case Property::kDepth: cell.depth = static_cast<std::uint16_t>(none ? 0xFFFF : std::clamp(d, 0, 64)); break;
        case Property::kType:
            if (none) cell.effect.command = '.';
            else if (firstCharacter >= 0) cell.effect.command = static_cast<char>(firstCharacter);
            else if (d >= 0 && d <= 9) cell.effect.command = static_cast<char>('0' + d);
            else if (d > 32 && d < 256) cell.effect.command = static_cast<char>(d);
            break;
        case Property::kParam: cell.effect.setValue(none ? 0 : std::clamp(d, 0, 255)); break;
        default: break;
    }
    return true;
}

//==================================================================================================
// Compiled code kept per text.

namespace {

// The value a bound constant is compiled as: a NaN no typed value uses, so that no operator is
// folded over it at compile time and its steps can be found and given the bound value.
std::uint64_t placeholderBits(int index) { return 0x7FFCB0D000000000ULL + static_cast<std::uint64_t>(index); }

}  // namespace

struct DUVorudParser::CachedCode {
    const std::string* key = nullptr;  // the text object the entry was compiled for
    std::string source;                // its text then
    bool assignment = false;
    mu::ParserBase::CompiledCode code;
    std::vector<std::pair<int, int>> bindings;  // {step, bound constant}
    std::uint64_t lastUse = 0;
};

struct DUVorudParser::CompileCache {
    static constexpr int kWays = 8;
    // The entries' storage is reserved whole on fresh zero pages, and a set's entries are made
    // the first time a text falls into it: a playback parser's 16,384 entries cost memory only
    // for the sets a song's code reaches.
    struct alignas(CachedCode) Storage {
        std::byte bytes[sizeof(CachedCode)];
    };
    explicit CompileCache(int count)
        : sets(static_cast<std::size_t>(std::max(count, kWays) / kWays)),
          storage(makeZeroedArray<Storage>(sets * kWays)),
          made(makeZeroedArray<bool>(sets)) {}
    ~CompileCache() {
        for (std::size_t set = 0; set < sets; ++set)
            if (made[set])
                for (CachedCode* e = entry(set * kWays); e != entry(set * kWays) + kWays; ++e) e->~CachedCode();
    }
    CompileCache(const CompileCache&) = delete;
    CompileCache& operator=(const CompileCache&) = delete;

    CachedCode* entry(std::size_t i) { return std::launder(reinterpret_cast<CachedCode*>(storage[i].bytes)); }

    // The entry kept for this text, or the one it is to be compiled into (key null).
    CachedCode& find(const std::string& code, bool assignment) {
        // Texts sit at regular strides in the heap: the address is mixed so they spread over
        // every set instead of a few.
        const std::uint64_t mixed = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&code)) *
                                    0x9E3779B97F4A7C15ULL;
        const std::size_t set = static_cast<std::size_t>(mixed >> 32) % sets;
        if (!made[set]) {
            for (std::size_t i = 0; i < kWays; ++i) new (storage[set * kWays + i].bytes) CachedCode();
            made[set] = true;
        }
        CachedCode* first = entry(set * kWays);
        CachedCode* victim = first;
        ++clock;
        for (CachedCode* e = first; e != first + kWays; ++e) {
            // The same text object with its text and kind unchanged. One object may hold several
            // texts in turn (the text f() hands over), each kept in an entry of its own; an
            // entry for a text the object no longer holds goes when it is the least used.
            if (e->key == &code && e->assignment == assignment && e->source == code) {
                e->lastUse = clock;
                return *e;
            }
            if (e->lastUse < victim->lastUse) victim = e;
        }
        victim->key = nullptr;
        victim->lastUse = clock;
        // The parser compiles into the entry's token list (they trade places): it gets its room
        // the first time it is used, as the parser's own list has from the start.
        victim->code.rpn.reserve(mu::ParserByteCode::kTypicalTokens);
        return *victim;
    }

    const std::size_t sets;
    ZeroedArray<Storage> storage;
    ZeroedArray<bool> made;  // per set: its entries are made
    std::uint64_t clock = 0;
};

// Holds a kept compilation in the parser while it runs and while its errors are reported, and
// puts it back afterwards.
class DUVorudParser::CachedRun {
public:
    explicit CachedRun(DUVorudParser& parser) : parser_(parser) {}
    ~CachedRun() { release(); }
    CachedRun(const CachedRun&) = delete;
    CachedRun& operator=(const CachedRun&) = delete;

    void hold(CachedCode& entry) {
        parser_.swapCompiled(entry.code);
        parser_.hasSource_ = true;
        entry_ = &entry;
    }
    void release() {
        if (!entry_) return;
        parser_.swapCompiled(entry_->code);
        parser_.hasSource_ = false;
        entry_ = nullptr;
    }

private:
    DUVorudParser& parser_;
    CachedCode* entry_ = nullptr;
};

void DUVorudParser::CacheDeleter::operator()(CompileCache* cache) const { delete cache; }

void DUVorudParser::enableCompileCache(int entries) {
    const int sets = std::max(1, (entries + CompileCache::kWays - 1) / CompileCache::kWays);
    cache_.reset(new CompileCache(sets * CompileCache::kWays));
}

void DUVorudParser::setBoundConstants(const std::vector<std::string>& names) {
    boundCount_ = static_cast<int>(std::min<std::size_t>(names.size(), kBoundConstants));
    for (int i = 0; i < boundCount_; ++i) {
        boundNames_[static_cast<std::size_t>(i)] = names[static_cast<std::size_t>(i)];
        boundValues_[static_cast<std::size_t>(i)] = 0.0;
        defineConst(names[static_cast<std::size_t>(i)],
                    cache_ ? std::bit_cast<double>(placeholderBits(i)) : 0.0);
    }
}

void DUVorudParser::bindConstant(int index, double value) {
    if (index < 0 || index >= boundCount_) return;
    const auto i = static_cast<std::size_t>(index);
    if (std::bit_cast<std::uint64_t>(boundValues_[i]) == std::bit_cast<std::uint64_t>(value)) return;
    boundValues_[i] = value;
    // Without kept compilations the value is compiled in, as any constant.
    if (!cache_) defineConst(boundNames_[i], value);
}

bool DUVorudParser::bindConstant(std::string_view name, double value) {
    for (int i = 0; i < boundCount_; ++i)
        if (boundNames_[static_cast<std::size_t>(i)] == name) {
            bindConstant(i, value);
            return true;
        }
    return false;
}

DUVorudParser::CachedCode& DUVorudParser::compiledEntry(const std::string& code, bool assignment) {
    CachedCode& entry = cache_->find(code, assignment);
    if (entry.key) return entry;
    // Compiled in the parser's own state (a failure is reported from there, and nothing is
    // kept), then moved into the entry.
    ++compileCount_;
    SetExpr(code, assignment);
    compile();
    entry.bindings.clear();
    if (boundCount_ > 0) {
        const mu::RpnToken* steps = byteCode().base();
        for (int i = 0; i < static_cast<int>(byteCode().size()); ++i) {
            if (steps[i].code != mu::cmVAL) continue;
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(steps[i].value);
            for (int b = 0; b < boundCount_; ++b)
                if (bits == placeholderBits(b)) entry.bindings.emplace_back(i, b);
        }
    }
    entry.code = mu::ParserBase::CompiledCode{};
    swapCompiled(entry.code);
    hasSource_ = false;
    lastSource_.clear();
    entry.key = &code;
    entry.source = code;
    entry.assignment = assignment;
    return entry;
}

double DUVorudParser::compileAndRun(const std::string& code, bool assignment, CachedRun& run) {
    if (!cache_) {
        if (!hasSource_ || code != lastSource_ || assignment != lastAssignment_) SetExpr(code, assignment);
        if (!isCompiled()) ++compileCount_;
        return eval();
    }
    CachedCode& entry = compiledEntry(code, assignment);
    mu::RpnToken* steps = entry.code.rpn.data();
    for (const auto& [step, b] : entry.bindings) steps[step].value = boundValues_[static_cast<std::size_t>(b)];
    run.hold(entry);
    return eval();
}

bool DUVorudParser::precompile(const std::string& code) {
    if (!cache_ || busy_ || isBlankCode(code)) return false;
    try {
        compiledEntry(code, false);
        return true;
    } catch (const mu::ParserError&) {
        // Nothing is kept: the first run compiles again and reports the error.
        hasSource_ = false;
        lastSource_.clear();
        return false;
    }
}

//==================================================================================================
// Evaluation entry points of the parser.

double DUVorudParser::evaluateText(const std::string& code, bool assignment) {
    if (busy_) return nullValue();
    BusyScope busy(*this);
    CachedRun run(*this);
    try {
        return compileAndRun(code, assignment, run);
    } catch (const mu::ParserError& e) {
        try {
            reportError(e, FormulaContext::current().position, 0, code);
        } catch (...) {
            postMessage("ERROR: <Formula error information unavailable>\n", 1, 1.0f);
        }
    }
    return nullValue();
}

void DUVorudParser::evaluateCell(DUVorudSubrow& cell, const std::string& code, int member) {
    if (busy_) {
        postMessage("ERROR: Nested calls (run(), f(), etc.) not supported.", 1, 1.0f);
        return;
    }
    BusyScope busy(*this);
    if (isBlankCode(code)) return;
    FormulaContext& context = FormulaContext::current();
    // Code may delete the cell it runs in; it then takes no result.
    const SubrowPin pin(cell);
    CachedRun run(*this);
    try {
        const double result = compileAndRun(code, false, run);
        if (member != Property::kCode && !pin.dropped()) storeResult(cell, result, member);
        // Reads made before the member was known are credited to it.
        const std::uint32_t unknown = context.position.cellCode(0xFF);
        const std::uint32_t known = context.position.cellCode(member);
        for (int i = context.accessCount - 1; i >= 0; --i) {
            FormulaContext::AccessPair& pair = context.accessPairs[i];
            if (pair.evaluatingFirst != unknown || pair.evaluatingLast != unknown) break;
            pair.evaluatingFirst = pair.evaluatingLast = known;
        }
        if (codeErrors_) codeErrors_->removeCell(static_cast<std::int32_t>(context.position.cellCode(member)));
    } catch (const mu::ParserError& e) {
        try {
            reportError(e, context.position, member, code);
        } catch (...) {
            postMessage("ERROR: <Formula error information unavailable>\n", 1, 1.0f);
        }
    }
}

void DUVorudParser::reportError(const mu::ParserError& error, const FormulaContext::CellPosition& position, int member,
                                const std::string& code) {
    const std::string cell = "@[" + twoDigits(position.track + 1) + ":" + threeDigits(position.row) + "]";
    const auto key = static_cast<std::int32_t>(position.cellCode(member));
    // After a failed rewrite the parser holds no expression: the code itself is shown.
    const std::string& expressionText = hasSource_ ? expression() : code;

    if (member < Property::kCode) {
        if (codeErrors_) codeErrors_->add(key, 0, error.message());
        postMessage("ERROR: " + cell + " > " + error.message() + "\n  " + formulaMemberName(member) + " = " +
                        expressionText + "\n",
                    1, 1.0f);
        return;
    }

    int at = error.position();
    if (at <= 0 && hasSource_) {
        for (const auto& [offset, step] : positionMap())
            if (step == stepCount()) {
                at = offset;
                break;
            }
    }
    if (hasSource_ && at >= 1) {
        const std::string& text = expression();
        const std::size_t end = std::min(static_cast<std::size_t>(at), text.size());
        const int line = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), ';'));
        const std::size_t start = end == 0 ? 0 : text.rfind(';', end - 1);
        std::size_t from = start == std::string::npos || end == 0 ? 0 : start + 1;
        std::size_t to = text.find(';', end);
        if (to == std::string::npos) to = text.size();
        if (from < to && text[from] == '(') ++from;
        if (to > from && text[to - 1] == ')') --to;
        const std::string lineText = text.substr(from, to - from);
        if (codeErrors_) codeErrors_->add(key, line, error.message());
        postMessage("ERROR: " + cell + " > " + error.message() + "\n  (Line " + std::to_string(line) + ") = " + lineText + "\n",
                    1, 1.0f);
        return;
    }
    if (codeErrors_) codeErrors_->add(key, 0, error.message());
    postMessage("ERROR: " + cell + " > " + error.message() + "\n  = " + expressionText + "\n", 1, 1.0f);
}

void DUVorudParser::runProfiled(DUVorudSubrow& cell) {
    FormulaContext& context = FormulaContext::current();
    const ProfilerType<1, 1>::Scope timed(context.profiler, context.profilerStatistics);
    context.commandRead = context.commandWrite = 0;
    PlaybackStatistics* statistics = CodeServices::instance() ? &CodeServices::instance()->codeStatistics() : nullptr;
    const int patternNumber = context.pattern ? context.pattern->index : 0;
    auto counted = [&](int member) {
        if (!statistics) return;
        statistics->addEvaluatedCell(static_cast<std::int32_t>(context.position.cellCode(member)),
                                     static_cast<std::uint8_t>(patternNumber));
        if (member == Property::kCode) ++statistics->codeBlocksExecuted;
        else ++statistics->formulasExecuted;
    };

    // Texts are not copied (playback must not allocate); the list is looked up again for every
    // member, as code may change the cell's own formulas while it runs. Only a failed rewrite
    // reads the text after evaluation started, and then nothing has run. Code that deletes its
    // own cell ends the cell's evaluation: its later members belong to a cell no longer there.
    const SubrowPin pin(cell);
    if (const FormulaList::Node* code = cell.formulas.find(Property::kCode); code && !code->text.empty()) {
        context.position.member = Property::kCode;
        evaluateCell(cell, code->text, Property::kCode);
        counted(Property::kCode);
    }
    for (int previous = -1; !pin.dropped();) {
        const FormulaList::Node* next = nullptr;
        for (const FormulaList::Node* n = cell.formulas.head(); n; n = n->next)
            if (n->member > previous && n->member != Property::kCode && (!next || n->member < next->member)) next = n;
        if (!next) break;
        previous = next->member;
        context.position.member = static_cast<std::uint16_t>(previous);
        evaluateCell(cell, next->text, previous);
        counted(previous);
    }
}

void DUVorudParser::evaluateRowCell(DUVorudSubrow& cell, Module* module, CodeSlot* slot, Pattern* pattern,
                                    const FormulaContext::CellPosition& position, bool record) {
    FormulaContext& context = FormulaContext::current();
    context.playbackSlot = slot;
    context.slotTable = nullptr;
    context.pattern = pattern;
    context.module = module;
    context.position = position;
    if (!record) context.accessRecording = false;
    runProfiled(cell);
    if (!record) context.accessRecording = true;
}

void DUVorudParser::evaluateEditorCell(DUVorudSubrow& cell, Module* module, Pattern* pattern,
                                       const FormulaContext::CellPosition& position, bool record) {
    FormulaContext& context = FormulaContext::current();
    context.module = module;
    context.pattern = pattern;
    context.position = position;
    if (!record) context.accessRecording = false;
    runProfiled(cell);
    if (!record) context.accessRecording = true;
}

}  // namespace TQ::Formula
