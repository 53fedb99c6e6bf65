// A set of channel numbers of any width: devices with 32 channels or more are common, so a
// channel mask is never a machine word.
#pragma once

#include <cstddef>
#include <vector>

namespace TQ::System::Audio {

class ChannelMask {
public:
    ChannelMask() = default;

    bool operator[](int channel) const {
        return channel >= 0 && static_cast<std::size_t>(channel) < bits_.size() && bits_[channel];
    }
    void set(int channel, bool on = true) {
        if (channel < 0) return;
        if (static_cast<std::size_t>(channel) >= bits_.size()) {
            if (!on) return;
            bits_.resize(channel + 1, false);
        }
        bits_[channel] = on;
    }
    void setRange(int first, int count) {
        for (int i = 0; i < count; ++i) set(first + i);
    }
    void clear() { bits_.clear(); }
    /// Number of set channels.
    int count() const {
        int n = 0;
        for (bool b : bits_) n += b ? 1 : 0;
        return n;
    }
    bool empty() const { return count() == 0; }
    /// The highest set channel, -1 when none is set.
    int highest() const {
        for (int i = static_cast<int>(bits_.size()) - 1; i >= 0; --i)
            if (bits_[i]) return i;
        return -1;
    }
    /// The `width` channels from `first` on, moved down to 0: one member's share of a group.
    ChannelMask slice(int first, int width) const {
        ChannelMask out;
        for (int i = 0; i < width; ++i)
            if ((*this)[first + i]) out.set(i);
        return out;
    }
    /// Every set channel moved up by `offset` and added to this mask.
    void addShifted(const ChannelMask& other, int offset) {
        for (int i = 0; i <= other.highest(); ++i)
            if (other[i]) set(i + offset);
    }
    bool operator==(const ChannelMask& other) const {
        const int top = highest();
        if (top != other.highest()) return false;
        for (int i = 0; i <= top; ++i)
            if ((*this)[i] != other[i]) return false;
        return true;
    }

private:
    std::vector<bool> bits_;
};

}  // namespace TQ::System::Audio
