// The work the editor hands to other threads or to parts built elsewhere: the built-in
// instrument library's background loader and the set list. Each is a
// small interface with one call site in the editor; where the real one is not built yet, it does
// nothing and says so (nothing started, nothing written, no items).
#pragma once

#include <cstdint>
#include <string>

namespace TQ {

class Engine;

/// The engine's background load of the built-in instrument library, as the editor drives it.
namespace LibraryLoader {
/// Starts loading when the library still holds its defaults and no load runs; false when nothing
/// was started.
bool start(Engine& engine);
/// Loads the library anew (after a new song with Shift held); false when nothing was started.
bool reload(Engine& engine);
/// The editor is going: the engine keeps its load running and joins it when it goes itself.
void stopAndJoin(Engine& engine);
}  // namespace LibraryLoader

/// A title card of the set list: what it shows and how (flags as the set list reads them).
struct TitleCard {
    std::string file;  // "*": the current song; empty: none
    std::string caption;
    std::string tagline;
    std::uint32_t colour = 0;
    int flags = 0;
};

/// The set list as the editor's commands and update use it. This one never holds items.
class SetListSeam {
public:
    virtual ~SetListSeam() = default;
    virtual bool hasItems() const { return false; }
    /// PlaySong: a running countdown is cut, or the list moves to its next item.
    virtual void next() {}
    /// Stop: the list's state is reset and its items go.
    virtual void clear() {}
    /// One update's step.
    virtual void step() {}
    /// The list becomes the two cards, started at the first; false when it did not take them.
    virtual bool playCards(const TitleCard&, const TitleCard&) { return false; }
};

}  // namespace TQ
