// The engine's end of the live link: the link itself (Live: the "QuorvendaLive" server, the ring of queued
// events and the output lines), the event being handled (copied out of the ring), the scratch row
// and text the link's code runs on, and what block processing does with the events: code and
// cells run, values set and written, the transport and the editor's panels asked.
//
// Threads: clients (the socket server, the embedding interface) send through Live's own locks;
// block processing drains and handles the events (audio thread, song's and "Live" locks held).
// Nothing here allocates on the audio thread: the event, the scratch row and the text's room are
// made once, with the engine.
#pragma once

#include "engine/core/Live.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace TQ {

class DUVorudRow;
class Module;
class RowPlayer;
struct LiveEvent;
struct RowScope;

class LiveEndpoint {
public:
    /// What the events ask of the engine beyond the song and its code: the transport, the
    /// editor's help panel and main frame (which answer false until they are built), and the
    /// detection messages queued for the editor.
    class Commands {
    public:
        virtual bool stop() = 0;
        virtual bool playPattern(int pattern, int row, int slot) = 0;
        virtual bool helpShow(bool show) = 0;
        virtual bool helpHandleEvent(const LiveEvent& event) = 0;
        virtual bool readDetections(const std::uint8_t* bytes, std::size_t length) = 0;
        virtual bool focusMainFrame() = 0;

    protected:
        ~Commands() = default;
    };

    /// How long a block waits for the event ring's lock and the MIDI input list's, as for its
    /// other locks.
    static constexpr int kBlockWaitMs = 10;

    /// A link over the engine's song pointer (read at each event, so it follows the engine's
    /// song), its row player and its commands. No server runs until live().start().
    LiveEndpoint(Module* const& song, RowPlayer& rows, Commands& commands);
    ~LiveEndpoint();
    LiveEndpoint(const LiveEndpoint&) = delete;
    LiveEndpoint& operator=(const LiveEndpoint&) = delete;

    /// A full engine's room for handling events: the event copy, the scratch row, the text.
    /// Engine construction.
    void makeRoom();

    /// The link: clients send, receive and set the receiver of the output lines through its own
    /// locked operations.
    Live& live() { return live_; }
    const Live& live() const { return live_; }

    /// Takes and handles every queued event. Audio thread, song's and "Live" locks held. True
    /// when any was handled.
    bool drainEvents(const RowScope& scope);
    /// Carries out one event.
    void handleEvent(const LiveEvent& event, const RowScope& scope);

    /// A cell label: "[channel:row]" (pattern 0) or "[pattern#channel:row]" with the channel
    /// counted from 1, else a region label's first cell.
    struct CellLabel {
        int channel = 0;
        int row = 0;
        int subRow = 0;
        int pattern = 0;
    };
    std::optional<CellLabel> findCellLabel(std::string_view name);
    /// A region label: the pattern where the last search found one first, then every pattern
    /// from 0 up (exact text first, then without regard to case).
    struct RegionLabel {
        int firstChannel = 0;
        int firstRow = 0;
        int lastChannel = 0;
        int lastRow = 0;
        int pattern = 0;
    };
    std::optional<RegionLabel> findRegionLabel(std::string_view name);

private:
    /// Evaluates a text as code of column 9 on a fresh scratch row in the last event parser,
    /// then sends the MIDI it queued.
    void runEventText(std::string_view code, const RowScope& scope);
    /// SET with no label: name + "=" + value as code, when the name is a plain name.
    void setByCode(std::string_view name, int value, const RowScope& scope);
    void writeDataEvent(const LiveEvent& event);

    Module* const& module;  // the engine's song
    RowPlayer& rows_;
    Commands& commands_;
    Live live_{false};
    std::unique_ptr<LiveEvent> liveEvent_;  // the event being handled, copied out of the ring
    std::unique_ptr<DUVorudRow> eventScratch_;
    std::string eventText_;  // reserved once: handing a text to the parser allocates nothing
    int lastRegionPattern_ = 0;
};

}  // namespace TQ
