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
};

}  // namespace TQ
