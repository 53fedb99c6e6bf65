// The engine's built-in instrument library: the bank, its worker thread and the synthesizer
// patches its instruments name.
#include "engine/core/Engine.h"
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

void Engine::attachLibrary() {
    if (!module) return;
    if (detached()) {
        // Read only: the bank is never written through this engine (it starts no worker).
        library = const_cast<DUVorudLibrary*>(&soundlessLibrary());
        module->instruments.next = library;
        return;
    }
    ownLibrary_ = std::make_unique<DUVorudLibrary>();
    library = ownLibrary_.get();
    library->setSongLock(module);
    module->instruments.next = library;
}

void Engine::detachLibrary() {
    stopLibrary();
    if (module && module->instruments.next == library) module->instruments.next = nullptr;
}

bool Engine::startLibrary() {
    std::lock_guard<std::mutex> guard(libraryWorkerGuard_);
    if (!ownLibrary_ || libraryStarted_ || instanceNumber > 1 || !library->isDefault()) return false;
    launchLibraryWorker();
    return true;
}

bool Engine::reloadLibrary() {
    std::lock_guard<std::mutex> guard(libraryWorkerGuard_);
    if (!ownLibrary_ || instanceNumber > 1) return false;
    // The new load clears the bank anyway: a running one ends at its next element rather than
    // keep the editor waiting for a whole load.
    ownLibrary_->requestStop();
    if (libraryWorker_.joinable()) libraryWorker_.join();
    {
        // Notes hold the samples the reload is about to replace.
        MutexLock lock(*module, kWaitForever);
        if (slots) slots->resetAllVoices();
    }
    launchLibraryWorker();
    return true;
}

void Engine::launchLibraryWorker() {
    libraryStarted_ = true;
    libraryBusy_.store(true, std::memory_order_release);
    ownLibrary_->allowLoading();
    libraryWorker_ = std::thread([this] { runLibraryWorker(); });
}

void Engine::stopLibrary() {
    std::lock_guard<std::mutex> guard(libraryWorkerGuard_);
    if (ownLibrary_) ownLibrary_->requestStop();
    if (libraryWorker_.joinable()) libraryWorker_.join();
}

void Engine::waitForLibrary() {
    std::lock_guard<std::mutex> guard(libraryWorkerGuard_);
    if (libraryWorker_.joinable()) libraryWorker_.join();
}

void Engine::awaitInstrumentLibrary() {
    // Polled rather than joined: a caller holding the song's lock would keep the worker (which
    // takes it) from ever ending; such a load goes on after the limit as it did before.
    constexpr int kLibraryWaitMs = 30000;
    for (int waited = 0; libraryLoading() && waited < kLibraryWaitMs; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Engine::runLibraryWorker() {
    library->load();
    if (!library->stopRequested()) {
        library->addSynthInstruments([this](int slot, int patch) -> std::string {
            DUVorudV2* synth = master_.synth();
            if (!synth || !module) return {};
            // The synthesizer's working patches are read by blocks under the song's lock.
            MutexLock lock(*module, kWaitForever);
            synth->loadProgram(slot, patch);
            return synth->bank.name(patch);
        });
        std::fputs("Instrument library loaded.\n", stdout);
        std::fflush(stdout);
    }
    libraryBusy_.store(false, std::memory_order_release);
}

bool Engine::loadInternalSynthPatches() {
    DUVorudV2* synth = master_.synth();
    if (!library || !synth || detached()) return false;
    MutexLock lock(*module, kWaitForever);
    const auto& patches = DUVorudLibrary::synthPatches();
    for (int i = 0; i < library->instrumentCount(); ++i) {
        const Instrument& in = library->at(i);
        if (!in.usesInternalSynth() || in.internalGuitar() >= 0) continue;
        if (in.MIDIProgram < 0 || in.MIDIProgram >= static_cast<int>(patches.size())) continue;
        synth->loadProgram(in.MIDIProgram, patches[static_cast<std::size_t>(in.MIDIProgram)] - 1);
    }
    for (int i = 0; i < 2; ++i)
        if (Guitar* guitar = master_.guitar(i)) guitar->loadGuitarPreset(0);
    return true;
}

}  // namespace TQ
