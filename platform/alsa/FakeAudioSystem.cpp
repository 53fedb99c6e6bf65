/*
 * Simulates cards whose streams move with the clock instead of with hardware. The system keeps a
 * table of models and a list of the living wrappers; each wrapper copies its model when made, and
 * is reached through that list when a test makes it vanish or change format. A stream is one
 * number, queued_, which time drains and each write or read raises, brought up to date whenever
 * the available frames are asked for. The usual order is open, prime, start, then wait and
 * transfer. Wrappers refer back to the system, so it must outlive them.
 */
#include "platform/alsa/FakeAudioSystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace TQ::System::Audio {

namespace {

// The steady clock never steps back, so a change of the wall time cannot refill or drain a stream.
double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

// A known ID is replaced in place, keeping its scan position and busy flag. Wrappers already made
// hold their own copy of the old properties.
void FakeAudioSystem::add(const EndpointInfo& info, const EndpointProperties& properties) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Model& m : models_)
        if (m.info.id == info.id) {
            m.info = info;
            m.properties = properties;
            return;
        }
    models_.push_back({info, properties, false});
}

// Takes the ID out of later scans only; living wrappers go on working until makeGone is called.
void FakeAudioSystem::remove(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    models_.erase(std::remove_if(models_.begin(), models_.end(), [&](const Model& m) { return m.info.id == id; }),
                  models_.end());
}

void FakeAudioSystem::setDefault(Direction direction, const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    (direction == Direction::playback ? defaultOutput_ : defaultInput_) = id;
}

// The flag is read when a wrapper is made, so it affects the next wrapper and not the living ones.
void FakeAudioSystem::setBusy(const std::string& id, bool busy) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Model& m : models_)
        if (m.info.id == id) m.busy = busy;
}

void FakeAudioSystem::makeGone(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A wrapper's destructor needs the same mutex to leave this list, so no pointer in it can
    // dangle during the loop.
    for (FakeEndpoint* e : live_)
        if (e->info().id == id) e->setGone();
}

void FakeAudioSystem::changeFormat(const std::string& id) {
    if (FakeEndpoint* e = endpoint(id)) e->setFormatChanged();
}

FakeEndpoint* FakeAudioSystem::endpoint(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = live_.rbegin(); it != live_.rend(); ++it)
        if ((*it)->info().id == id) return *it;
    return nullptr;
}

std::vector<EndpointInfo> FakeAudioSystem::scan() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++scans_;
    std::vector<EndpointInfo> out;
    for (const Model& m : models_) out.push_back(m.info);
    return out;
}

std::string FakeAudioSystem::defaultEndpointId(Direction direction) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string& chosen = direction == Direction::playback ? defaultOutput_ : defaultInput_;
    // A chosen ID is answered as set, without checking that a model has it.
    if (!chosen.empty()) return chosen;
    for (const Model& m : models_)
        if (m.info.direction == direction) return m.info.id;
    return {};
}

std::unique_ptr<Endpoint> FakeAudioSystem::makeEndpoint(const EndpointInfo& info) {
    // An ID without a model keeps these zeros, which makes the wrapper not usable.
    EndpointProperties properties;
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Model& m : models_)
            if (m.info.id == info.id) {
                properties = m.properties;
                busy = m.busy;
            }
    }
    auto e = std::make_unique<FakeEndpoint>(*this, info, properties, busy);
    std::lock_guard<std::mutex> lock(mutex_);
    live_.push_back(e.get());
    return e;
}

void FakeAudioSystem::forget(FakeEndpoint* endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(std::remove(live_.begin(), live_.end(), endpoint), live_.end());
}

FakeEndpoint::FakeEndpoint(FakeAudioSystem& system, EndpointInfo info, EndpointProperties properties, bool busy)
    : system_(system), info_(std::move(info)), properties_(std::move(properties)), busy_(busy) {
    log_.reserve(kLogCapacity);
}

FakeEndpoint::~FakeEndpoint() { system_.forget(this); }

bool FakeEndpoint::open(double rate, const ChannelMask& active, int bufferSize) {
    close();
    active_ = active.slice(0, properties_.channels);
    // Maps buffer k to its endpoint channel: active channels 1 and 3 give {1, 3}, so the caller's
    // buffer 1 belongs to channel 3.
    activeIndex_.clear();
    for (int c = 0; c < properties_.channels; ++c)
        if (active_[c]) activeIndex_.push_back(c);
    if (active_.empty()) return true;
    // The rate must equal a listed one exactly, as nothing converts rates here.
    if (busy_ || !properties_.usable() || gone_.load() ||
        std::find(properties_.rates.begin(), properties_.rates.end(), rate) == properties_.rates.end())
        return false;
    ++opens_;
    xruns_.store(0);
    rate_ = rate;
    block_ = bufferSize > 0 ? bufferSize : properties_.defaultBufferSize;
    // Two blocks of buffer: a block of 256 gives 512 frames, which is also the reported latency.
    bufferFrames_ = 2 * block_;
    stream_ = true;
    return true;
}

