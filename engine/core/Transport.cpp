#include "engine/core/Transport.h"

#include "engine/core/HostTimeMap.h"
#include "engine/core/PlaybackSlot.h"

#include <algorithm>
#include <cmath>

namespace TQ {

bool Transport::isPlaying() const {
    // The mode is atomic; slot 0's row and the playlist's count change inside blocks, so a host's
    // other thread reads the flag the last block (or transport change) published instead.
    const TransportMode mode = mode_;
    if (mode == TransportMode::pattern) return true;
    return mode == TransportMode::song && songRowInPlaylist_.load(std::memory_order_acquire);
}

bool Transport::hostTimeUsable(const Vst::VstTimeInfo& time) {
    namespace F = Vst::TimeInfoFlags;
    constexpr std::int32_t needed = F::barsValid | F::tempoValid | F::timeSigValid;
    return (time.flags & needed) == needed && time.tempo > 0.0 && time.timeSigNumerator > 0 &&
           time.timeSigDenominator > 0 && std::isfinite(time.barStartPos);
}

void Transport::takeHostTime(const Vst::VstTimeInfo* source) {
    namespace F = Vst::TimeInfoFlags;
    Vst::VstTimeInfo& t = time_.vst;
    t = Vst::VstTimeInfo{};
    if (!source) return;
    const std::int32_t flags = source->flags;
    t.flags = flags;
    // Position and rate come with every answer; the rest only with their valid flags, since
    // hosts leave stale or uninitialised values in the others.
    t.samplePos = source->samplePos;
    t.sampleRate = source->sampleRate;
    if (flags & F::nanosValid) t.nanoSeconds = source->nanoSeconds;
    if (flags & F::ppqPosValid) t.ppqPos = source->ppqPos;
    if (flags & F::tempoValid) t.tempo = source->tempo;
    if (flags & F::barsValid) t.barStartPos = source->barStartPos;
    if (flags & F::cyclePosValid) {
        t.cycleStartPos = source->cycleStartPos;
        t.cycleEndPos = source->cycleEndPos;
    }
    if (flags & F::timeSigValid) {
        t.timeSigNumerator = source->timeSigNumerator;
        t.timeSigDenominator = source->timeSigDenominator;
    }
    if (flags & F::smpteValid) {
        t.smpteOffset = source->smpteOffset;
        t.smpteFrameRate = source->smpteFrameRate;
    }
    if (flags & F::clockValid) t.samplesToNextClock = source->samplesToNextClock;
}

double Transport::hostRows(const Vst::VstTimeInfo& t, double rowsPerBeat, bool& known) const {
    namespace F = Vst::TimeInfoFlags;
    // Only from the fields the host says are valid: a musical position, else one derived from
    // the tempo and the sample position.
    double position = 0.0;
    known = false;
    if (t.flags & F::ppqPosValid) {
        position = rowsPerBeat * t.ppqPos - hostPositionOffset_;
        known = true;
    } else if ((t.flags & F::tempoValid) && t.sampleRate > 0.0) {
        position = t.tempo / 60.0 * t.samplePos * rowsPerBeat / t.sampleRate - hostPositionOffset_;
        known = true;
    }
    if (!std::isfinite(position)) known = false;
    return known ? position : 0.0;
}

void Transport::placeBar(const HostTimePosition& found) {
    time_.bar = static_cast<std::int32_t>(found.bar);
    time_.beat = found.beat;
    time_.barSeconds = found.seconds;
}

bool Transport::takeChange(std::int32_t flags) {
    const bool changed = (flags & Vst::TimeInfoFlags::transportChanged) || transportChangeMissed_;
    transportChangeMissed_ = false;
    return changed;
}

void Transport::findHostTime(int frame, const HostTimeMap& map) {
    namespace F = Vst::TimeInfoFlags;
    Vst::VstTimeInfo& t = time_.vst;
    if (!t.flags) return;
    t.samplePos += frame - lastFrameOffset_;
    lastFrameOffset_ = frame;
    constexpr std::int32_t needed = F::ppqPosValid | F::tempoValid | F::timeSigValid;
    if ((t.flags & needed) != needed || t.tempo <= 0.0 || t.sampleRate <= 0.0 || t.timeSigDenominator <= 0) return;
    // The frame's share counts in beats of the time signature's denominator.
    const double beatFrames = 4.0 * (60.0 / t.tempo * t.sampleRate) / t.timeSigDenominator;
    const double position = roundToEighth(t.ppqPos + frame / beatFrames);
    HostTimePosition found;
    if (!std::isfinite(position) || !map.find(position, found)) return;
    placeBar(found);
}

void Transport::followLoop(bool hosted, PlaybackSlot& first, double rowsPerQuarter) {
    namespace F = Vst::TimeInfoFlags;
    constexpr std::int32_t kLooping = F::transportPlaying | F::cycleActive | F::cyclePosValid;
    if (!hosted || (time_.vst.flags & kLooping) != kLooping) return;
    // Armed a beat before the loop's end and kept armed until the end is reached: armed only
    // while a beat away, it would be disarmed again before the end and never jump.
    if (loopSyncPending_) {
        if (first.position >= cycleEnd_) {
            first.position = std::max(0.0, first.position - (cycleEnd_ - cycleStart_));
            loopSyncPending_ = 0;
        }
    } else {
        loopSyncPending_ = cycleStart_ != cycleEnd_ && first.position <= cycleEnd_ - rowsPerQuarter;
    }
}

}  // namespace TQ
