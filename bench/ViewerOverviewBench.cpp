// The song viewer's overview of 200 patterns of 256 rows (51,200 pixel rows, a note every fourth
// cell) built into its tiles, beside a peer in the same run that reads the same cells and writes
// the same pixels straight into Cairo images' memory. Cairo's images hold at most 32,767 rows, so
// the peer's picture is two images. The "ratio" counter is ours over the peer.
#include "bench/BesidePeer.h"
#include "engine/cells/Cell.h"
#include "engine/cells/Track.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/score/OrderView.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdint>
#include <memory>

namespace {

constexpr int kRows = 256;
constexpr int kCairoRows = 32767;

std::unique_ptr<TQ::Module> denseSong() {
    auto song = std::make_unique<TQ::Module>();
    for (int p = 0; p < TQ::kMaxPatterns; ++p) {
        TQ::Pattern& shown = *song->pattern(p);
        shown.setRowCount(kRows);
        for (int c = 0; c < 64; c += 2)
            for (int r = c % 4; r < kRows; r += 4)
                shown.track(c)->row(r)->pitch = static_cast<std::uint16_t>(48 + c % 12);
    }
    return song;
}

// The peer: the same colours per cell, written as Cairo's premultiplied ARGB words.
void peerOverview(const TQ::Module& song, cairo_surface_t* images[2]) {
    const auto argb = [](TQ::RGBA c) { return 0xFF000000u | (c >> 8); };
    int y = 0;
    for (int p = 0; p < TQ::kMaxPatterns; ++p) {
        const TQ::Pattern& shown = *song.pattern(p);
        for (int r = 0; r < shown.rowCount(); ++r, ++y) {
            cairo_surface_t* image = images[y / kCairoRows];
            const int stride = cairo_image_surface_get_stride(image);
            auto* line = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image) +
                                                          static_cast<std::ptrdiff_t>(y % kCairoRows) * stride);
            const TQ::RGBA rowColour = r == 0                     ? TQ::themeColours[4]
                                       : r % shown.majorStep == 0 ? TQ::themeColours[1]
                                       : r % shown.minorStep == 0 ? TQ::themeColours[2]
                                                                  : TQ::themeColours[0];
            for (int c = 0; c < 64; ++c) {
                const TQ::DUVorudRow& cell = shown.trackAt(c).cellAt(r);
                const TQ::RGBA colour = !(cell.pitch & 0x8000) && (cell.pitch & 0x7F) < 120 ? 0xFFFFFFFFu
                                        : !cell.isEmpty()                                   ? 0x808080FFu
                                                                                            : rowColour;
                line[c] = argb(colour);
            }
        }
    }
    for (int i = 0; i < 2; ++i) cairo_surface_mark_dirty(images[i]);
}

void BM_ViewerOverview(benchmark::State& state) {
    const auto song = denseSong();
    TQ::DUVorudEditInfo edit;
    TQ::OrderView view(song.get(), &edit, nullptr);
    cairo_surface_t* images[2] = {cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, kCairoRows),
                                  cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 200 * kRows - kCairoRows)};
    bench::ratioBesidePeer(
        state, [&] { view.buildOverview(); }, 5, [&] { peerOverview(*song, images); }, 5);
    for (cairo_surface_t* image : images) cairo_surface_destroy(image);
    state.counters["tiles"] = view.tileCount();
}
BENCHMARK(BM_ViewerOverview)->Unit(benchmark::kMillisecond);

}  // namespace
