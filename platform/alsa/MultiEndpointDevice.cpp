#include "platform/alsa/MultiEndpointDevice.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace TQ::System::Audio {

namespace {

constexpr int kWaitMs = 1000;  // a full endpoint is waited for this long before the block is given up

}  // namespace

std::vector<int> bufferSizeList(int minimum, int preferred) {
    std::vector<int> sizes;
    auto add = [&sizes](int n) {
        if (std::find(sizes.begin(), sizes.end(), n) == sizes.end())
            sizes.insert(std::upper_bound(sizes.begin(), sizes.end(), n), n);
    };
    add(preferred);
    if (minimum != preferred) add(minimum);
    int n = 64;
    for (int i = 0; i < 40; ++i) {
        if (minimum <= n && n <= 2048) add(n);
        n += n < 512 ? 32 : (n < 1024 ? 64 : 128);
    }
    return sizes;
}

void tryRealtimePriority() {
    sched_param param{};
    // Below the priorities JACK and the kernel's interrupt threads usually take.
    param.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 70);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // refused without the right: fine
}

MultiEndpointDevice::MultiEndpointDevice(AudioSystem& system, std::optional<std::string> outputId, std::string inputId)
    : system_(system), outputId_(std::move(outputId)), inputId_(std::move(inputId)) {}

MultiEndpointDevice::~MultiEndpointDevice() { close(); }

bool MultiEndpointDevice::buildEndpoints() {
    const std::vector<EndpointInfo> endpoints = system_.scan();
    const EndpointInfo* inputInfo = nullptr;
    const EndpointInfo* outputInfo = nullptr;
    for (const EndpointInfo& e : endpoints) {
        if (e.id.empty()) continue;
        if (e.direction == Direction::capture && !inputId_.empty() && e.id == inputId_) inputInfo = &e;
        if (e.direction == Direction::playback && outputId_ && e.id == *outputId_) outputInfo = &e;
    }
    if (inputInfo) input_ = system_.makeEndpoint(*inputInfo);
    if (outputInfo) {
        members_.push_back(system_.makeEndpoint(*outputInfo));
    } else if (outputId_) {
        // An all-outputs entry's ID is its adapter's name: every playback endpoint of it joins.
        for (const EndpointInfo& e : endpoints)
            if (!e.id.empty() && e.direction == Direction::playback && e.adapterName == *outputId_)
                members_.push_back(system_.makeEndpoint(e));
    }
    const bool outputOk = !outputId_ || (!members_.empty() && members_[0]->properties().usable());
    const bool inputOk = inputId_.empty() || (input_ && input_->properties().usable());
    return outputOk && inputOk;
}

bool MultiEndpointDevice::initialise() {
    inputLatency_ = outputLatency_ = 0;
    if (!buildEndpoints()) return false;
    const EndpointProperties* in = input_ ? &input_->properties() : nullptr;
    const EndpointProperties* out = members_.empty() ? nullptr : &members_[0]->properties();
    rates_.clear();
    if (in && out) {
        defaultRate_ = std::min(in->defaultRate, out->defaultRate);
        minBufferSize_ = std::min(in->minBufferSize, out->minBufferSize);
        defaultBufferSize_ = std::max(in->defaultBufferSize, out->defaultBufferSize);
        for (double r : in->rates)
            if (std::find(out->rates.begin(), out->rates.end(), r) != out->rates.end()) rates_.push_back(r);
    } else if (const EndpointProperties* side = in ? in : out) {
        defaultRate_ = side->defaultRate;
        minBufferSize_ = side->minBufferSize;
        defaultBufferSize_ = side->defaultBufferSize;
        rates_ = side->rates;
    }
    bufferSizes_ = bufferSizeList(minBufferSize_, defaultBufferSize_);
    return true;
}

std::vector<std::string> MultiEndpointDevice::outputChannelNames() const {
    std::vector<std::string> names;
    for (const auto& m : members_) {
        const std::string name = shortEndpointName(m->info());
        for (int c = 0; c < m->properties().channels; ++c) names.push_back(name);
    }
    return names;
}

std::vector<std::string> MultiEndpointDevice::inputChannelNames() const {
    std::vector<std::string> names;
    if (input_)
        for (int c = 0; c < input_->properties().channels; ++c)
            names.push_back("Input channel " + std::to_string(c + 1));
    return names;
}

