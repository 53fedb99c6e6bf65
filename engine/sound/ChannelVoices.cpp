#include "engine/sound/ChannelVoices.h"

namespace TQ {

TriggerLog& TriggerLog::instance() {
    static TriggerLog log;
    return log;
}

void TriggerLog::clear() {
    size_.store(0, std::memory_order_release);
    dropped_.store(0, std::memory_order_release);
}

void TriggerLog::append(const TriggerRecord& record) {
    const int at = size_.load(std::memory_order_relaxed);
    if (at >= kCapacity) {
        dropped_.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    records_[at] = record;
    size_.store(at + 1, std::memory_order_release);
}

bool ChannelVoices::playCell(const Module*, int frame, int listPosition, const DUVorudSubrow& cell, int pattern) {
    TriggerRecord record;
    record.slot = slot_;
    record.channel = channel_;
    record.frame = frame;
    record.listPosition = listPosition;
    record.pattern = pattern;
    record.cell = &cell;
    record.pitch = cell.pitch;
    record.volume = cell.volume;
    record.instrument = cell.instrument;
    record.panning = cell.panning;
    record.depth = cell.depth;
    record.effect = cell.effect;
    record.row = cell.index;
    TriggerLog::instance().append(record);
    if (cell.hasPitch()) {
        const bool ends = cell.pitch == Pitch::kCut || cell.pitch == Pitch::kOff;
        headPattern_ = ends || pattern < 0 ? kNoPattern : pattern;
        // A sub-row's note belongs to the row its sub-row is in: a sub-row's index is its number.
        if (ends) headRow_ = -1;
        else if (dynamic_cast<const DUVorudRow*>(&cell)) headRow_ = cell.index;
    }
    return false;
}

bool ChannelVoices::update(const Module*, int, int) const { return false; }

}  // namespace TQ
