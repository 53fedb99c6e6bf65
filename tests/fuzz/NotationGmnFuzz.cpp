// Arbitrary bytes as a score text through the notation engine: parse, lay out, fit the page,
// export the trace and the SVG of page 1. The engine's traps (assertions, aborts, bad memory
// accesses inside its sandbox) must be contained: the session reports them and the next text
// runs in a rebuilt engine.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/score/NotationEngine.h"

namespace {

// The number at `at` (decimal digits, or hexadecimal after "0x"), 0 when there is none; `at`
// moves past it. A hexadecimal number (a colour) counts as 0.
double numberAt(std::string_view text, std::size_t& at) {
    const auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    if (digit(at) && at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        for (at += 2; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]));) ++at;
        return 0;
    }
    double value = 0;
    for (; digit(at); ++at) value = value * 10 + (text[at] - '0');
    return value;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The product hands the engine only texts it wrote: meters in halves, quarters or eighths, small
// octaves, durations and staff numbers, and bars it caps. A few bytes of arbitrary text can ask
// the engine for minutes of work ("_*100000/1", an octave of two million, a meter of "4/400000" or
// of "1/64" over a few whole notes, each split into tied notes). A text goes to the engine only
// when no number among its notes passes 256 nor one among a tag's parameters 10000, no meter's
// unit passes 8, and an over-estimate of its bars stays small: every word or rest an event, each
// as long as the longest factor written after a '*', doubled for dots, in bars as short as the
// shortest meter's unit.
bool withinProductBounds(std::string_view text) {
    double events = 0, longest = 1, barsPerWhole = 1;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            if (numberAt(text, at) > 256) return false;
        } else if (c == '*') {
            ++at;
            longest = std::max(longest, numberAt(text, at));
        } else if (c == '\\') {
            // A tag's name is no event; its parameters are no notes.
            const std::size_t name = ++at;
            while (at < text.size() && isLetter(text[at])) ++at;
            if (at >= text.size() || text[at] != '<') continue;
            const bool meter = text.substr(name, at - name) == "meter";
            const std::size_t end = std::min(text.find('>', at), text.size());
            for (++at; at < end;) {
                const char p = text[at];
                if (p >= '0' && p <= '9') {
                    if (numberAt(text, at) > 10000) return false;
                } else if (p == '/' && meter) {
                    ++at;
                    barsPerWhole = std::max(barsPerWhole, numberAt(text, at));
                } else {
                    ++at;
                }
            }
        } else if (isLetter(c) || c == '_') {
            ++events;
            for (++at; at < text.size() && isLetter(text[at]);) ++at;
        } else {
            ++at;
        }
    }
    return barsPerWhole <= 8 && events * 2 * longest * barsPerWhole <= 1024;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (size > 8 * 1024 || !withinProductBounds(text)) return 0;
    using TQ::Score::NotationEngine;
    {
        NotationEngine::Session session;
        if (!session.ready()) std::abort();  // the engine must come back after every trap
        auto ar = session.parse(text);
        if (!ar) return 0;
        auto gr = session.layout(*ar, TQ::Score::LayoutSettings{});
        if (gr) {
            session.resizePageToMusic(*gr);
            session.pageFormat(*gr, 1);
            session.abstractExport(*gr, 1);
            session.svg(*gr, 1);
            session.freeGR(*gr);
        }
        session.freeAR(*ar);
    }
    return 0;
}
