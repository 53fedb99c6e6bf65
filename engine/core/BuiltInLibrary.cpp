#include "engine/core/BuiltInLibrary.h"
#include "engine/core/MasterBus.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/instruments/Library.h"
#include "engine/model/Module.h"
#include "engine/io/FileBuffer.h"
#include "engine/sound/guitar/Guitar.h"
#include "engine/sound/synth/PatchBank.h"
#include "engine/sound/synth/SynthInstrument.h"

#include <cstdio>
#include <thread>

namespace TQ {

namespace {

// Detached engines load and save songs without playing them: one bank of the library's
// instruments without their sounds serves them all, built once and only read after. It holds
// what a full engine's library holds, so that their imports find the same instruments and their
// saves name the same ones; the synthesizer instruments take their names from the patch bank
// (the synthesizer's own resource), as the full engine's worker gives them. It goes with the
// library that made it (a host may unload the plug-in and load it again).
const DUVorudLibrary& soundlessLibrary() {
    static const std::unique_ptr<const DUVorudLibrary> library = [] {
        auto made = std::make_unique<DUVorudLibrary>();
        made->loadInstruments();
        FileBuffer bankFile;
        auto bank = std::make_unique<V2::PatchBank>();
        const bool haveBank = bankFile.loadResource(576, "OTHER") && bank->load(bankFile) == 1;
        made->addSynthInstruments([&](int, int patch) -> std::string { return haveBank ? bank->name(patch) : ""; });
        return std::unique_ptr<const DUVorudLibrary>(std::move(made));
    }();
    return *library;
}

}  // namespace

BuiltInLibrary::BuiltInLibrary() = default;

BuiltInLibrary::~BuiltInLibrary() = default;

void BuiltInLibrary::attach(Module& song, bool detached, const MasterBus* renderers) {
    song_ = &song;
    renderers_ = renderers;
    if (detached) {
        // Read only: the bank is never written through this engine (it starts no worker).
        library_ = const_cast<DUVorudLibrary*>(&soundlessLibrary());
        song.instruments.next = library_;
        return;
    }
    // The bank (163 instruments, 2,000 sample slots) is made when a worker first starts and
    // chained by that worker: an engine that never loads the library (a module played by a
    // tool, a second instance) never builds it. Until then lookups past the song's instruments
    // find the shared default record, as in an empty library.
    full_ = true;
}

void BuiltInLibrary::detach(Module* song) {
    stop();
    if (song && song->instruments.next == library_) song->instruments.next = nullptr;
}

bool BuiltInLibrary::start(int instanceNumber) {
    std::lock_guard<std::mutex> guard(workerGuard_);
    if (!full_ || started_ || instanceNumber > 1 || (own_ && !own_->isDefault())) return false;
    launch();
    return true;
}

bool BuiltInLibrary::reload(int instanceNumber, SlotTable* slots) {
    std::lock_guard<std::mutex> guard(workerGuard_);
    if (!full_ || instanceNumber > 1) return false;
    // The new load clears the bank anyway: a running one ends at its next element rather than
    // keep the editor waiting for a whole load.
    if (own_) own_->requestStop();
    if (worker_.joinable()) worker_.join();
    {
        // Notes hold the samples the reload is about to replace.
        MutexLock lock(*song_, kWaitForever);
        if (slots) slots->resetAllVoices();
    }
    launch();
    return true;
}

void BuiltInLibrary::launch() {
    if (!own_) {
        own_ = std::make_unique<DUVorudLibrary>();
        library_ = own_.get();
        library_->setSongLock(song_);
    }
    started_ = true;
    // Patches that songs loaded before this worker gave the synthesizer make way for the
    // library's, as they always did; those of songs loaded while it runs stay.
    songPatches_.forget();
    busy_.store(true, std::memory_order_release);
    own_->allowLoading();
    worker_ = std::thread([this] { run(); });
}

void BuiltInLibrary::stop() {
    std::lock_guard<std::mutex> guard(workerGuard_);
    // Stopped before it started, it stays so: an editor's first update would start it otherwise.
    started_ = true;
    if (own_) own_->requestStop();
    if (worker_.joinable()) worker_.join();
}

void BuiltInLibrary::wait() {
    std::lock_guard<std::mutex> guard(workerGuard_);
    if (worker_.joinable()) worker_.join();
}

DUVorudInstruments* BuiltInLibrary::catalogueWhileLoading() {
    if (!own_ || !loading()) return nullptr;
    // Read only, as a detached engine's: song loads only look instruments up in it.
    return const_cast<DUVorudLibrary*>(&soundlessLibrary());
}

SynthPatchStore* BuiltInLibrary::songPatches(DUVorudV2* synth) {
    if (!synth) return nullptr;
    songPatches_.synth = synth;
    return &songPatches_;
}

bool BuiltInLibrary::SongPatches::getPatch(int slot, SynthPatchRecord& out) const {
    return synth && synth->getPatch(slot, out);
}

bool BuiltInLibrary::SongPatches::setPatch(int slot, const SynthPatchRecord& in) {
    if (!synth || !synth->setPatch(slot, in)) return false;
    synth->prepareEffectMemory();
    written_[static_cast<std::size_t>(slot / 64)].fetch_or(std::uint64_t{1} << (slot % 64), std::memory_order_relaxed);
    return true;
}

bool BuiltInLibrary::SongPatches::written(int slot) const {
    if (slot < 0 || slot >= 128) return false;
    return (written_[static_cast<std::size_t>(slot / 64)].load(std::memory_order_relaxed) >> (slot % 64)) & 1;
}

void BuiltInLibrary::SongPatches::forget() {
    for (auto& bits : written_) bits.store(0, std::memory_order_relaxed);
}

void BuiltInLibrary::run() {
    {
        // Chained here, not where the worker starts: blocks walk the chain under the song's
        // lock, which starting must not wait for.
        MutexLock lock(*song_, kWaitForever);
        song_->instruments.next = library_;
    }
    library_->load();
    if (!library_->stopRequested()) {
        if (DUVorudV2* synth = renderers_ ? renderers_->synth() : nullptr) {
            // The library's synthesizer instruments will play it: its effect memories are backed
            // here rather than by the audio thread's first writes.
            MutexLock lock(*song_, kWaitForever);
            synth->prepareEffectMemory();
        }
        library_->addSynthInstruments([this](int slot, int patch) -> std::string {
            DUVorudV2* synth = renderers_ ? renderers_->synth() : nullptr;
            if (!synth || !song_) return {};
            // The synthesizer's working patches are read by blocks under the song's lock. A
            // song loaded while the library loaded keeps the patches it gave: it is read as if
            // after the library.
            MutexLock lock(*song_, kWaitForever);
            if (!songPatches_.written(slot)) synth->loadProgram(slot, patch);
            return synth->bank.name(patch);
        });
        std::fputs("Instrument library loaded.\n", stdout);
        std::fflush(stdout);
    }
    busy_.store(false, std::memory_order_release);
}

bool BuiltInLibrary::loadSynthPatches() {
    DUVorudV2* synth = renderers_ ? renderers_->synth() : nullptr;
    if (!full_ || !synth) return false;
    MutexLock lock(*song_, kWaitForever);
    const auto& patches = DUVorudLibrary::synthPatches();
    for (int i = 0; own_ && i < own_->instrumentCount(); ++i) {
        const Instrument& in = library_->at(i);
        if (!in.usesInternalSynth() || in.internalGuitar() >= 0) continue;
        if (in.MIDIProgram < 0 || in.MIDIProgram >= static_cast<int>(patches.size())) continue;
        synth->loadProgram(in.MIDIProgram, patches[static_cast<std::size_t>(in.MIDIProgram)] - 1);
    }
    for (int i = 0; i < 2; ++i)
        if (Guitar* guitar = renderers_->guitar(i)) guitar->loadGuitarPreset(0);
    return true;
}

}  // namespace TQ