ChannelMask MultiEndpointDevice::activeOutputChannels() const {
    ChannelMask mask;
    int offset = 0;
    for (const auto& m : members_) {
        mask.addShifted(m->activeChannels(), offset);
        offset += m->properties().channels;
    }
    return mask;
}

ChannelMask MultiEndpointDevice::activeInputChannels() const {
    return input_ ? input_->activeChannels() : ChannelMask{};
}

bool MultiEndpointDevice::openGroup(double rate, const ChannelMask& mask, int bufferSize) {
    openedTotal_ = 0;
    width_ = 0;
    for (const auto& m : members_) {
        // The share is taken bit by bit, so members of 32 channels or more get theirs too.
        const ChannelMask share = mask.slice(width_, m->properties().channels);
        if (m->open(rate, share, bufferSize) && m->hasStream()) openedTotal_ += m->activeChannels().count();
        width_ += m->properties().channels;
    }
    return !members_.empty();
}

std::string MultiEndpointDevice::open(const ChannelMask& inputChannels, const ChannelMask& outputChannels,
                                      double sampleRate, int bufferSize) {
    close();
    lastError_.clear();
    if (input_ && !members_.empty() && rates_.empty()) return lastError_ = kNoCommonRate;
    currentBufferSize_ = bufferSize <= 0 ? defaultBufferSize_ : std::max(bufferSize, minBufferSize_);
    // No larger than the largest size offered: the thread's buffers are sized from it.
    if (!bufferSizes_.empty()) currentBufferSize_ = std::min(currentBufferSize_, bufferSizes_.back());
    currentRate_ = sampleRate > 0 ? sampleRate : defaultRate_;
    lastInputMask_ = inputChannels;
    lastOutputMask_ = outputChannels;

    if (input_ && !input_->open(currentRate_, inputChannels, currentBufferSize_)) return lastError_ = kCantOpenInput;
    if (!members_.empty() && !openGroup(currentRate_, outputChannels, currentBufferSize_)) {
        close();
        return lastError_ = kCantOpenOutput;
    }
    // Outputs were asked for and not one member could take them: the device would play nothing.
    if (!members_.empty() && openedTotal_ == 0 && outputChannels.slice(0, width_).count() > 0) {
        close();
        return lastError_ = kCantOpenOutput;
    }

    // Buffers for the thread's life: one per active channel, 32 spare frames as a margin.
    const int frames = currentBufferSize_ + 32;
    const int numIn = input_ ? input_->activeChannels().count() : 0;
    const int numOut = activeOutputChannels().count();
    numInputs_ = numIn;
    numOutputs_ = numOut;
    inputStore_.assign(std::max(1, numIn), std::vector<float>(frames, 0.0f));
    outputStore_.assign(std::max(1, numOut), std::vector<float>(frames, 0.0f));
    inputs_.clear();
    outputs_.clear();
    for (auto& b : inputStore_) inputs_.push_back(b.data());
    for (auto& b : outputStore_) outputs_.push_back(b.data());
    reservoirCapacity_ = std::max(4 * currentBufferSize_, input_ ? 2 * input_->bufferFrames() : 0);
    reservoir_.assign(input_ ? std::max(1, numIn) : 0, std::vector<float>(reservoirCapacity_, 0.0f));
    reservoirPointers_.clear();
    for (auto& b : reservoir_) reservoirPointers_.push_back(b.data());
    reservoirFrames_ = 0;
    silence_.assign(static_cast<std::size_t>(frames), 0.0f);
    silencePointers_.assign(std::max<std::size_t>(1, static_cast<std::size_t>(numOut)), silence_.data());
    memberXruns_.assign(members_.size(), 0);
    memberDelays_.assign(members_.size(), -1);
    inputXruns_ = 0;
    xruns_.store(0);
    alignPending_ = members_.size() > 1;

    if (input_) input_->clearInterrupt();
    for (const auto& m : members_) m->clearInterrupt();

    // The endpoints start before the thread does, so no stream is primed while it is written.
    if (input_ && input_->hasStream()) {
        inputLatency_ = input_->latency() + currentBufferSize_;
        if (!input_->prime() || !input_->start()) {
            close();
            return lastError_ = kCantStartInput;
        }
    }
    if (!members_.empty()) {
        outputLatency_ = members_[0]->latency() + currentBufferSize_;
        // Every member is primed before any starts, so they all start within one period and a
        // block written to each in turn plays at the same moment on all of them.
        bool started = true;
        for (const auto& m : members_)
            if (m->hasStream()) started = m->prime() && started;
        for (const auto& m : members_)
            if (started && m->hasStream()) started = m->start();
        if (!started) {
            close();
            return lastError_ = kCantStartOutput;
        }
    }

    exit_.store(false);
    running_.store(true);
    thread_ = std::thread([this] { run(); });
    open_ = true;
    return lastError_;
}

