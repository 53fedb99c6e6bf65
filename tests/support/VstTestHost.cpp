/*
 * Hosts a VST 2 plug-in inside a test, drives it through its dispatcher and checks what it writes
 * into the host's memory. load() or create() reaches start(), which runs the entry and ties the
 * record to this host; runSequence() then shows the full order of calls from open to close. Audio
 * runs on a thread of its own, over buffers with canary values and an inaccessible page behind
 * them. Calls from the plug-in arrive at hostCallback() and are logged and answered by answer().
 * mutex_ guards the settings, logs and block number shared by these threads, and is not held while
 * the plug-in is called.
 */
#include "tests/support/VstTestHost.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace TQ::test {

namespace {

using Vst::EffectOpcode;
using Vst::HostOpcode;

// Guard samples after every channel (at least these, up to the inaccessible page) and trap
// channels after the given ones, all filled with a signalling-NaN pattern no plug-in computes by
// accident.
constexpr std::int32_t kGuardFrames = 64;
// A plug-in that assumes more channels than it declared finds a valid pointer here, so its write
// is reported instead of hitting stray memory.
constexpr std::int32_t kTrapChannels = 8;
constexpr std::uint32_t kCanary = 0x7FA5A5A5u;
// Channel counts beyond this are not a plausible record.
constexpr std::int32_t kMaxChannels = 64;
// Bounds on what the host copies out of a plug-in's memory.
constexpr std::int32_t kMaxEventsPerCall = 4096;
// A longer sysex dump is still recorded as an event, but without its bytes.
constexpr std::int32_t kMaxSysexBytes = 1 << 20;
constexpr std::intptr_t kMaxChunkBytes = std::intptr_t{1} << 30;
constexpr std::size_t kStringBuffer = 512;
// Not zero, so a terminator found in the buffer must have been written by the plug-in.
constexpr unsigned char kStringFill = 0x5A;

// Entry points run one at a time, so the callback knows which host is loading.
std::mutex entryMutex;
// Set only while an entry runs under entryMutex; atomic because the static callback reads it
// without that lock.
std::atomic<VstTestHost*> loadingHost{nullptr};

// Compares bits, since a NaN is unequal even to itself.
bool isCanary(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == kCanary;
}

float canary() {
    float value;
    std::memcpy(&value, &kCanary, sizeof value);
    return value;
}

// The limit includes the terminator: with a limit of 64, a text of 100 characters is cut to 63 and
// a zero.
void copyText(void* destination, const std::string& text, std::size_t limit) {
    if (!destination || limit == 0) return;
    const std::size_t n = std::min(text.size(), limit - 1);
    std::memcpy(destination, text.data(), n);
    static_cast<char*>(destination)[n] = 0;
}

// Reads at most `limit` bytes, so text without a terminator is cut there; null gives an empty
// string.
std::string boundedText(const void* text, std::size_t limit) {
    if (!text) return {};
    const char* chars = static_cast<const char*>(text);
    return std::string(chars, strnlen(chars, limit));
}

std::string opcodeText(EffectOpcode opcode) { return std::to_string(static_cast<std::int32_t>(opcode)); }

}  // namespace

// Places the samples at the very end of the data pages, so that running past them hits the
// inaccessible page at once. With 4096-byte pages, 164 samples need 656 bytes, rounded up to 704:
// data_ starts at offset 3392 and size_ becomes 176.
GuardedChannel::GuardedChannel(std::size_t samples) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounding to 64 bytes keeps data_ aligned to 64, as it is measured back from a page boundary.
    // The added samples count in size_, so they are filled and checked as guard too.
    const std::size_t bytes = (samples * sizeof(float) + 63) / 64 * 64;
    const std::size_t dataPages = (bytes + page - 1) / page * page;
    mappingBytes_ = dataPages + page;
    mapping_ = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    auto* base = static_cast<char*>(mapping_);
    mprotect(base + dataPages, page, PROT_NONE);
    data_ = reinterpret_cast<float*>(base + dataPages - bytes);
    size_ = bytes / sizeof(float);
}

