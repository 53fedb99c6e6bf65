// The undo history of one song: up to 101 checkpoints, newest first, each a full copy of one
// pattern with the local time it was stored and a text naming the edit.
//
// The history is written against a small description of the song model (the traits below) so
// that it does not depend on the model's library. The song model supplies the traits for its
// song and pattern types and names the result `TQ::Undo`:
//
//     struct ModuleUndoTraits {
//         using Song = Module;
//         using Pattern = TQ::Pattern;                      // copy-constructible, full copy
//         static Mutex& mutex(Song& song);                  // the song's "Module" mutex
//         static const Pattern& firstPattern(Song& song);   // pattern slot 0
//         static int number(const Pattern& pattern);        // the pattern's number
//         static Pattern* numbered(Song& song, int number); // the song's pattern, or null
//         static void restore(Pattern& to, const Pattern& from);  // whole copy, number kept
//         static int rowCount(const Pattern& pattern);
//         static bool sameAsWritten(Song& song, const Pattern& a, const Pattern& b);
//     };
//     using Undo = UndoHistory<ModuleUndoTraits>;
//
// Checkpoints are stored on the user-interface thread. The entries change only under the song's
// mutex, waited for without a time limit (the caller usually holds it already; it is recursive).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Mutex.h"

namespace TQ {

/// The local time of a checkpoint, as the C calendar record gives it (month 0..11, year - 1900).
struct TimeStamp {
    int seconds;
    int minutes;
    int hours;
    int day;
    int month;
    int year;
    int weekday;
    int yearDay;
    int daylight;
};

/// The local time now.
TimeStamp localTimeStamp();

inline constexpr int kCheckpointTextSize = 64;  // 63 characters and a terminator

/// The listed text of a checkpoint of pattern `number` for the edit `edit`:
/// "%.3d: User Checkpoint (%.2d:%.2d)" (number, hours, minutes) for exactly "User Checkpoint",
/// else "%.3d: %s"; cut at 63 characters.
void formatCheckpointText(char (&out)[kCheckpointTextSize], int number, std::string_view edit,
                          const TimeStamp& stamp);
/// Copies `text` cut at 63 characters.
void copyCheckpointText(char (&out)[kCheckpointTextSize], std::string_view text);
/// "Pattern %.3d": the edit under which a pending snapshot is stored.
void formatUndoPatternName(char (&out)[16], int number);

template <class Traits>
struct UndoCheckpoint {
    using Pattern = typename Traits::Pattern;

    explicit UndoCheckpoint(const Pattern& p) : pattern(p) {}
    explicit UndoCheckpoint(Pattern&& p) : pattern(std::move(p)) {}

    TimeStamp time{};
    char text[kCheckpointTextSize] = {};
    Pattern pattern;  // a full copy, with its pattern number
};

/// What a move through the history did.
struct UndoMove {
    /// The history went to the entry asked for (its patterns restored).
    bool moved = false;
    /// A restored pattern got another row count: the playlists no longer match the song.
    bool rowCountChanged = false;
    /// Entries stored in front before moving ("Latest version."): an index into the list taken
    /// before the move now names the same entry at index + shift.
    int shift = 0;
};

template <class Traits>
struct UndoHistory {
    using Song = typename Traits::Song;
    using Pattern = typename Traits::Pattern;
    using Checkpoint = UndoCheckpoint<Traits>;

    static constexpr int kEntries = 101;
    static constexpr int kListed = 100;  // the 101st entry only holds the one a new checkpoint drops

    /// Every entry empty, cursor 0, no pending text; the pending snapshot is a copy of the song's
    /// pattern slot 0.
    explicit UndoHistory(Song* s) : song(s) {
        if (song) pendingSnapshot = std::make_unique<Pattern>(Traits::firstPattern(*song));
    }
    virtual ~UndoHistory() = default;
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    /// Records the edit `text` on `pattern`. Without a pattern the text is kept for the next
    /// checkpoint stored, which then carries it instead of its own. With a pattern: when the
    /// current entry holds another pattern that the song has changed since, the song's state of
    /// it is stored first as "Latest version."; then the pending snapshot (the pattern as it was
    /// before a series of edits) as "Pattern %.3d" unless the current entry already holds that
    /// pattern; then steps undone are dropped, the oldest of 101 falls off and a copy of
    /// `pattern` becomes entry 0.
    void checkpoint(const Pattern* pattern, std::string_view text) {
        if (!pattern) {
            pendingText.assign(text);
            return;
        }
        cursor = std::clamp(cursor, 0, kEntries - 1);
        // An edit of another pattern: the previous pattern's last state may be stored nowhere yet
        // (its checkpoint was taken before its change), and Redo must be able to give it back.
        if (const Checkpoint* at = entries[cursor].get(); at && Traits::number(at->pattern) != Traits::number(*pattern))
            storeLatest(cursor);
        if (std::unique_ptr<Pattern> snapshot = std::move(pendingSnapshot)) {
            const int n = Traits::number(*snapshot);
            const Checkpoint* at = entries[cursor].get();
            if (!at || Traits::number(at->pattern) != n) {
                char name[16];
                formatUndoPatternName(name, n);
                store([&] { return std::make_unique<Checkpoint>(std::move(*snapshot)); }, n, name);
            }
        }
        store([&] { return std::make_unique<Checkpoint>(*pattern); }, Traits::number(*pattern), text);
    }

