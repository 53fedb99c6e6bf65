#include "engine/core/BuiltInLibrary.h"
#include "engine/core/MasterBus.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/instruments/Library.h"
#include "engine/model/Module.h"
#include "engine/io/FileBuffer.h"
#include "engine/sound/guitar/Guitar.h"
#include "engine/sound/synth/PatchBank.h"
#include "engine/sound/synth/SynthInstrument.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace TQ {

namespace {

// Detached engines load and save songs without playing them: one bank of the library's
// instruments without their sounds serves them all, built once and only read after. It holds
// what a full engine's library holds, so that their imports find the same instruments and their
// saves name the same ones; the synthesizer instruments take their names from the patch bank
// (the synthesizer's own resource), as the full engine's worker gives them.
const DUVorudLibrary& soundlessLibrary() {
    static const DUVorudLibrary* const library = [] {
        auto* made = new DUVorudLibrary;
        made->loadInstruments();
        FileBuffer bankFile;
        auto bank = std::make_unique<V2::PatchBank>();
        const bool haveBank = bankFile.loadResource(576, "OTHER") && bank->load(bankFile) == 1;
        made->addSynthInstruments([&](int, int patch) -> std::string { return haveBank ? bank->name(patch) : ""; });
        return made;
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
    own_ = std::make_unique<DUVorudLibrary>();
    library_ = own_.get();
    library_->setSongLock(&song);
    song.instruments.next = library_;
}

void BuiltInLibrary::detach(Module* song) {
    stop();
    if (song && song->instruments.next == library_) song->instruments.next = nullptr;
}

bool BuiltInLibrary::start(int instanceNumber) {
    std::lock_guard<std::mutex> guard(workerGuard_);
    if (!own_ || started_ || instanceNumber > 1 || !library_->isDefault()) return false;
    launch();
    return true;
}

bool BuiltInLibrary::reload(int instanceNumber, SlotTable* slots) {
    std::lock_guard<std::mutex> guard(workerGuard_);
    if (!own_ || instanceNumber > 1) return false;
    // The new load clears the bank anyway: a running one ends at its next element rather than
    // keep the editor waiting for a whole load.
    own_->requestStop();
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
    started_ = true;
    busy_.store(true, std::memory_order_release);
    own_->allowLoading();
    worker_ = std::thread([this] { run(); });
}

void BuiltInLibrary::stop() {
    std::lock_guard<std::mutex> guard(workerGuard_);
    if (own_) own_->requestStop();
    if (worker_.joinable()) worker_.join();
}

void BuiltInLibrary::wait() {
    std::lock_guard<std::mutex> guard(workerGuard_);
    if (worker_.joinable()) worker_.join();
}

void BuiltInLibrary::await() const {
    // Polled rather than joined: a caller holding the song's lock would keep the worker (which
    // takes it) from ever ending; such a load goes on after the limit as it did before.
    constexpr int kLibraryWaitMs = 30000;
    for (int waited = 0; loading() && waited < kLibraryWaitMs; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void BuiltInLibrary::run() {
    library_->load();
    if (!library_->stopRequested()) {
        library_->addSynthInstruments([this](int slot, int patch) -> std::string {
            DUVorudV2* synth = renderers_ ? renderers_->synth() : nullptr;
            if (!synth || !song_) return {};
            // The synthesizer's working patches are read by blocks under the song's lock.
            MutexLock lock(*song_, kWaitForever);
            synth->loadProgram(slot, patch);
            return synth->bank.name(patch);
        });
        std::fputs("Instrument library loaded.\n", stdout);
        std::fflush(stdout);
    }
    busy_.store(false, std::memory_order_release);
}

bool BuiltInLibrary::loadSynthPatches() {
    DUVorudV2* synth = renderers_ ? renderers_->synth() : nullptr;
    if (!library_ || !synth || !own_) return false;
    MutexLock lock(*song_, kWaitForever);
    const auto& patches = DUVorudLibrary::synthPatches();
    for (int i = 0; i < library_->instrumentCount(); ++i) {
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