GuardedChannel::~GuardedChannel() {
    if (mapping_) munmap(mapping_, mappingBytes_);
}

// Emptying the source leaves one owner to unmap the pages. The mapping itself stays where it is,
// so sample pointers survive a move.
GuardedChannel::GuardedChannel(GuardedChannel&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappingBytes_(std::exchange(other.mappingBytes_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

// 120 quarter notes a minute in 4/4 at position 0, with the transport stopped: the position stands
// still until a test sets transportPlaying.
Vst::VstTimeInfo VstHostSettings::defaultTime() {
    Vst::VstTimeInfo time{};
    time.sampleRate = 48000.0;
    time.tempo = 120.0;
    time.timeSigNumerator = 4;
    time.timeSigDenominator = 4;
    time.flags = Vst::TimeInfoFlags::ppqPosValid | Vst::TimeInfoFlags::tempoValid |
                 Vst::TimeInfoFlags::barsValid | Vst::TimeInfoFlags::timeSigValid;
    return time;
}

VstTestHost::VstTestHost(VstHostSettings settings) : settings_(std::move(settings)) {}

// The plug-in is closed before its library goes, because its dispatcher is code in that library.
VstTestHost::~VstTestHost() {
    close();
    if (library_) dlclose(library_);
}

// Replaces whatever was loaded before. After a bad record the library stays loaded until the next
// load() or the destructor; only an entry that returned null has it unloaded here.
VstHostResult VstTestHost::load(const std::string& path) {
    close();
    if (library_) {
        dlclose(library_);
        library_ = nullptr;
    }
    // Clears an older error, so the text read below belongs to this dlopen.
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_LOCAL | RTLD_NOW);
    if (!library) {
        const char* why = dlerror();
        return {VstHostStatus::libraryMissing, "cannot load " + path + ": " + (why ? why : "unknown reason")};
    }

    // A desktop host has the system libraries of its own windows (GLib, fontconfig, Pango,
    // Cairo) loaded for good; so does this one. Unloading the plug-in then leaves them resident,
    // and their process-lifetime caches are not reported as leaks of the plug-in.
    // (What the plug-in brought in stands after it in the list of loaded objects.)
    link_map* self = nullptr;
    // The walk starts after the plug-in, which therefore stays unloadable. RTLD_NOLOAD loads
    // nothing new and only adds the no-delete flag to what is already there.
    if (dlinfo(library, RTLD_DI_LINKMAP, &self) == 0 && self)
        for (link_map* other = self->l_next; other; other = other->l_next)
            if (other->l_name && other->l_name[0]) dlopen(other->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);

    // Take an entry only from the library itself: a lookup of "main" must never find the
    // program's own main through the library's search scope.
    link_map* map = nullptr;
    dlinfo(library, RTLD_DI_LINKMAP, &map);
    auto ownSymbol = [&](const char* name) -> void* {
        // dlsym on a handle searches the library's dependencies as well. dladdr names the object
        // that holds the address, and the address counts only if that name equals the library's
        // own in the loader's list.
        void* address = dlsym(library, name);
        Dl_info info{};
        if (!address || !map || !dladdr(address, &info) || !info.dli_fname || !map->l_name) return nullptr;
        return std::strcmp(info.dli_fname, map->l_name) == 0 ? address : nullptr;
    };
    void* entryAddress = ownSymbol(Vst::kEntryName);
    if (!entryAddress) entryAddress = ownSymbol(Vst::kLegacyEntryName);
    if (!entryAddress) {
        dlclose(library);
        return {VstHostStatus::entryMissing, path + " exports neither VSTPluginMain nor main"};
    }
    VstHostResult result = start(reinterpret_cast<Vst::PluginEntry>(entryAddress), path);
    if (result.status == VstHostStatus::entryReturnedNull) dlclose(library);
    else library_ = library;
    return result;
}

// For an entry linked into the test program; library_ is left as it was.
VstHostResult VstTestHost::create(Vst::PluginEntry entry) {
    close();
    return start(entry, "the linked plug-in");
}

// Runs the entry and takes over its record. A wrong magic leaves effect_ null, so later calls
// answer notLoaded, while a record refused for its channel counts is kept and still gets its close
// call.
VstHostResult VstTestHost::start(Vst::PluginEntry entry, const std::string& name) {
    Vst::AEffect* effect = nullptr;
    {
        std::lock_guard<std::mutex> lock(entryMutex);
        // The plug-in may call back from inside its entry, before there is a record whose user
        // pointer could lead to this host.
        loadingHost = this;
        effect = entry(&VstTestHost::hostCallback);
        loadingHost = nullptr;
    }
    if (!effect) return {VstHostStatus::entryReturnedNull, "the entry of " + name + " returned no plug-in"};
    if (effect->magic != Vst::kEffectMagic) {
        // Not a record we may call into; leave it alone.
        return {VstHostStatus::badRecord, "the record's magic is " + std::to_string(effect->magic)};
    }
    effect_ = effect;
    // From here on hostCallback() finds the host through this pointer, so the object must stay at
    // its address while the plug-in is loaded.
    effect_->user = this;
    if (effect->numInputs < 0 || effect->numInputs > kMaxChannels || effect->numOutputs < 0 ||
        effect->numOutputs > kMaxChannels) {
        return {VstHostStatus::badRecord, "the record declares " + std::to_string(effect->numInputs) +
                                              " inputs and " + std::to_string(effect->numOutputs) + " outputs"};
    }
    return {};
}

void* VstTestHost::symbol(const char* name) const { return library_ ? dlsym(library_, name) : nullptr; }

// Answers 0 when there is no plug-in or no dispatcher, which a caller cannot tell from a plug-in's
// own 0.
std::intptr_t VstTestHost::dispatch(EffectOpcode opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                    float opt) {
    if (!effect_ || !effect_->dispatcher) return 0;
    return effect_->dispatcher(effect_, static_cast<std::int32_t>(opcode), index, value, ptr, opt);
}

VstHostResult VstTestHost::needEffect() const {
    if (!effect_) return {VstHostStatus::notLoaded, "no plug-in is loaded"};
    return {};
}

VstHostResult VstTestHost::open() {
    if (auto r = needEffect(); !r.ok()) return r;
    dispatch(EffectOpcode::open);
    open_ = true;
    return {};
}

VstHostResult VstTestHost::setSampleRate(double rate) {
    if (auto r = needEffect(); !r.ok()) return r;
    {
        // The new rate is stored first, so a plug-in that asks for it during the dispatch gets the
        // new value. The lock ends before the dispatch because answer() takes the same
        // non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        settings_.sampleRate = rate;
        settings_.time.sampleRate = rate;
    }
    dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    return {};
}

VstHostResult VstTestHost::setBlockSize(std::int32_t frames) {
    if (auto r = needEffect(); !r.ok()) return r;
    {
        // Same order as for the sample rate: store under the lock, release it, then tell the
        // plug-in.
        std::lock_guard<std::mutex> lock(mutex_);
        settings_.blockSize = frames;
    }
    dispatch(EffectOpcode::setBlockSize, 0, frames);
    return {};
}

VstHostResult VstTestHost::resume() {
    if (auto r = needEffect(); !r.ok()) return r;
    dispatch(EffectOpcode::mainsChanged, 0, 1);
    // close() reads this to decide whether a suspend is still owed.
    resumed_ = true;
    return {};
}

VstHostResult VstTestHost::suspend() {
    if (auto r = needEffect(); !r.ok()) return r;
    dispatch(EffectOpcode::mainsChanged, 0, 0);
    resumed_ = false;
    return {};
}

// Undoes things in reverse: editor, then processing, then the plug-in. Does nothing without a
// plug-in, so repeated calls are harmless. The record belongs to the plug-in and must not be used
// after its close call, hence the null pointer.
void VstTestHost::close() {
    if (!effect_) return;
    closeEditor();
    if (resumed_) suspend();
    dispatch(EffectOpcode::close);
    effect_ = nullptr;
    open_ = false;
}

// The plug-in answers with a pointer to a rectangle of its own, which is copied; if it sets none,
// the result is all zeros.
Vst::ERect VstTestHost::editorRect() {
    Vst::ERect* rect = nullptr;
    dispatch(EffectOpcode::editGetRect, 0, 0, &rect);
    return rect ? *rect : Vst::ERect{};
}

// An editor that is already open is closed first. If the plug-in answers 0 the editor counts as
// closed, and idleEditor() and closeEditor() send nothing.
bool VstTestHost::openEditor(unsigned long parentWindow) {
    closeEditor();
    editorOpen_ = dispatch(EffectOpcode::editOpen, 0, 0, reinterpret_cast<void*>(parentWindow)) != 0;
    return editorOpen_;
}

void VstTestHost::idleEditor() {
    if (editorOpen_) dispatch(EffectOpcode::editIdle);
}

void VstTestHost::closeEditor() {
    if (!editorOpen_) return;
    dispatch(EffectOpcode::editClose);
    editorOpen_ = false;
}

// Runs the blocks on a new thread for each call and waits for it, so the plug-in sees an audio
// thread apart from the caller's. A frame count of zero or less means the block size from the
// settings.
VstHostResult VstTestHost::processBlocks(std::int32_t count, std::int32_t frames) {
    if (auto r = needEffect(); !r.ok()) return r;
    if (!effect_->processReplacing) return {VstHostStatus::noReplacing, "the plug-in has no processReplacing"};
    if (frames <= 0) frames = settings_.blockSize;
    VstHostResult result;
    std::thread audio([&] { result = runBlocks(count, frames); });
    audio.join();
    return result;
}

VstHostResult VstTestHost::runBlocks(std::int32_t count, std::int32_t frames) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Lets answer() report the realtime level to calls from this thread and the user level to
        // others.
        audioThread_ = std::this_thread::get_id();
    }
    // Read once, so the buffers and the checks agree on the counts for the whole run.
    outputCount_ = effect_->numOutputs;
    inputCount_ = effect_->numInputs;
    const auto channelLength = static_cast<std::size_t>(frames) + kGuardFrames;
    outputs_.clear();
    inputs_.clear();
    for (std::int32_t c = 0; c < outputCount_ + kTrapChannels; ++c) outputs_.emplace_back(channelLength);
    for (std::int32_t c = 0; c < inputCount_ + kTrapChannels; ++c) inputs_.emplace_back(channelLength);
    outputPointers_.clear();
    inputPointers_.clear();
    // The trap channels go into the pointer arrays as well, behind the ones the plug-in was
    // promised.
    for (auto& channel : outputs_) outputPointers_.push_back(channel.data());
    for (auto& channel : inputs_) inputPointers_.push_back(channel.data());

    VstHostResult result;
    blocksRun_ = 0;
    for (std::int32_t block = 0; block < count; ++block) {
        // Filled anew for each block; otherwise samples left from the block before would hide ones
        // the plug-in failed to write.
        for (auto& channel : outputs_) std::fill(channel.begin(), channel.end(), canary());
        for (std::size_t c = 0; c < inputs_.size(); ++c) {
            auto& channel = inputs_[c];
            std::fill(channel.begin(), channel.end(), canary());
            // The given inputs carry silence; only their guard areas and the traps are canaries.
            if (c < static_cast<std::size_t>(inputCount_)) std::fill_n(channel.data(), frames, 0.0f);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            currentBlock_ = block;
        }
        effect_->processReplacing(effect_, inputPointers_.data(), outputPointers_.data(), frames);
        lastFrames_ = frames;
        // The first violation ends the run. That block is neither handed to blockOutput_ nor
        // counted in blocksRun_, but lastOutput() can still show it.
        result = checkBlock(block, frames);
        if (!result.ok()) break;
        if (blockOutput_) blockOutput_(outputPointers_.data(), outputCount_, frames);
        ++blocksRun_;
        advanceTransport(frames);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // -1 marks events that arrive outside a block.
    currentBlock_ = -1;
    audioThread_ = {};
    return result;
}

// Tells two kinds of finding apart: unwritten or non-finite samples inside the block are only
// counted, while a changed guard or trap sample is an error. With 2 outputs and 512 frames,
// channels 0 and 1 are guarded from frame 512 on, and channels 2 to 9 from frame 0.
VstHostResult VstTestHost::checkBlock(std::int32_t block, std::int32_t frames) {
    const std::string where = " in block " + std::to_string(block) + " of " + std::to_string(frames) + " frames";
    for (std::int32_t c = 0; c < outputCount_ + kTrapChannels; ++c) {
        const auto& channel = outputs_[static_cast<std::size_t>(c)];
        const bool given = c < outputCount_;
        const auto length = static_cast<std::int32_t>(channel.size());
        for (std::int32_t i = 0; i < length; ++i) {
            const float value = channel[static_cast<std::size_t>(i)];
            if (given && i < frames) {
                // The canary test comes first, because the canary is itself not finite and would
                // be counted as the plug-in's NaN.
                if (isCanary(value)) ++unwrittenSamples_;
                else if (!std::isfinite(value)) ++nonFiniteSamples_;
            } else if (!isCanary(value)) {
                return {VstHostStatus::outputOverrun,
                        given ? "output " + std::to_string(c) + " written at frame " + std::to_string(i) + where
                              : "output " + std::to_string(c) + " written though only " +
                                    std::to_string(outputCount_) + " were given" + where};
            }
        }
    }
    for (std::int32_t c = 0; c < inputCount_ + kTrapChannels; ++c) {
        const auto& channel = inputs_[static_cast<std::size_t>(c)];
        // Changes within the frames of a given input are not looked at; only its guard area is.
        const std::int32_t from = c < inputCount_ ? frames : 0;
        for (std::int32_t i = from; i < static_cast<std::int32_t>(channel.size()); ++i) {
            if (!isCanary(channel[static_cast<std::size_t>(i)]))
                return {VstHostStatus::inputWritten,
                        "input pointer " + std::to_string(c) + " written at frame " + std::to_string(i) + " though " +
                            std::to_string(inputCount_) + " inputs were given" + where};
        }
    }
    return {};
}

// Moves the transport on by one processed block, so the next getTime sees the new position. At
// 48000 Hz and 120 beats a minute, 480 frames add 0.02 quarter notes.
void VstTestHost::advanceTransport(std::int32_t frames) {
    namespace F = Vst::TimeInfoFlags;
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = settings_.time;
    // Cleared even when stopped, so a change set by the test is visible for one block.
    t.flags &= ~F::transportChanged;
    if (!(t.flags & F::transportPlaying)) return;
    t.samplePos += frames;
    if (t.sampleRate > 0.0) t.ppqPos += frames / t.sampleRate * t.tempo / 60.0;
    // The overshoot is carried into the loop: with a cycle from 4 to 8, position 8.5 becomes 4.5.
    // fmod also covers a block longer than the cycle.
    if ((t.flags & F::cycleActive) && (t.flags & F::cyclePosValid) && t.cycleEndPos > t.cycleStartPos &&
        t.ppqPos >= t.cycleEndPos)
        t.ppqPos = t.cycleStartPos + std::fmod(t.ppqPos - t.cycleStartPos, t.cycleEndPos - t.cycleStartPos);
    // Bars counted from position 0 in the one time signature set.
    if (t.timeSigNumerator > 0 && t.timeSigDenominator > 0) {
        // In quarter notes: 4 for 4/4, 3 for 6/8. Position 9.5 in 4/4 gives a bar start of 8.
        const double barLength = t.timeSigNumerator * 4.0 / t.timeSigDenominator;
        t.barStartPos = std::floor(t.ppqPos / barLength) * barLength;
    }
}

// The data stays the plug-in's, so it is copied before anything else is called. The size is
// checked first, and on failure `chunk` is left empty.
VstHostResult VstTestHost::getChunk(std::vector<std::uint8_t>& chunk, Vst::ChunkKind kind) {
    chunk.clear();
    if (auto r = needEffect(); !r.ok()) return r;
    void* data = nullptr;
    const std::intptr_t size = dispatch(EffectOpcode::getChunk, static_cast<std::int32_t>(kind), 0, &data);
    if (size <= 0 || !data)
        return {VstHostStatus::chunkFailed, "getChunk answered " + std::to_string(size) + (data ? "" : " and no data")};
    if (size > kMaxChunkBytes)
        return {VstHostStatus::chunkFailed, "getChunk answered an implausible size " + std::to_string(size)};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    chunk.assign(bytes, bytes + size);
    return {};
}

// Returns the plug-in's own answer, or 0 when none is loaded. An empty chunk is passed as a null
// pointer with size 0.
std::intptr_t VstTestHost::setChunk(const std::vector<std::uint8_t>& chunk, Vst::ChunkKind kind) {
    if (!effect_) return 0;
    // The plug-in reads from the host's own copy, sized exactly, so over-reads are caught.
    std::vector<std::uint8_t> copy(chunk);
    return dispatch(EffectOpcode::setChunk, static_cast<std::int32_t>(kind), static_cast<std::intptr_t>(copy.size()),
                    copy.empty() ? nullptr : copy.data());
}

// Hands over a buffer larger than the limit, so an overrun lands in host memory and can be seen.
// With a limit of 8, seven characters and a zero pass, while eight put the zero at byte 8 and
// fail. A plug-in that writes nothing fails too, as no terminator is found. A limit of 0 or above
// 512 becomes 512.
VstHostResult VstTestHost::queryString(EffectOpcode opcode, std::size_t limit, std::string& text) {
    text.clear();
    if (auto r = needEffect(); !r.ok()) return r;
    if (limit == 0 || limit > kStringBuffer) limit = kStringBuffer;
    std::vector<unsigned char> buffer(kStringBuffer, kStringFill);
    dispatch(opcode, 0, 0, buffer.data());
    const void* end = std::memchr(buffer.data(), 0, limit);
    const bool beyond = std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(limit), buffer.end(),
                                    [](unsigned char c) { return c != kStringFill; });
    if (!end || beyond)
        return {VstHostStatus::stringOverrun,
                "opcode " + opcodeText(opcode) + " wrote past its limit of " + std::to_string(limit) + " bytes"};
    text.assign(reinterpret_cast<const char*>(buffer.data()));
    return {};
}

