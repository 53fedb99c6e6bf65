// A loaded playlist: the songs to play one after another, each with the texts shown for it and
// its timed actions. The editor shell reads the playlist file and steps through it; this holds
// the entries and answers which file is current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TQ {

class PlaylistDocument {
public:
    /// One timed action of an entry.
    struct Action {
        double time = 0.0;      // when it falls due, from the start of the entry
        std::int32_t kind = 0;  // 1 a command (text names it), 2 code (text holds it), 3 a position
        std::string text;
        std::int32_t x = 0;
        std::int32_t y = 0;
    };

    /// One song of the playlist. A value: a copy owns its own texts and actions.
    struct Entry {
        std::string file;  // path of the song file it loads
        std::string caption;
        std::string tagline;
        std::int32_t colour = 0;
        std::vector<Action> actions;
        std::int32_t flags = 0;
    };

    /// The file path of the current entry, borrowed from it and valid until the entries change;
    /// null when the current index is negative or not below the number of entries. An entry
    /// without a path gives an empty text.
    const char* currentFile() const;

    std::vector<Entry> entries;
    /// -1 after a reset; 0 after a load that found an entry; raised by each step up to the
    /// number of entries.
    std::int32_t current = -1;

    // ---- The set list the editor performs: reading, and the timed run through its entries.

    /// Messages of step: a state change (kCard .. kNoSong) or a song to load (kLoad, the path
    /// in loadPath).
    enum Message : int { kNone = -1, kCard = 0, kPlay = 1, kCardEnds = 2, kPlaying = 3, kNoSong = 4, kLoad = 5 };
    /// Card colours (0xRRGGBBAA) by an entry's colour index 0 to 7.
    static constexpr std::uint32_t kCardColours[8] = {0x00000000, 0x708090ff, 0x809070ff, 0x908070ff,
                                                      0x907080ff, 0x807090ff, 0x909070ff, 0x609090ff};
    static constexpr std::int32_t kIntro = 0x80, kClosingCard = 0x10, kEarlyStart = 0x08;

    /// Appends the entries of a set-list file ("playlist" with "file" and "action" elements); a
    /// bare song name is taken from the list's folder. False when the file cannot be read or
    /// has no "playlist" element.
    bool load(const char* path);
    /// The same over the file's bytes; `folder` is the list's folder ("" for none).
    bool read(const char* bytes, std::size_t size, const std::string& folder);
    /// No entries, no current one, the run at its start.
    void clear();
    /// The next entry (up to one past the last), its run from the start.
    void next();
    /// The current entry's run from its start (the first entry: the list restarts).
    void restart(std::int32_t index);
    /// One step of the run at time `now` (seconds). While `frames` is set each step is one video
    /// frame of 1/60 s instead. The command actions that fell due are appended to `due`.
    Message step(double now, bool frames, std::vector<const Action*>& due);
    /// The song step() asked to be loaded.
    const std::string& loadPath() const { return loadPath_; }
    std::int32_t currentColour() const;
    std::int32_t currentFlags() const;
    const Entry* currentEntry() const;

    std::int32_t actionsDone = 0;
    double countdown = -1.0;  // time left in the state: seconds, or frames while exporting video
    double elapsed = 0.0;     // seconds since the entry's playback started
    double start = 0.0;
    std::int32_t state = 0;

private:
    void handOut(double upTo, std::vector<const Action*>& due);
    std::string loadPath_;
    double stateSince_ = -1.0;  // when the counting state began: its time counts from there
    double counted_ = 0.0;      // time already taken off the countdown
};

}  // namespace TQ