void MultiEndpointDevice::close() {
    stop();
    {
        std::lock_guard<std::mutex> lock(exitLock_);
        exit_.store(true);
    }
    exitWake_.notify_all();
    if (input_) input_->interrupt();
    for (const auto& m : members_) m->interrupt();
    if (thread_.joinable()) thread_.join();
    running_.store(false);
    if (input_) input_->close();
    for (const auto& m : members_)
        if (m->hasStream()) m->close();
    open_ = false;
}

bool MultiEndpointDevice::isOpen() const { return open_ && running_.load(); }

bool MultiEndpointDevice::isPlaying() const {
    std::lock_guard<std::mutex> lock(startStopLock_);
    return started_ && isOpen();
}

void MultiEndpointDevice::start(DeviceCallback* callback) {
    if (!open_ || callback == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(startStopLock_);
        if (started_) return;
    }
    if (!running_.load()) {
        open_ = false;
        return;
    }
    callback->aboutToStart();
    std::lock_guard<std::mutex> lock(startStopLock_);
    callback_ = callback;
    started_ = true;
}

void MultiEndpointDevice::stop() {
    DeviceCallback* last = nullptr;
    {
        std::lock_guard<std::mutex> lock(startStopLock_);
        if (!started_) return;
        started_ = false;
        last = callback_;
    }
    if (last) last->stopped();
}

void MultiEndpointDevice::reopen() {
    DeviceCallback* previous = nullptr;
    {
        // A device its owner had stopped stays stopped.
        std::lock_guard<std::mutex> lock(startStopLock_);
        if (started_) previous = callback_;
    }
    const bool byOutput = rateChangedByOutput_;
    const bool hadInputChange = input_ && input_->formatChanged();
    close();
    members_.clear();
    input_.reset();
    if (!initialise()) return;
    double rate = 0;
    if (byOutput && !members_.empty()) rate = members_[0]->properties().defaultRate;
    else if (hadInputChange && input_) rate = input_->properties().defaultRate;
    const ChannelMask in = lastInputMask_;
    const ChannelMask out = lastOutputMask_;
    if (open(in, out, rate, currentBufferSize_).empty() && previous) start(previous);
}

void MultiEndpointDevice::drainInput() {
    if (!input_ || !input_->hasStream()) return;
    const int room = reservoirCapacity_ - reservoirFrames_;
    const int waiting = input_->availableFrames();
    const int n = std::min(room, waiting);
    if (n > 0) {
        const int got = input_->read(reservoirPointers_.data(), reservoirFrames_, n);
        if (got > 0) reservoirFrames_ += got;
    }
}

bool MultiEndpointDevice::fillInput(int frames) {
    if (!input_) return true;
    // Without an opened output the input alone keeps time.
    if (members_.empty() || openedTotal_ == 0) {
        while (reservoirFrames_ < frames) {
            if (exit_.load()) return false;
            const WaitResult r = input_->wait(kWaitMs);
            if (r == WaitResult::timedOut || r == WaitResult::failed)
                return false;  // an input that stopped delivering ends the thread
            drainInput();
        }
    } else {
        drainInput();
    }
    const int numIn = input_->activeChannels().count();
    const int have = std::min(reservoirFrames_, frames);
    for (int c = 0; c < numIn; ++c) {
        float* dst = inputs_[c];
        float* src = reservoirPointers_[c];
        std::memcpy(dst, src, sizeof(float) * have);
        std::fill(dst + have, dst + frames, 0.0f);
        std::memmove(src, src + have, sizeof(float) * (reservoirFrames_ - have));
    }
    reservoirFrames_ -= have;
    if (input_->formatChanged()) rateChangedByOutput_ = false;
    return true;
}

bool MultiEndpointDevice::writeMember(Endpoint& member, float* const* buffers, int frames) {
    int done = 0;
    while (done < frames) {
        if (exit_.load()) return false;
        const int free = member.availableFrames();
        if (free <= 0) {
            drainInput();
            if (member.wait(kWaitMs) != WaitResult::ready)
                return false;  // timed out, woken to exit, or failed: give the block up
            continue;
        }
        const int n = member.write(buffers, done, std::min(free, frames - done));
        if (n < 0) return false;  // a gone endpoint fails at once and the others go on
        done += n;
    }
    return true;
}