// The events and their pointer block are kept in members, so they stay valid after the call until
// the next sendMidi(), for a plug-in that reads them only when it processes.
std::intptr_t VstTestHost::sendMidi(const std::vector<Vst::VstMidiEvent>& events) {
    if (!effect_) return 0;
    sentEvents_ = events;
    // The VstEvents layout: the count in the first word, a reserved word, then the pointers.
    sentBlock_.assign(2 + events.size(), nullptr);
    const std::int32_t count = static_cast<std::int32_t>(events.size());
    std::memcpy(sentBlock_.data(), &count, sizeof count);
    // Points at the host's copies, not the caller's vector. Three events make a block of five
    // pointer-sized words.
    for (std::size_t i = 0; i < sentEvents_.size(); ++i) sentBlock_[2 + i] = &sentEvents_[i];
    return dispatch(EffectOpcode::processEvents, 0, 0, sentBlock_.data());
}

// Stops at the first failing step and returns the report as filled so far. The plug-in then stays
// loaded, and close() or the destructor ends it.
VstSequenceReport VstTestHost::runSequence(std::int32_t blocks) {
    VstSequenceReport report;
    auto step = [&](VstHostResult r) {
        report.result = std::move(r);
        return report.result.ok();
    };
    if (!step(open()) || !step(setSampleRate(settings_.sampleRate)) || !step(setBlockSize(settings_.blockSize)) ||
        !step(resume()))
        return report;
    dispatch(EffectOpcode::startProcess);
    const bool processed = step(processBlocks(blocks));
    report.blocksRun = blocksRun_;
    // Sent even after a failed run, to pair with startProcess.
    dispatch(EffectOpcode::stopProcess);
    if (!processed || !step(getChunk(report.chunk))) return report;
    report.setChunkAnswer = setChunk(report.chunk);
    if (report.setChunkAnswer == 0) {
        report.result = {VstHostStatus::chunkFailed, "the plug-in refused its own chunk"};
        return report;
    }
    // Clears resumed_, so close() does not suspend a second time.
    step(suspend());
    close();
    return report;
}

