// Arbitrary bytes as a score text through the notation engine: parse, lay out, fit the page,
// export the trace and the SVG of page 1. The engine's traps (assertions, aborts, bad memory
// accesses inside its sandbox) must be contained: the session reports them and the next text
// runs in a rebuilt engine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/score/NotationEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8 * 1024) return 0;
    using TQ::Score::NotationEngine;
    {
        NotationEngine::Session session;
        if (!session.ready()) std::abort();  // the engine must come back after every trap
        auto ar = session.parse(std::string_view(reinterpret_cast<const char*>(data), size));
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