    /// The number of leading entries held among the listed 100.
    int count() const {
        int n = 0;
        while (n < kListed && entries[n]) ++n;
        return n;
    }

    /// Whether the song changed since it was opened or saved: an edit stored after the first
    /// entry, and the newest entry is not the save's.
    bool showsUnsavedEdits() const { return count() >= 2 && !std::strstr(entries[0]->text, "Saved version."); }

    /// Empties the history (every entry, the undo depth, the pending text and snapshot).
    void clear() {
        for (auto& entry : entries) entry.reset();
        cursor = 0;
        pendingText.clear();
        pendingSnapshot.reset();
    }

    /// Moves the history to entry `i` (-1: one step further back than now), restoring every entry
    /// passed on the way into the song's pattern of the same number. Waits for the song's lock
    /// without a time limit (a caller holding it already is fine: it is recursive).
    ///
    /// Edits record their checkpoint before or after the change, so the newest entry need not
    /// hold the song as it is now: before leaving the newest entry, a pattern that differs from it
    /// (as the song document would write it) is stored first as "Latest version.", so that going
    /// forward again gives the edit back. An explicit `i` names the entry as listed before that
    /// (the result's shift says how far it moved).
    UndoMove moveTo(int i) {
        UndoMove result;
        if (!song) return result;
        const bool oneBack = i == -1;
        if (oneBack) i = cursor + 1;
        if (i < 0 || i >= kListed || !entries[i]) return result;

        MutexLock lock(Traits::mutex(*song), kWaitForever);
        if (!lock.taken()) return result;

        if (cursor == 0 && i > 0 && storeLatest(0)) {
            result.shift = 1;
            if (!oneBack) ++i;  // one step back from the new newest entry is index 1 still
        }
        if (i >= kEntries || !entries[i]) return result;
        while (cursor < i) restore(*entries[++cursor], result);
        while (cursor > i) restore(*entries[--cursor], result);
        result.moved = true;
        return result;
    }

    /// Entry 0 is the newest; empty slots are null.
    std::unique_ptr<Checkpoint> entries[kEntries];
    /// The song whose patterns the entries copy; its mutex also guards `entries`.
    Song* song;
    /// The undo depth: the current entry; entries below it are the steps an undo went back over.
    int cursor = 0;
    /// A text given ahead of the checkpoint that will use it.
    std::string pendingText;
    /// The state of a pattern before a series of edits, stored lazily.
    std::unique_ptr<Pattern> pendingSnapshot;

private:
    /// Stores the song's pattern of entry `at`'s number as "Latest version." when it differs from
    /// that entry (in front of every entry, dropping those above `at`).
    bool storeLatest(int at) {
        if (!song || !entries[at]) return false;
        MutexLock lock(Traits::mutex(*song), kWaitForever);
        if (!lock.taken()) return false;
        const int number = Traits::number(entries[at]->pattern);
        const Pattern* now = Traits::numbered(*song, number);
        if (!now || Traits::sameAsWritten(*song, *now, entries[at]->pattern)) return false;
        store([&] { return std::make_unique<Checkpoint>(*now); }, number, "Latest version.", false);
        return true;
    }

    void restore(const Checkpoint& entry, UndoMove& result) {
        Pattern* target = Traits::numbered(*song, Traits::number(entry.pattern));
        if (!target) return;
        if (Traits::rowCount(*target) != Traits::rowCount(entry.pattern)) result.rowCountChanged = true;
        Traits::restore(*target, entry.pattern);
    }

    template <class Make>
    void store(Make&& make, int number, std::string_view text, bool takePendingText = true) {
        if (!song) return;
        MutexLock lock(Traits::mutex(*song), kWaitForever);
        if (!lock.taken()) return;  // the history stays as it was

        std::unique_ptr<Checkpoint> entry = make();  // the copy is taken under the song's lock
        entry->time = localTimeStamp();
        if (!takePendingText || pendingText.empty()) {
            formatCheckpointText(entry->text, number, text, entry->time);
        } else {
            copyCheckpointText(entry->text, pendingText);
            pendingText.clear();
        }

        if (cursor > 0) {
            // A new edit after undoing: the steps gone back over can no longer be redone.
            for (int i = 0; i < kEntries; ++i)
                entries[i] = i + cursor < kEntries ? std::move(entries[i + cursor]) : nullptr;
            cursor = 0;
        }
        entries[kEntries - 1].reset();  // the oldest falls off
        std::move_backward(entries, entries + kEntries - 1, entries + kEntries);
        entries[0] = std::move(entry);
    }
};

}  // namespace TQ