// Makes room for `count` further entries in advance, so logging calls during a run need not grow
// these two vectors.
void VstTestHost::reserveCalls(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.reserve(calls_.size() + count);
    timeRequests_.reserve(timeRequests_.size() + count);
}

std::vector<VstHostCall> VstTestHost::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::int32_t VstTestHost::callCount(HostOpcode opcode) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::int32_t>(std::count_if(calls_.begin(), calls_.end(), [&](const VstHostCall& call) {
        return call.opcode == static_cast<std::int32_t>(opcode);
    }));
}

std::vector<VstReceivedEvent> VstTestHost::receivedEvents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::int32_t> VstTestHost::timeRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeRequests_;
}

// Reads the buffers without a lock, so it belongs after processBlocks() has returned. Guard
// samples and trap channels are left out, and samples the plug-in did not write still hold the
// canary.
std::vector<float> VstTestHost::lastOutput(std::int32_t channel) const {
    if (channel < 0 || channel >= outputCount_ || static_cast<std::size_t>(channel) >= outputs_.size()) return {};
    const auto& samples = outputs_[static_cast<std::size_t>(channel)];
    return std::vector<float>(samples.data(), samples.data() + lastFrames_);
}

// Static, because the plug-in takes a plain function pointer. With neither a user pointer nor a
// loading host the answer is 0.
std::intptr_t VstTestHost::hostCallback(Vst::AEffect* effect, std::int32_t opcode, std::int32_t index,
                                        std::intptr_t value, void* ptr, float opt) {
    // While the entry runs the record may not exist yet or not carry the host; after that the
    // host is in the record's user pointer.
    VstTestHost* host = effect && effect->user ? static_cast<VstTestHost*>(effect->user) : loadingHost.load();
    return host ? host->answer(opcode, index, value, ptr, opt) : 0;
}

