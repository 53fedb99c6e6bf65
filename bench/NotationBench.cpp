// Milliseconds per score render: the notation engine translated to C beside the same package
// under Node.js (run once per benchmark in the same process run), on the piano example and on
// eight staves of 64 sixteenths. Ours is timed for the engine alone (as Node's) and with the
// replay on an 800 x 600 Cairo picture.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "ui/score/NotationReplay.h"

using namespace TQ::Score;

namespace {

std::string pianoExample() {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/data/score/piano-example.gmn", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string eightStaves() {
    static const char* const pitches[] = {"c", "d", "e", "f", "g", "a", "b", "c2", "e1", "g0"};
    std::string text = "{";
    for (int staff = 1; staff <= 8; ++staff) {
        text += staff > 1 ? ",\n[" : "[";
        text += "\\staff<" + std::to_string(staff) + "> \\clef<\"" + (staff > 4 ? "bass" : "treble") +
                "\"> \\meter<\"4/4\">";
        for (int i = 0; i < 64; ++i) text += std::string(" ") + pitches[(i * 7 + staff) % 10] + "/16";
        text += "]";
    }
    return text + "}";
}

const std::string& text(int which) {
    static const std::string texts[] = {pianoExample(), eightStaves()};
    return texts[which];
}

void engineOnly(benchmark::State& state) {
    const std::string& gmn = text(int(state.range(0)));
    for (auto _ : state) {
        NotationEngine::Session session;
        auto ar = session.parse(gmn);
        auto gr = ar ? session.layout(*ar, LayoutSettings{}) : std::nullopt;
        if (!gr) {
            state.SkipWithError("the text did not lay out");
            break;
        }
        session.resizePageToMusic(*gr);
        benchmark::DoNotOptimize(session.abstractExport(*gr, 1));
        session.freeGR(*gr);
        session.freeAR(*ar);
    }
}

void withReplay(benchmark::State& state) {
    const std::string& gmn = text(int(state.range(0)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 800, 600);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        if (!drawNotation(cr, gmn, LayoutSettings{}, 800, 600, Ink{}).drawn) {
            state.SkipWithError("the text was not drawn");
            break;
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Node's milliseconds per render, measured by one run of notation-bench.js.
void node(benchmark::State& state) {
    static std::map<int, double> measured;
    const int which = int(state.range(0));
    if (!measured.count(which)) {
        const std::string file = std::string(QV_BUILD_DIR) + "/bench/notation-" + std::to_string(which) + ".gmn";
        std::ofstream(file, std::ios::binary) << text(which);
        const std::string command = std::string("node '") + QV_SOURCE_DIR + "/bench/notation-bench.js' '" +
                                    QV_GUIDOLIB_DIR + "' '" + file + "' 20 2>/dev/null";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        char line[64] = {};
        measured[which] = pipe && std::fgets(line, sizeof line, pipe.get()) ? std::atof(line) : -1;
    }
    if (measured[which] <= 0) {
        state.SkipWithError("node could not run the package");
        return;
    }
    for (auto _ : state) state.SetIterationTime(measured[which] / 1000.0);
}

}  // namespace

// Argument 0: the piano example; 1: eight staves of 64 sixteenths.
BENCHMARK(engineOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(node)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(withReplay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
