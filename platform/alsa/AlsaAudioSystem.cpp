/*
 * Lists the PCM devices of the ALSA cards, probes what each can do and runs one non-blocking float
 * stream per endpoint. A scan entry goes to makeEndpoint, which probes it; open() then configures
 * the stream, prime() fills a playback buffer with silence and start() sets it going. After that
 * wait() sleeps in poll, availableFrames() tells how much can move, and read() or write() moves it
 * through one interleaved block. Stream errors met there pass through recover(), which either
 * makes the stream usable again or reports failure; a vanished device sets gone_, which the later
 * calls test first.
 */
#include "platform/alsa/AlsaAudioSystem.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace TQ::System::Audio {

namespace {

// Channel counts above the host's channel space are not offered (plug-in PCMs such as "null"
// report any count at all).
constexpr unsigned kMaxChannels = 256;
constexpr double kStandardRates[] = {8000,  11025, 16000,  22050,  32000,  44100, 48000,
                                     88200, 96000, 176400, 192000, 352800, 384000};

std::mutex logMutex;
std::function<void(const std::string&)> errorLog;

// Failures are reported from the owner's thread only: the audio thread never logs (no I/O there).
void report(int error) {
    // The lock is held while the callback runs, so the callback must not call setAlsaErrorLog or
    // cause another report: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(logMutex);
    if (errorLog) errorLog(alsaErrorText(error));
}

snd_pcm_stream_t streamOf(Direction d) {
    return d == Direction::playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

// Owns one hardware parameter block, so each early return frees it; copying is deleted because two
// owners would free it twice.
struct HwParams {
    snd_pcm_hw_params_t* p = nullptr;
    HwParams() { snd_pcm_hw_params_malloc(&p); }
    ~HwParams() { snd_pcm_hw_params_free(p); }
    HwParams(const HwParams&) = delete;
    HwParams& operator=(const HwParams&) = delete;
};

// Opens the id as it stands, without the plug prefix that open() adds, so for a "hw:" id the
// answers are the hardware's own limits and not those of a converting layer. On failure the
// properties come back as default-constructed.
EndpointProperties readProperties(const EndpointInfo& info) {
    EndpointProperties props;
    snd_pcm_t* pcm = nullptr;
    // Non-blocking: a card another program holds reads as not usable instead of stalling the scan.
    int err = snd_pcm_open(&pcm, info.id.c_str(), streamOf(info.direction), SND_PCM_NONBLOCK);
    if (err < 0) {
        report(err);
        return props;
    }
    HwParams hw;
    if ((err = snd_pcm_hw_params_any(pcm, hw.p)) < 0) {
        report(err);
        snd_pcm_close(pcm);
        return props;
    }
    unsigned channels = 0;
    if (snd_pcm_hw_params_get_channels_max(hw.p, &channels) < 0) channels = 0;
    props.channels = static_cast<int>(std::min(channels, kMaxChannels));
    for (double r : kStandardRates)
        if (snd_pcm_hw_params_test_rate(pcm, hw.p, static_cast<unsigned>(r), 0) == 0) props.rates.push_back(r);
    // 48000 is the preferred default. Where the device refuses it, the nearest rate it offers is
    // taken and, if it is not a standard one, added to the sorted list.
    unsigned rate = 48000;
    if (snd_pcm_hw_params_test_rate(pcm, hw.p, rate, 0) != 0) {
        HwParams near;
        // set_rate_near narrows the space it is given, so it works on a copy; hw stays whole for
        // the set_rate that follows.
        snd_pcm_hw_params_copy(near.p, hw.p);
        int dir = 0;
        if (snd_pcm_hw_params_set_rate_near(pcm, near.p, &rate, &dir) < 0) rate = 0;
        if (rate > 0 && std::find(props.rates.begin(), props.rates.end(), double(rate)) == props.rates.end()) {
            props.rates.push_back(rate);
            std::sort(props.rates.begin(), props.rates.end());
        }
    }
    props.defaultRate = rate;
    if (rate > 0 && props.channels > 0) {
        // Period limits can depend on the rate, so the space is fixed to the default rate before
        // they are read.
        snd_pcm_hw_params_set_rate(pcm, hw.p, rate, 0);
        snd_pcm_uframes_t minPeriod = 0, maxPeriod = 0;
        int dir = 0;
        snd_pcm_hw_params_get_period_size_min(hw.p, &minPeriod, &dir);
        snd_pcm_hw_params_get_period_size_max(hw.p, &maxPeriod, &dir);
        const long lo = std::max<long>(16, static_cast<long>(minPeriod));
        // Not below lo, so that the clamp two lines down has a valid range even if the device
        // reports a maximum under 16.
        const long hi = std::max(lo, static_cast<long>(std::min<snd_pcm_uframes_t>(maxPeriod, 65536)));
        props.minBufferSize = static_cast<int>(lo);
        // Ten milliseconds, held within the limits: 48000 gives 480 frames, 44100 gives 441.
        props.defaultBufferSize = static_cast<int>(std::clamp<long>(std::lround(rate / 100.0), lo, hi));
    }
    snd_pcm_close(pcm);
    return props;
}

// One device in one direction, with at most one open stream. gone_ and xruns_ are atomic and may
// be read from any thread; pcm_ and the buffers are plain, so open() and close() must not overlap
// with calls that use the stream.
class AlsaEndpoint final : public Endpoint {
public:
    AlsaEndpoint(EndpointInfo info, EndpointProperties props)
        : info_(std::move(info)), props_(std::move(props)), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~AlsaEndpoint() override {
        close();
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    const EndpointInfo& info() const override { return info_; }
    const EndpointProperties& properties() const override { return props_; }
    bool hasStream() const override { return pcm_ != nullptr; }
    const ChannelMask& activeChannels() const override { return active_; }
    int latency() const override { return static_cast<int>(bufferFrames_); }
    int bufferFrames() const override { return static_cast<int>(bufferFrames_); }
    bool formatChanged() const override { return false; }  // ALSA gives no such notice
    bool gone() const override { return gone_.load(); }
    unsigned xruns() const override { return xruns_.load(std::memory_order_relaxed); }

    // Answers -1 without a stream or on an error. It does not recover an xrun, so asking for the
    // delay leaves the stream's state alone.
    long delayFrames() override {
        if (!pcm_ || gone_.load()) return -1;
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) < 0) return -1;
        return static_cast<long>(delay);
    }

    // Drops any earlier stream and restarts the xrun count. With no active channel it succeeds
    // without opening the device, and hasStream() stays false.
    bool open(double rate, const ChannelMask& active, int bufferSize) override {
        close();
        xruns_.store(0);
        active_ = active.slice(0, props_.channels);
        activeIndex_.clear();
        // Maps the caller's buffers to device channels: with channels 0 and 2 active the list is
        // {0, 2}, so the caller's second buffer belongs to device channel 2.
        for (int c = 0; c < props_.channels; ++c)
            if (active_[c]) activeIndex_.push_back(c);
        if (activeIndex_.empty()) return true;
        if (gone_.load() || wakeFd_ < 0) return false;
        const std::string name = streamPcmName(info_.id);
        // The flags ask ALSA not to convert rate or channel count behind the endpoint's back, so a
        // rate the device lacks should fail in configure() instead of being resampled.
        int err = snd_pcm_open(&pcm_, name.c_str(), streamOf(info_.direction),
                               SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS);
        if (err < 0) {
            pcm_ = nullptr;
            report(err);
            return false;
        }
        if (!configure(rate, bufferSize > 0 ? bufferSize : props_.defaultBufferSize)) {
            close();
            return false;
        }
        return true;
    }

    void close() override {
        if (pcm_) {
            // Discards frames still queued instead of waiting for them to play out.
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
        bufferFrames_ = 0;
    }

    bool prime() override {
        if (!pcm_) return false;
        if (info_.direction != Direction::playback) return true;
        // One frame short of the start threshold: the stream waits for start() instead of
        // starting by itself, while after an underrun it still restarts once refilled.
        std::fill(interleaved_.begin(), interleaved_.end(), 0.0f);
        // With a buffer of 1440 frames this writes 1439.
        snd_pcm_uframes_t left = bufferFrames_ > 1 ? bufferFrames_ - 1 : 0;
        while (left > 0) {
            const snd_pcm_sframes_t w = snd_pcm_writei(pcm_, interleaved_.data(), std::min(left, chunkFrames_));
            // No more room is no failure here: what has been queued is enough to begin with.
            if (w == -EAGAIN) break;
            if (w < 0) {
                report(static_cast<int>(w));
                return false;
            }
            left -= static_cast<snd_pcm_uframes_t>(w);
        }
        return true;
    }

    bool start() override {
        if (!pcm_) return false;
        if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) return true;  // already running
        const int err = snd_pcm_start(pcm_);
        if (err < 0) {
            report(err);
            return false;
        }
        return true;
    }

    int availableFrames() override {
        if (activeIndex_.empty() || !pcm_) return 0;
        // A lost playback device claims a whole buffer of room, so a caller waiting for room goes
        // on to write() and gets its -1; a lost capture device has nothing to read.
        if (gone_.load()) return info_.direction == Direction::playback ? static_cast<int>(bufferFrames_) : 0;
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0) {
            if (!recover(static_cast<int>(avail)))
                return info_.direction == Direction::playback ? static_cast<int>(bufferFrames_) : 0;
            // Asked again, because recovery has reset the stream and the first answer was an error
            // code.
            avail = snd_pcm_avail_update(pcm_);
            if (avail < 0) return 0;
        }
        // Capped at the size of the interleaved block, the most that one read() or write() can
        // move.
        return static_cast<int>(std::min<snd_pcm_sframes_t>(avail, static_cast<snd_pcm_sframes_t>(chunkFrames_)));
    }

