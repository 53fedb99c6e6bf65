#include "engine/model/Selection.h"

#include "engine/cells/Channel.h"
#include "engine/cells/ModelLimits.h"

#include <algorithm>
#include <utility>

namespace TQ {

namespace {
constexpr int kTableChannels = kChannels;
}

void Selection::normalise() {
    if (firstTrack > lastTrack || (firstTrack == lastTrack && firstColumn > lastColumn)) {
        std::swap(firstTrack, lastTrack);
        std::swap(firstColumn, lastColumn);
    }
    if (firstRow > lastRow || (firstRow == lastRow && firstSubRow > lastSubRow)) {
        std::swap(firstRow, lastRow);
        std::swap(firstSubRow, lastSubRow);
    }
}

const Channel* Selection::channel(int c) const {
    if (!channels || c < 0 || c >= kTableChannels) return nullptr;
    return &channels[c];
}

bool Selection::channelActive(int c) const {
    if (c < 0 || c >= kTableChannels) return false;
    return !channels || (channels[c].active & 1) != 0;
}

bool Selection::noActiveChannel() const {
    if (!active()) return true;
    const int from = std::clamp(std::min(firstTrack, lastTrack), 0, kTableChannels - 1);
    const int to = std::clamp(std::max(firstTrack, lastTrack), 0, kTableChannels - 1);
    for (int c = from; c <= to; ++c)
        if (channelActive(c)) return false;
    return true;
}

}  // namespace TQ
