// The engine's built-in instrument library: the bank chained behind the song's bank, the worker
// thread that fills it, the guards of that thread, and the synthesizer patches the library's
// instruments name.
//
// Threads: the worker is started, reloaded, stopped and waited for on the user-interface thread
// (the guard serialises those); the worker writes the bank and, under the song's lock, the
// synthesizer's working patches. Whether it is still loading is atomic and read by any thread.
//
// Song loads never wait for the worker: while it runs they find the song's library instruments in
// the process's read-only catalogue of them (the same labels at the same slots), and the patches
// they give the synthesizer stay the song's when the worker converts the library's afterwards.
#pragma once

#include "engine/instruments/SynthPatchXml.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace TQ {

class DUVorudInstruments;
class DUVorudLibrary;
class DUVorudV2;
class MasterBus;
class Module;
class SlotTable;

class BuiltInLibrary {
public:
    BuiltInLibrary();
    /// The worker has ended before (the engine stops it first).
    ~BuiltInLibrary();
    BuiltInLibrary(const BuiltInLibrary&) = delete;
    BuiltInLibrary& operator=(const BuiltInLibrary&) = delete;

    /// The library bank, chained behind the song's bank and filled by the worker; null before
    /// a worker first starts (a full engine) or before it is attached. A detached engine's holds
    /// the library's instruments without their sounds (read only), so that its imports and saves
    /// name library instruments as a full engine's.
    DUVorudLibrary* library() const { return library_; }
    /// A worker was started and has not finished yet.
    bool loading() const { return busy_.load(std::memory_order_acquire); }

    /// Takes the shared soundless library and chains it behind `song`'s bank (`detached`), or
    /// makes the engine a full one whose first worker builds the library and chains it there. A
    /// full engine's worker gives the synthesizer instruments of `renderers` their patches.
    /// Engine construction.
    void attach(Module& song, bool detached, const MasterBus* renderers);
    /// Stops the worker and unchains the library from `song` when it is still chained there.
    void detach(Module* song);
    /// Starts the worker on a thread of its own, once: only for instance 1 (or 0), an untouched
    /// library and no worker started before. False when it was not started.
    bool start(int instanceNumber);
    /// Loads the library again on a new worker, after asking a running one to stop and waiting
    /// for it to end, with every voice of `slots` silenced (they may play the sounds being
    /// replaced). False for a detached engine's library and in every instance but the first.
    bool reload(int instanceNumber, SlotTable* slots);
    /// Asks a running worker to stop and waits for it (and its loaders) to end; one not started
    /// yet then never starts (reload still loads).
    void stop();
    /// Waits for a running worker to finish (the library is then complete).
    void wait();
    /// While a worker fills the own library: the complete read-only bank of the library's
    /// instruments without their sounds (built once per process) that song loads find library
    /// instruments in; null when no worker runs, and for a detached engine. Never waits.
    DUVorudInstruments* catalogueWhileLoading();
    /// The store song loads write `synth`'s working patches through (null without a
    /// synthesizer): each slot written is kept from the running worker's conversion of the
    /// library's patches, as if the song had been loaded after it. Song's lock held by its users.
    /// The first patch a load gives also backs the synthesizer's effect memories.
    SynthPatchStore* songPatches(DUVorudV2* synth);
    /// Converts the bank patches the library's synthesizer instruments name into their working
    /// patch slots, and gives the guitars their first preset. False without an own library or a
    /// synthesizer.
    bool loadSynthPatches();

private:
    /// Forwards to the synthesizer and marks the slots written since the worker was launched;
    /// a song that gives the synthesizer patches will play it: its effect memories are backed.
    class SongPatches final : public SynthPatchStore {
    public:
        bool getPatch(int slot, SynthPatchRecord& out) const override;
        bool setPatch(int slot, const SynthPatchRecord& in) override;
        bool written(int slot) const;
        void forget();

        DUVorudV2* synth = nullptr;

    private:
        // Atomic: the worker's launch forgets them without the song's lock.
        std::array<std::atomic<std::uint64_t>, 2> written_{};
    };

    /// The worker: load, then the synthesizer instruments.
    void run();
    /// Starts the worker thread (workerGuard_ held, no worker running).
    void launch();

    std::unique_ptr<DUVorudLibrary> own_;
    DUVorudLibrary* library_ = nullptr;
    Module* song_ = nullptr;                // whose lock guards the bank and the patches
    const MasterBus* renderers_ = nullptr;  // the synthesizer and guitars the patches go to
    std::mutex workerGuard_;                // starting, reloading and joining the worker
    std::thread worker_;
    bool started_ = false;
    bool full_ = false;  // the engine's own library, built by the first start
    std::atomic<bool> busy_{false};
    SongPatches songPatches_;
};

}  // namespace TQ