    // Answers the frames taken, which may be fewer than asked, so the caller must advance its
    // offset by the answer. 0 means no room or a recovered xrun, after which the same frames can
    // be offered again; -1 means the stream failed.
    int write(const float* const* channels, int offset, int frames) override {
        if (!pcm_ || gone_.load()) return -1;
        const int n = std::min(frames, static_cast<int>(chunkFrames_));
        const std::size_t width = static_cast<std::size_t>(props_.channels);
        for (std::size_t k = 0; k < activeIndex_.size(); ++k) {
            const float* src = channels[k] + offset;
            // Device channels outside the mask are not touched and keep the zeros from
            // configure(), so they play silence. With four device channels and {0, 2} active,
            // frame f of the second buffer lands at f * 4 + 2.
            float* dst = interleaved_.data() + activeIndex_[k];
            for (int f = 0; f < n; ++f) dst[f * width] = src[f];
        }
        const snd_pcm_sframes_t w = snd_pcm_writei(pcm_, interleaved_.data(), static_cast<snd_pcm_uframes_t>(n));
        if (w >= 0) return static_cast<int>(w);
        if (w == -EAGAIN) return 0;
        return recover(static_cast<int>(w)) ? 0 : -1;
    }

    // Mirrors write(): reads all device channels interleaved, then copies out the active ones. 0
    // means nothing was there yet or an overrun was recovered; -1 means failure.
    int read(float* const* channels, int offset, int frames) override {
        if (!pcm_ || gone_.load()) return -1;
        const int n = std::min(frames, static_cast<int>(chunkFrames_));
        const snd_pcm_sframes_t r = snd_pcm_readi(pcm_, interleaved_.data(), static_cast<snd_pcm_uframes_t>(n));
        if (r < 0) {
            if (r == -EAGAIN) return 0;
            return recover(static_cast<int>(r)) ? 0 : -1;
        }
        const std::size_t width = static_cast<std::size_t>(props_.channels);
        for (std::size_t k = 0; k < activeIndex_.size(); ++k) {
            const float* src = interleaved_.data() + activeIndex_[k];
            float* dst = channels[k] + offset;
            for (snd_pcm_sframes_t f = 0; f < r; ++f) dst[f] = src[f * width];
        }
        return static_cast<int>(r);
    }