// Logs each call before answering it, including opcodes the host does not support. It may run on
// several threads at once, so the lock covers both log and settings.
std::intptr_t VstTestHost::answer(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                  float opt) {
    std::unique_lock<std::mutex> lock(mutex_);
    VstHostCall call{opcode, index, value, opt, {}};
    // The text is copied now because the log outlives the plug-in's pointer.
    if (opcode == static_cast<std::int32_t>(HostOpcode::canDo)) call.text = boundedText(ptr, 256);
    calls_.push_back(call);

    switch (static_cast<HostOpcode>(opcode)) {
    case HostOpcode::version: return settings_.version;
    case HostOpcode::wantMidi: return 1;
    case HostOpcode::getTime:
        timeRequests_.push_back(static_cast<std::int32_t>(value));
        if (!settings_.answerTime) return 0;
        // The plug-in keeps a pointer after this call returns, so it gets a member snapshot rather
        // than the live settings; the next getTime overwrites it.
        timeAnswer_ = settings_.time;
        return reinterpret_cast<std::intptr_t>(&timeAnswer_);
    case HostOpcode::processEvents:
        // recordEvents() locks the same mutex itself, so holding it here would deadlock.
        lock.unlock();
        recordEvents(static_cast<const Vst::VstEvents*>(ptr));
        return 1;
    // The answer is an integer, so a fraction is cut: 44100.5 becomes 44100.
    case HostOpcode::getSampleRate: return static_cast<std::intptr_t>(settings_.sampleRate);
    case HostOpcode::getBlockSize: return settings_.blockSize;
    case HostOpcode::getCurrentProcessLevel:
        return static_cast<std::intptr_t>(std::this_thread::get_id() == audioThread_ ? Vst::ProcessLevel::realtime
                                                                                      : Vst::ProcessLevel::user);
    case HostOpcode::getVendorString: copyText(ptr, settings_.vendor, Vst::kMaxVendorStringLength); return 1;
    case HostOpcode::getProductString: copyText(ptr, settings_.product, Vst::kMaxProductStringLength); return 1;
    case HostOpcode::getVendorVersion: return settings_.vendorVersion;
    case HostOpcode::canDo: {
        // Strings the test has not listed are answered with 0.
        const auto found = settings_.canDo.find(call.text);
        return found == settings_.canDo.end() ? 0 : found->second;
    }
    case HostOpcode::automate:
    case HostOpcode::beginEdit:
    case HostOpcode::currentId:
    case HostOpcode::endEdit:
    case HostOpcode::idle:
    case HostOpcode::ioChanged:
    case HostOpcode::sizeWindow:
    case HostOpcode::updateDisplay:
    case HostOpcode::vendorSpecific:
    default:
        // Anything else (automation, window sizes, display updates, ids) this host does not do.
        return 0;
    }
}