void FakeEndpoint::close() {
    stream_ = false;
    bufferFrames_ = 0;
}

bool FakeEndpoint::prime() {
    if (!stream_ || gone_.load()) return false;
    queued_ = info_.direction == Direction::playback ? bufferFrames_ : 0;  // silence, not yet playing
    return true;
}

bool FakeEndpoint::start() {
    if (!stream_ || gone_.load()) return false;
    ++starts_;
    // The drain counts from here, so the time between prime and start costs a primed stream
    // nothing.
    lastTime_ = seconds();
    // A capture stream starts empty: its frames arrive with the clock.
    if (info_.direction == Direction::capture) queued_ = bufferFrames_;
    return true;
}

// Charges the time since the last call. For capture at 48000 Hz and speed 1 with a 512-frame
// buffer, 12 ms without a read is 576 frames, so 64 too many: one overrun is counted and the room
// returns to 512. Playback that runs dry just stops at 0 and counts nothing.
double FakeEndpoint::queued() {
    const double now = seconds();
    const double left = queued_ - (now - lastTime_) * rate_ * system_.speed();
    lastTime_ = now;
    // For capture `queued_` is the room left: a reader that let more than a buffer arrive has
    // overrun. Recovered as the ALSA body does (prepared and started again): what had arrived is
    // lost and the stream starts empty.
    if (info_.direction == Direction::capture && left < 0 && stream_) {
        xruns_.fetch_add(1);
        queued_ = bufferFrames_;
    } else {
        queued_ = std::max(0.0, left);
    }
    return queued_;
}

int FakeEndpoint::availableFrames() {
    if (activeIndex_.empty()) return 0;
    if (gone_.load()) return bufferFrames_;
    if (info_.direction == Direction::capture)
        return static_cast<int>(std::min<double>(bufferFrames_, bufferFrames_ - queued()));
    // Rounding up keeps a partly played frame occupied: 100.3 queued of 512 leaves 411 free.
    return static_cast<int>(bufferFrames_ - std::ceil(queued()));
}

int FakeEndpoint::write(const float* const* channels, int offset, int frames) {
    if (gone_.load() || !stream_) return -1;
    frames = std::min(frames, availableFrames());
    if (frames <= 0) return 0;
    // For playback this is audio still to be played; the clock was already charged by
    // availableFrames just above.
    queued_ += frames;
    framesWritten_.fetch_add(frames);
    std::lock_guard<std::mutex> lock(logMutex_);
    // A full log drops further entries, while framesWritten_ goes on counting.
    if (log_.size() < static_cast<std::size_t>(kLogCapacity)) {
        Write w;  // no allocation: the log was reserved when the endpoint was made
        w.sequence = system_.nextSequence();
        w.offset = offset;
        w.frames = frames;
        for (std::size_t k = 0; k < activeIndex_.size(); ++k)
            if (activeIndex_[k] < kLoggedChannels) w.first[activeIndex_[k]] = channels[k][offset];
        log_.push_back(w);
    }
    return frames;
}

int FakeEndpoint::read(float* const* channels, int offset, int frames) {
    if (gone_.load() || !stream_) return -1;
    frames = std::min(frames, availableFrames());
    for (std::size_t k = 0; k < activeIndex_.size(); ++k)
        std::fill(channels[k] + offset, channels[k] + offset + frames, 0.25f);
    // Frames read turn back into room, since queued_ is the free space of a capture stream.
    queued_ += frames;
    return frames;
}

WaitResult FakeEndpoint::wait(int timeoutMs) {
    if (gone_.load()) return WaitResult::failed;
    // Ready means a quarter block, at least one frame: 64 frames for a block of 256.
    const double need = std::max(1, block_ / 4);
    const double until = seconds() + timeoutMs / 1000.0;
    std::unique_lock<std::mutex> lock(wakeMutex_);
    for (;;) {
        if (interrupted_) return WaitResult::interrupted;
        if (availableFrames() >= need) return WaitResult::ready;
        const double now = seconds();
        if (now >= until) return WaitResult::timedOut;
        // Sleeps about as long as the needed frames take, 64 / 48000 = 1.33 ms at speed 1, but not
        // past the timeout. The 0.2 ms floor below keeps a fast clock from making this a busy
        // loop.
        const double step = std::min(until - now, need / (rate_ * system_.speed()));
        wake_.wait_for(lock, std::chrono::duration<double>(std::max(step, 0.0002)));
    }
}

void FakeEndpoint::interrupt() {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    // The flag stays set until clearInterrupt, so an interrupt that comes before the wait still
    // ends it.
    interrupted_ = true;
    wake_.notify_all();
}

void FakeEndpoint::clearInterrupt() {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    interrupted_ = false;
}

std::vector<FakeEndpoint::Write> FakeEndpoint::writes() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
}

void FakeEndpoint::clearWrites() {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();  // keeps the reserved room: writing never allocates
}

}  // namespace TQ::System::Audio