    WaitResult wait(int timeoutMs) override {
        if (!pcm_ || gone_.load()) return WaitResult::failed;
        // The last descriptor is the wake event, the ones before it are ALSA's.
        const int count = static_cast<int>(fds_.size()) - 1;
        for (pollfd& p : fds_) p.revents = 0;
        const int r = ::poll(fds_.data(), fds_.size(), timeoutMs);
        // A signal counts as ready: the caller looks at availableFrames() anyway and may find 0.
        if (r < 0) return errno == EINTR ? WaitResult::ready : WaitResult::failed;
        if (r == 0) return WaitResult::timedOut;
        // Tested before the audio descriptors, so an interrupt wins when both are ready. It stays
        // pending, and later waits answer interrupted too, until clearInterrupt() is called.
        if (fds_[count].revents & POLLIN) return WaitResult::interrupted;
        unsigned short revents = 0;
        // The raw poll bits need not match the stream's direction, as some PCMs signal through
        // other descriptors; ALSA translates them.
        if (snd_pcm_poll_descriptors_revents(pcm_, fds_.data(), count, &revents) < 0) return WaitResult::failed;
        if (revents & (POLLERR | POLLNVAL)) {
            // An error bit is raised for an xrun as well as for a lost device, so the stream state
            // has to tell which it is.
            const snd_pcm_state_t state = snd_pcm_state(pcm_);
            if (state == SND_PCM_STATE_DISCONNECTED) {
                gone_.store(true);
                return WaitResult::failed;
            }
            if (state == SND_PCM_STATE_XRUN) recover(-EPIPE);
        }
        return WaitResult::ready;
    }