// Copies the events out of the plug-in's memory without the lock, then appends them under it in
// one go, so a batch stays together. A negative count is treated as 0, and null entries are
// skipped.
void VstTestHost::recordEvents(const Vst::VstEvents* events) {
    if (!events) return;
    const std::int32_t count = std::clamp(events->numEvents, 0, kMaxEventsPerCall);
    std::vector<VstReceivedEvent> received;
    for (std::int32_t i = 0; i < count; ++i) {
        const Vst::VstEvent* event = Vst::eventAt(*events, i);
        if (!event) continue;
        // Other event types are kept too, with no bytes; the block number is filled in below.
        VstReceivedEvent copy{event->type, event->deltaFrames, -1, {}};
        if (event->type == static_cast<std::int32_t>(Vst::EventType::midi)) {
            const auto* midi = reinterpret_cast<const Vst::VstMidiEvent*>(event);
            // The status byte and two data bytes; the fourth byte of the field is not recorded.
            copy.bytes.assign(midi->midiData, midi->midiData + 3);
        } else if (event->type == static_cast<std::int32_t>(Vst::EventType::sysex)) {
            const auto* sysex = reinterpret_cast<const Vst::VstMidiSysexEvent*>(event);
            if (sysex->sysexDump && sysex->dumpBytes > 0 && sysex->dumpBytes <= kMaxSysexBytes)
                copy.bytes.assign(sysex->sysexDump, sysex->sysexDump + sysex->dumpBytes);
        }
        received.push_back(std::move(copy));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& event : received) {
        // Read under the lock, since the audio thread changes it between blocks.
        event.block = currentBlock_;
        events_.push_back(std::move(event));
    }
}

}  // namespace TQ::test