void MultiEndpointDevice::countXruns() {
    unsigned fresh = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const unsigned n = members_[i]->xruns();
        if (n != memberXruns_[i]) {
            fresh += n - memberXruns_[i];
            memberXruns_[i] = n;
        }
    }
    if (fresh > 0 && members_.size() > 1) alignPending_ = true;  // a recovered member restarted on its own
    if (input_) {
        const unsigned n = input_->xruns();
        fresh += n - inputXruns_;
        inputXruns_ = n;
    }
    if (fresh > 0) xruns_.fetch_add(fresh);
}

// Members started one after the other (or one restarted after an xrun) may be a period or more
// apart. Those with less queued get silence until every member has as much queued as the one
// with the most, so one card's channels stay in step. What does not fit now is done next block.
void MultiEndpointDevice::alignMembers() {
    // Read twice: a period that ends between two members' readings would show a false gap, so
    // the members are only lined up from readings that agree (else next block tries again).
    long most = -1;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        Endpoint& m = *members_[i];
        memberDelays_[i] = m.hasStream() && !m.gone() ? m.delayFrames() : -1;
        most = std::max(most, memberDelays_[i]);
    }
    if (most < 0) {
        alignPending_ = false;  // the streams cannot tell their delay
        return;
    }
    for (std::size_t i = 0; i < members_.size(); ++i)
        if (memberDelays_[i] >= 0 && members_[i]->delayFrames() != memberDelays_[i]) return;
    bool done = true;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const auto& m = members_[i];
        const long delay = memberDelays_[i];
        if (delay < 0 || delay >= most) continue;
        long left = most - delay;
        while (left > 0) {
            const int room = m->availableFrames();
            if (room <= 0) break;
            const int n =
                static_cast<int>(std::min({static_cast<long>(room), left, static_cast<long>(silence_.size())}));
            const int w = m->write(silencePointers_.data(), 0, n);
            if (w <= 0) break;
            left -= w;
        }
        if (left > 0) done = false;
    }
    alignPending_ = !done;
}

void MultiEndpointDevice::run() {
    tryRealtimePriority();
    const int frames = currentBufferSize_;
    const int numIn = numInputs_;
    const int numOut = numOutputs_;
    // Without a stream to pace it (nothing opened), the loop keeps time by sleeping a block.
    const auto blockTime = std::chrono::duration<double>(frames / (currentRate_ > 0 ? currentRate_ : 48000.0));
    for (auto& b : outputStore_) std::fill(b.begin(), b.end(), 0.0f);
    for (auto& b : inputStore_) std::fill(b.begin(), b.end(), 0.0f);

    while (!exit_.load()) {
        if (!fillInput(frames)) break;

        bool called = false;
        if (startStopLock_.try_lock()) {
            if (started_ && callback_) {
                callback_->process(inputs_.data(), numIn, outputs_.data(), numOut, frames);
                called = true;
            }
            startStopLock_.unlock();
        }
        if (!called)
            for (int c = 0; c < numOut; ++c) std::fill(outputs_[c], outputs_[c] + frames, 0.0f);

        // Paced by whichever stream made the thread wait; when none could (nothing opened, or every
        // member gone) the loop sleeps a block, so a pulled card never makes it spin.
        bool paced = input_ != nullptr && (members_.empty() || openedTotal_ == 0);
        if (alignPending_) alignMembers();
        if (!members_.empty() && openedTotal_ > 0) {
            int next = 0;
            for (const auto& m : members_) {
                const int count = m->activeChannels().count();
                // A member that did not open stays silent but keeps its channels, so the members
                // after it still get the buffers meant for them.
                if (count > 0 && m->hasStream() && m->properties().usable() &&
                    writeMember(*m, outputs_.data() + next, frames))
                    paced = true;
                next += count;
            }
        }
        countXruns();
        if (!paced) {
            std::unique_lock<std::mutex> lock(exitLock_);
            exitWake_.wait_for(lock, blockTime, [this] { return exit_.load(); });
        }

        if (!members_.empty() && members_[0]->formatChanged()) {
            rateChangedByOutput_ = true;
            if (reopenRequest_) reopenRequest_();
            break;
        }
        if (input_ && input_->formatChanged()) {
            if (reopenRequest_) reopenRequest_();
            break;
        }
    }
    running_.store(false);
}

}  // namespace TQ::System::Audio