    void interrupt() override {
        const std::uint64_t one = 1;
        // Touches nothing but the event descriptor, so another thread can wake a wait() in
        // progress. A failed write may be ignored: the counter is then full, and the descriptor
        // readable already.
        if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
    }

    void clearInterrupt() override {
        std::uint64_t value = 0;
        // One read takes the whole count, so several interrupts clear together; the next read
        // finds zero and fails at once, as the descriptor is non-blocking.
        if (wakeFd_ >= 0)
            while (::read(wakeFd_, &value, sizeof value) > 0) {}
    }

private:
    // Sets up hardware parameters, software parameters, transfer block and poll list, in that
    // order, since each needs sizes settled before it. Each ALSA step runs only if the previous
    // ones succeeded, so err keeps the first failure.
    bool configure(double rate, int block) {
        HwParams hw;
        int err = snd_pcm_hw_params_any(pcm_, hw.p);
        if (err >= 0) err = snd_pcm_hw_params_set_access(pcm_, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED);
        if (err >= 0) err = snd_pcm_hw_params_set_format(pcm_, hw.p, SND_PCM_FORMAT_FLOAT);
        if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm_, hw.p, static_cast<unsigned>(props_.channels));
        if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm_, hw.p, static_cast<unsigned>(std::lround(rate)), 0);
        snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(block);
        int dir = 0;
        if (err >= 0) err = snd_pcm_hw_params_set_period_size_near(pcm_, hw.p, &period, &dir);
        // At least three periods and at least two blocks. A block of 480 with a period of 480 asks
        // for 1440 frames; if the device limits the period to 128, two blocks win over 384 and it
        // asks for 960.
        snd_pcm_uframes_t buffer = std::max<snd_pcm_uframes_t>(period * 3, static_cast<snd_pcm_uframes_t>(block) * 2);
        if (err >= 0) err = snd_pcm_hw_params_set_buffer_size_near(pcm_, hw.p, &buffer);
        if (err >= 0) err = snd_pcm_hw_params(pcm_, hw.p);
        if (err < 0) {
            report(err);
            return false;
        }
        // The device may have settled on other sizes than asked; the threshold, the latency and
        // the transfer block must use the real ones.
        snd_pcm_hw_params_get_buffer_size(hw.p, &buffer);
        snd_pcm_hw_params_get_period_size(hw.p, &period, &dir);
        bufferFrames_ = buffer;

        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        err = snd_pcm_sw_params_current(pcm_, sw);
        // Lets poll wake once a full period can be moved, not for every few frames.
        if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm_, sw, period);
        // Playback starts by itself once the buffer is full, capture at the first read of one
        // frame or more.
        if (err >= 0)
            err = snd_pcm_sw_params_set_start_threshold(pcm_, sw, info_.direction == Direction::playback ? buffer : 1);
        if (err >= 0) err = snd_pcm_sw_params(pcm_, sw);
        if (err >= 0) err = snd_pcm_prepare(pcm_);
        if (err < 0) {
            report(err);
            return false;
        }
        // Transfers go through one interleaved block of the whole buffer, made here once.
        chunkFrames_ = buffer;
        interleaved_.assign(buffer * static_cast<std::size_t>(props_.channels), 0.0f);
        const int count = snd_pcm_poll_descriptors_count(pcm_);
        if (count <= 0) return false;
        // One slot more than ALSA needs, for the wake event; wait() relies on it being the last.
        fds_.assign(static_cast<std::size_t>(count) + 1, pollfd{});
        snd_pcm_poll_descriptors(pcm_, fds_.data(), static_cast<unsigned>(count));
        fds_[count] = pollfd{wakeFd_, POLLIN, 0};
        return true;
    }

    // An under- or overrun is prepared again; a vanished device marks the endpoint gone. A
    // stream in a bad state (-EBADFD) is still there: it is prepared like an xrun.
    bool recover(int error) {
        // The one error that means the device itself has left. Errors not handled below answer
        // false without marking the endpoint gone.
        if (error == -ENODEV) {
            gone_.store(true);
            return false;
        }
        if (error == -EPIPE || error == -ESTRPIPE || error == -EBADFD) {
            xruns_.fetch_add(1, std::memory_order_relaxed);
            // After a system suspend some hardware can resume the stream where it was; if it
            // cannot, or not yet, the stream is prepared afresh.
            if (error == -ESTRPIPE && snd_pcm_resume(pcm_) == 0) return true;
            const int err = snd_pcm_prepare(pcm_);
            if (err == -ENODEV) gone_.store(true);
            if (err < 0) return false;
            // A prepared capture stream reports nothing available and never starts by itself
            // while nobody reads, so it is started again here; playback restarts once refilled.
            if (info_.direction == Direction::capture) return snd_pcm_start(pcm_) >= 0;
            return true;
        }
        return false;
    }

    EndpointInfo info_;
    EndpointProperties props_;
    // Lives as long as the endpoint, not the stream, so interrupt() works whether or not a stream
    // is open.
    int wakeFd_;
    snd_pcm_t* pcm_ = nullptr;
    ChannelMask active_;
    std::vector<int> activeIndex_;
    snd_pcm_uframes_t bufferFrames_ = 0;
    // Capacity of interleaved_ in frames; transfers are cut to it, so the two must change
    // together.
    snd_pcm_uframes_t chunkFrames_ = 0;
    std::vector<float> interleaved_;
    std::vector<pollfd> fds_;
    // Nothing clears it once set, not even open(): a device that returns needs a new endpoint.
    std::atomic<bool> gone_{false};
    std::atomic<unsigned> xruns_{0};
};

}  // namespace

