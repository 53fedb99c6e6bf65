/*
 * Turns the bytes of a set list into entries with timed actions, then walks them one at a time
 * through a small state machine. Reading appends entries and rewinds the run to the first one.
 * From there the caller polls the step method, which changes state at most once per call and
 * answers with a message, while a countdown holds back the next change. Playing lasts until the
 * caller moves on to another entry.
 */
#include "engine/model/PlaylistDocument.h"

#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"

#include <cstdlib>
#include <cstring>

namespace TQ {

const char* PlaylistDocument::currentFile() const {
    if (current < 0 || static_cast<std::size_t>(current) >= entries.size()) return nullptr;
    return entries[static_cast<std::size_t>(current)].file.c_str();
}

const PlaylistDocument::Entry* PlaylistDocument::currentEntry() const {
    if (current < 0 || static_cast<std::size_t>(current) >= entries.size()) return nullptr;
    return &entries[static_cast<std::size_t>(current)];
}

std::int32_t PlaylistDocument::currentColour() const {
    const Entry* e = currentEntry();
    return e ? e->colour : 0;
}

std::int32_t PlaylistDocument::currentFlags() const {
    const Entry* e = currentEntry();
    return e ? e->flags : 4;
}

bool PlaylistDocument::load(const char* path) {
    state = 3;
    FileBuffer file;
    if (!path || !file.load(path)) return false;
    const std::string whole = path;
    const std::size_t slash = whole.rfind('/');
    // For "sets/show.xml" this is "sets", so the bare name "a.song" becomes "sets/a.song".
    const std::string folder = slash == std::string::npos ? std::string() : whole.substr(0, slash);
    return read(static_cast<const char*>(file.data), file.size, folder);
}

bool PlaylistDocument::read(const char* bytes, std::size_t size, const std::string& folder) {
    FileBuffer text;
    // The buffer takes a 32-bit size, so larger input is refused before the cast could cut it
    // short.
    if (size > 0xFFFFFFFFu || !text.allocate(static_cast<std::uint32_t>(size))) return false;
    if (size) std::memcpy(text.data, bytes, size);
    XmlElement tag;
    bool found = false;
    while (!found && text.nextElement(tag)) found = tag.opens("playlist");
    if (!found) return false;
    char value[XmlAttribute::kValueSize];
    while (text.nextElement(tag)) {
        if (!tag.opens("file")) continue;
        Entry entry;
        if (tag.getString("path", value)) {
            // A bare name lies beside the list; anything with a folder in it is taken as it is.
            const bool bare = !std::strchr(value, '/') && !std::strchr(value, '\\');
            entry.file = bare && !folder.empty() ? folder + "/" + value : value;
        }
        if (tag.getString("caption", value)) entry.caption = value;
        if (tag.getString("tagline", value)) entry.tagline = value;
        tag.readInt("colour", entry.colour);
        // Without this test, an element with no content would make the inner loop swallow the
        // following entries up to the next closing "file".
        if (tag.isOpen()) {
            while (text.nextElement(tag) && !tag.closes("file")) {
                double time = 0.0;
                if (!tag.opens("action") || !tag.getDouble("time", time)) continue;
                Action action;
                action.time = time;
                // Code wins when an action has both attributes.
                if (tag.getString("code", value)) {
                    action.kind = 2;
                    action.text = value;
                } else if (tag.getString("command", value)) {
                    action.kind = 1;
                    action.text = value;
                } else {
                    action.kind = 3;
                    tag.readInt("x", action.x);
                    tag.readInt("y", action.y);
                }
                // File order is kept, and handOut stops at the first action not yet due: one at 5
                // s listed before one at 2 s holds it back until 5 s.
                entry.actions.push_back(std::move(action));
            }
        }
        entries.push_back(std::move(entry));
    }
    if (!entries.empty()) restart(0);
    return true;
}

void PlaylistDocument::clear() {
    entries.clear();
    current = -1;
    actionsDone = 0;
    countdown = -1.0;
    elapsed = 0.0;
    start = 0.0;
    state = 0;
    stateSince_ = -1.0;
    counted_ = 0.0;
}

void PlaylistDocument::restart(std::int32_t index) {
    current = index;
    actionsDone = 0;
    countdown = 0.0;
    elapsed = 0.0;
    start = 0.0;
    state = 0;
    stateSince_ = -1.0;
    counted_ = 0.0;
}

void PlaylistDocument::next() {
    // With three entries, index 2 moves on to 3, where there is no current entry and step ends in
    // kNoSong; further calls change nothing.
    if (current < static_cast<std::int32_t>(entries.size())) restart(current + 1);
}

void PlaylistDocument::handOut(double upTo, std::vector<const Action*>& due) {
    const Entry* e = currentEntry();
    if (!e) return;
    while (actionsDone < static_cast<std::int32_t>(e->actions.size()) &&
           e->actions[static_cast<std::size_t>(actionsDone)].time <= upTo) {
        const Action& a = e->actions[static_cast<std::size_t>(actionsDone++)];
        // Other kinds are passed over but still counted as done. The pointers lead into the entry,
        // so they hold only while the entries stay unchanged.
        if (a.kind == 1) due.push_back(&a);
    }
}

PlaylistDocument::Message PlaylistDocument::step(double now, bool frames, std::vector<const Action*>& due) {
    if (entries.empty()) return kNone;
    if (countdown > 0.0) {
        if (frames) {
            countdown -= 1.0;
        } else {
            // Each state lasts its time from its own start, however long ago the previous
            // countdown ran.
            if (stateSince_ < 0.0) stateSince_ = now;
            const double passed = now - stateSince_;
            // Only the time not yet counted comes off: in a 2 s state entered at 10.0, a step at
            // 10.5 leaves 1.5, and one at 11.25 takes 0.75 more.
            countdown -= passed - counted_;
            counted_ = passed;
        }
        if (countdown > 0.0) return kNone;
    }
    // The countdown keeps the unit it was entered with, so `frames` must not change while it runs:
    // 2 s stored as 120 frames would otherwise last 120 s.
    const double unit = frames ? 60.0 : 1.0;
    auto enter = [&](double seconds, std::int32_t nextState) {
        countdown = seconds * unit;
        state = nextState;
        stateSince_ = now;
        counted_ = 0.0;
    };
    const Entry* e = currentEntry();
    switch (state) {
        case 0:
            elapsed = 0.0;
            loadPath_ = e ? e->file : std::string();
            if (e && (e->flags & kIntro)) {
                enter(10.0, 1);
                return kCard;
            }
            [[fallthrough]];
        case 1:
            // State 6 has no case of its own, so after the card each step answers kNoSong until a
            // restart.
            enter(2.0, loadPath_.empty() ? 6 : 2);
            return kCard;
        case 2:
            enter(17.0, 3);
            return kLoad;
        case 3:
            // Commands at time 0 go out here, before playback starts.
            handOut(0.0, due);
            enter(2.0, 4);
            return kCardEnds;
        case 4:
            start = now;
            elapsed = 0.0;
            enter(0.0, 5);
            return kPlay;
        case 5:
            // Measured from `now` even when stepping by frames, so the caller must advance it
            // there too.
            elapsed = now - start;
            handOut(elapsed, due);
            return kPlaying;
        default:
            return kNoSong;
    }
}

}  // namespace TQ
