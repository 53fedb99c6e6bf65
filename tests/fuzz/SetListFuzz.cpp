// Set-list files: any bytes are read without harm, and a list that was read steps through its
// entries on a clock of its own.
#include "engine/model/PlaylistDocument.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TQ::PlaylistDocument list;
    if (!list.read(reinterpret_cast<const char*>(data), size, "/lists")) return 0;
    std::vector<const TQ::PlaylistDocument::Action*> due;
    double now = 0.0;
    for (int i = 0; i < 64 && !list.entries.empty(); ++i, now += 7.5) {
        if (list.step(now, i % 2 == 0, due) == TQ::PlaylistDocument::kPlaying) list.next();
        due.clear();
    }
    return 0;
}