std::string alsaErrorText(int error) { return std::string("ALSA error: ") + snd_strerror(error); }

void setAlsaErrorLog(std::function<void(const std::string&)> log) {
    // Waits for a report in progress, so the old callback is no longer running once this returns.
    std::lock_guard<std::mutex> lock(logMutex);
    errorLog = std::move(log);
}

// Position 0 limits the search to the prefix: "hw:CARD=0,DEV=0" becomes "plughw:CARD=0,DEV=0", and
// other names pass unchanged. The plug layer is what lets configure() ask for float samples on
// hardware without them.
std::string streamPcmName(const std::string& id) { return id.rfind("hw:", 0) == 0 ? "plug" + id : id; }

std::vector<EndpointInfo> scanAlsaCards() {
    std::vector<EndpointInfo> out;
    // -1 asks for the first card and comes back after the last; the device number below works the
    // same way.
    int card = -1;
    snd_ctl_card_info_t* cardInfo = nullptr;
    snd_pcm_info_t* pcmInfo = nullptr;
    snd_ctl_card_info_alloca(&cardInfo);
    snd_pcm_info_alloca(&pcmInfo);
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        const std::string ctlName = "hw:" + std::to_string(card);
        int err = snd_ctl_open(&ctl, ctlName.c_str(), SND_CTL_NONBLOCK);
        if (err < 0) {
            report(err);
            // A card that cannot be opened is reported and skipped, and the scan goes on.
            continue;
        }
        std::string cardId, cardName;
        if ((err = snd_ctl_card_info(ctl, cardInfo)) >= 0) {
            cardId = snd_ctl_card_info_get_id(cardInfo);
            cardName = snd_ctl_card_info_get_name(cardInfo);
        } else {
            report(err);
            cardId = std::to_string(card);  // still openable by number; the adapter name stays empty
        }
        int device = -1;
        while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
            for (Direction d : {Direction::playback, Direction::capture}) {
                snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
                snd_pcm_info_set_subdevice(pcmInfo, 0);
                snd_pcm_info_set_stream(pcmInfo, streamOf(d));
                if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;  // the device has no such stream
                EndpointInfo e;
                // Both directions of a device share this id, so an endpoint is identified by id
                // and direction together.
                e.id = "hw:CARD=" + cardId + ",DEV=" + std::to_string(device);
                e.name = std::string(snd_pcm_info_get_name(pcmInfo)) + " (" + cardName + ")";
                e.adapterName = cardName;
                e.direction = d;
                out.push_back(std::move(e));
            }
        }
        snd_ctl_close(ctl);
    }
    return out;
}

// A table function, when set, replaces the hardware scan altogether.
std::vector<EndpointInfo> AlsaAudioSystem::scan() { return table_ ? table_() : scanAlsaCards(); }

// The first endpoint of that direction in scan order, or an empty id when there is none. Each call
// scans anew.
std::string AlsaAudioSystem::defaultEndpointId(Direction direction) {
    for (const EndpointInfo& e : scan())
        if (e.direction == direction) return e.id;
    return {};
}

std::unique_ptr<Endpoint> AlsaAudioSystem::makeEndpoint(const EndpointInfo& info) {
    // The probe opens the device right here. If that fails, an endpoint is still made, with
    // default-constructed properties.
    return std::make_unique<AlsaEndpoint>(info, readProperties(info));
}

}  // namespace TQ::System::Audio
