/*
 * Carries out the changes that touch the whole song: resetting it, inserting or deleting columns
 * and channels, renumbering patterns and finding out which instruments and samples are in use.
 * Tracks, channels and patterns all store their own place as `index`, so whatever moves one
 * rewrites that number too. The channel operations run in a fixed order: first the tracks and
 * annotations of every pattern move, then the channel settings follow the same mapping, then slave
 * references are translated, and last the polyphony groups are rebuilt. Pattern renumbering
 * likewise rewrites the order list together with the patterns.
 */
#include "engine/model/Module.h"

#include "engine/support/ProgramVersion.h"
#include "platform/CLocale.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace TQ {

namespace {

// The sort is stable, so annotations that compare equal keep their relative order.
void sortAnnotations(Annotations& list) {
    std::stable_sort(list.items.begin(), list.items.end(), Annotation::before);
    list.set(1);
}

// A channel taking a new place keeps its settings; a name that is still the default name of its
// old place is renamed after the new one.
void placeChannel(Channel& to, const Channel& from, int oldPlace, int newPlace) {
    bool defaultName = from.hasDefaultName(oldPlace);
    to = from;
    to.index = newPlace;
    if (defaultName) {
        // The whole array is cleared first, so nothing of the old name is left behind the new one.
        std::memset(to.name, 0, sizeof to.name);
        Channel::defaultName(to.name, newPlace);
    }
}

Channel freshChannel(int place) {
    Channel c;
    c.reset(place);
    return c;
}

}  // namespace

// The name counts from 1 while `index` counts from 0. `enabled` is not touched and keeps its
// value.
void OutputBus::reset() {
    index = 0;
    std::memset(name, 0, sizeof name);
    System::format(name, sizeof name, "Output Bus %d", 1);
    type = 2;
}

Module::Module(int noReset) : Mutex("Module"), resetFlag(noReset) {
    outputBus.reset();
    clearOrderList();
    // All pattern objects are created here, before reset() runs, because reset() and nearly every
    // other operation dereference them without a null test.
    for (int i = 0; i < kMaxPatterns; ++i) {
        patterns[i] = std::make_unique<ModulePattern>();
        patterns[i]->index = i;
    }
    for (int i = 0; i < kChannels; ++i) channels[i].reset(i);
    if (noReset == 0) reset(120.0, 6.0, 4);
}

void Module::reset(double newTempo, double newSpeed, int newRowsPerQuarter) {
    title[0] = 0;
    clearOrderList();
    version = getProgramVersion();
    // The value is stored as given; only the pattern length derived from it is bounded. 4 gives 64
    // rows, while 20 would give 320 and is held at 256. The product is taken in 64 bits, so a huge
    // value cannot overflow before the clamp.
    rowsPerQuarter = newRowsPerQuarter;
    // A pattern holds 1 to 256 rows whatever the song's rows per quarter say.
    const int length = static_cast<int>(std::clamp<long long>(16LL * newRowsPerQuarter, 1, kMaxRows));
    reverbType = 0;
    reverbAmount = 0;
    tempo = newTempo;
    speed = newSpeed;
    edition = 0;
    speedMode = false;
    midiIn = 1;
    level = 96;
    gain = 1.0f;
    for (int i = 0; i < kMaxPatterns; ++i) {
        patterns[i]->clear(length);
        patterns[i]->index = i;
    }
    code.clear();
    instruments.clear();
    for (int i = 0; i < kChannels; ++i) channels[i].reset(i);
    outputBus.reset();
}

void Module::clearOrderList() {
    for (int i = 0; i < kOrderEntries; ++i) {
        orders[i].index = i;
        orders[i].clear();
    }
    for (int i = 0; i < kPitchOrderEntries; ++i) {
        pitchOrders[i].index = i;
        pitchOrders[i].clear();
    }
    currentOrder = 0;
    usedOrders = 0;
}

bool Module::isOrderListEmpty() const {
    if (currentOrder != 0) return false;
    auto set = [](const DUVorudOrderEntry& e) { return e.isSet(); };
    return std::none_of(pitchOrders.begin(), pitchOrders.end(), set) && std::none_of(orders.begin(), orders.end(), set);
}

int Module::countUsedOrders() {
    // `usedOrders` is a stored count that does not follow later edits of `orders`, so it has to be
    // recounted after them. Scanning from the end makes gaps count: with only entries 0 and 5 set
    // the result is 6.
    usedOrders = 0;
    for (int i = kOrderEntries - 1; i >= 0; --i) {
        if (orders[i].isSet()) {
            usedOrders = i + 1;
            break;
        }
    }
    return usedOrders;
}

void Module::trimEmptyTracks() {
    countUsedOrders();
    for (auto& p : patterns) p->trimEmptyTracks();
}

// Only pattern 0 is looked at. Content in the other patterns, in the instruments or in the tempo
// does not make the song count as changed.
bool Module::isDefault() const {
    return title[0] == 0 && isOrderListEmpty() && patterns[0]->isEmpty(false) &&
           std::all_of(channels.begin(), channels.end(), [](const Channel& c) { return c.isDefault(); }) &&
           gain == 1.0f && level == 96;
}

void Module::deleteTrackColumn(int t) {
    if (t < 0 || t >= kTracksPerPattern) return;
    for (auto& p : patterns) {
        p->tracks[t].reset();
        // Moving the slots hands over ownership without copying cells; a null slot simply moves as
        // null.
        for (int c = t; c < kTracksPerPattern - 1; ++c) {
            p->tracks[c] = std::move(p->tracks[c + 1]);
            if (p->tracks[c]) p->tracks[c]->index = c;
        }
        p->tracks[kTracksPerPattern - 1].reset();

        auto& items = p->annotations.items;
        bool changed = false;
        for (auto it = items.begin(); it != items.end();) {
            const int first = it->start.track;
            const int last = it->end.track;
            // Example with t = 5: an annotation on 5..5 is erased, 7..9 becomes 6..8, 3..8 becomes
            // 3..7, 5..8 becomes 5..7, and 2..4 stays. erase() already returns the next element,
            // hence the `continue` past the increment.
            if (first == t && last == t) {
                it = items.erase(it);
                changed = true;
                continue;
            }
            if (first > t) {
                --it->start.track;
                --it->end.track;
                changed = true;
            } else if (last >= t) {
                --it->end.track;
                changed = true;
            }
            ++it;
        }
        if (changed) sortAnnotations(p->annotations);
    }
}

int Module::insertTrackColumnAt(int start) {
    if (start < 0 || start >= kTracksPerPattern) return -1;
    int freed = -1;
    // The column must be free in all patterns at once, because a column has the same channel
    // settings throughout the song.
    for (int c = kTracksPerPattern - 1; c >= 0 && freed < 0; --c) {
        bool free = std::all_of(patterns.begin(), patterns.end(), [c](const auto& p) {
            const Track* t = p->tracks[c].get();
            return !t || t->isEmpty();
        });
        if (free) freed = c;
    }
    if (freed < 0) return -1;

    // Closing up the freed column first leaves column 63 empty everywhere, so the shift up loses
    // no track. With start 10 and freed 40, old 41..63 go down one and come back up to their own
    // places, while old 10..39 end at 11..40.
    deleteTrackColumn(freed);
    for (auto& p : patterns) {
        // Columns start..62 move up one; the empty column 63 comes round to `start`.
        TrackSlots moved;
        // A second array is needed: shifting up in place in ascending order would overwrite slots
        // not yet moved.
        for (int c = 0; c < kTracksPerPattern; ++c) {
            const int to = c < start ? c : (c < kTracksPerPattern - 1 ? c + 1 : start);
            moved[to] = std::move(p->tracks[c]);
            if (moved[to]) moved[to]->index = to;
        }
        p->tracks = std::move(moved);
        p->trimEmptyTracks();

        auto& items = p->annotations.items;
        bool changed = false;
        for (auto it = items.begin(); it != items.end();) {
            if (it->start.track == kTracksPerPattern - 1) {
                it = items.erase(it);
                changed = true;
                continue;
            }
            // The two ends shift independently. With start 5, an annotation on 5..6 becomes 6..7,
            // but one on 3..6 becomes 3..7 and so takes in the new column.
            if (it->start.track >= start) {
                ++it->start.track;
                changed = true;
            }
            if (it->end.track >= start && it->end.track != kTracksPerPattern - 1) {
                ++it->end.track;
                changed = true;
            }
            ++it;
        }
        if (changed) sortAnnotations(p->annotations);
    }
    // insertChannel needs the freed column to move the settings by the same mapping.
    return freed;
}

bool Module::insertTrackColumn(int start) { return insertTrackColumnAt(start) >= 0; }

void Module::deleteChannel(int t) {
    if (t < 0 || t >= kChannels) return;
    deleteTrackColumn(t);
    // Ascending order matters: place n is overwritten only after its old settings have gone to n -
    // 1.
    for (int n = t; n < kChannels - 1; ++n) placeChannel(channels[n], channels[n + 1], n + 1, n);
    channels[kChannels - 1] = freshChannel(kChannels - 1);
    for (Channel& c : channels) {
        // `slave` counts channels from 1, with 0 for none. Deleting t = 4 clears a reference to 5
        // and turns 9 into 8.
        if (c.slave == t + 1)
            c.slave = 0;
        else if (c.slave > t + 1)
            --c.slave;
    }
    updateChannelGroups();
}

bool Module::insertChannel(int t) {
    const int freed = insertTrackColumnAt(t);
    if (freed < 0) return false;

    // The settings move exactly as the tracks did: the freed column's settings leave (the
    // columns after it close up), then t..62 move up one and t is new.
    auto afterDeletion = [freed](int c) { return c < freed ? c : (c < kChannels - 1 ? c + 1 : -1); };
    std::array<int, kChannels> source{};  // new place -> old place, -1 for a new channel
    std::array<int, kChannels> target{};  // old place -> new place, -1 when dropped
    target.fill(-1);
    for (int n = 0; n < kChannels; ++n) {
        // Example with t = 10 and freed = 40: place 11 takes old 10, place 40 takes old 39, place
        // 41 keeps its own, and target[40] stays -1 because those settings are dropped.
        source[n] = n < t ? afterDeletion(n) : (n == t ? -1 : afterDeletion(n - 1));
        if (source[n] >= 0) target[source[n]] = n;
    }

    // Settings may move up or down depending on which side of t the freed column lies, so they are
    // read from a copy that is not being overwritten.
    const std::array<Channel, kChannels> old = channels;
    for (int n = 0; n < kChannels; ++n) {
        if (source[n] < 0)
            channels[n] = freshChannel(n);
        else
            placeChannel(channels[n], old[source[n]], source[n], n);
    }
    for (Channel& c : channels) {
        // In the same example a slave of 11 (place 10) becomes 12, and a slave of 41 (the dropped
        // place 40) becomes 0.
        if (c.slave >= 1 && c.slave <= kChannels)
            c.slave = target[c.slave - 1] < 0 ? 0 : target[c.slave - 1] + 1;
        else if (c.slave > kChannels)
            c.slave = 0;
    }
    updateChannelGroups();
    return true;
}

bool Module::markUsedInstruments(UsedFlags& flags, bool all) const {
    auto markInstrument = [&flags](int n) {
        if (n >= 1 && n <= kChainInstruments) flags[n - 1] = 1;
    };
    // Sample flags follow the instrument flags: instrument 262 sets flags[261], sample 1 sets
    // flags[262] and sample 2000 the last one, flags[2261]. Numbers out of range, including 0,
    // mark nothing.
    auto markSample = [&flags](int s) {
        if (s >= 1 && s <= kSongSamples) flags[kChainInstruments - 1 + s] = 1;
    };

    if (!all) {
        for (const Channel& c : channels) markInstrument(c.instrument);
        for (const auto& p : patterns) {
            if (allTracksEmpty(p->tracks)) continue;  // nothing of it can name an instrument
            for (const auto& track : p->tracks) {
                if (!track || track->isEmpty()) continue;
                for (int r = 0; r < track->rowCount(); ++r) {
                    const DUVorudRow* cell = track->findCell(r);
                    if (!cell || cell->isEmpty()) continue;
                    markInstrument(cell->instrument);
                    if (cell->hasFilledSubrows())
                        for (const DUVorudSubrow& s : *cell->subrows()) markInstrument(s.instrument);
                }
            }
        }
    }

    // This pass reads the instrument flags, so it must come after the cells have been scanned.
    // With `all` it ignores them and leaves them as the caller passed them; only samples get
    // marked.
    const int songInstruments = std::min(instruments.instrumentCount(), kChainInstruments);
    for (int i = 0; i < songInstruments; ++i) {
        if (!all && !flags[i]) continue;
        const Instrument& instrument = instruments.at(i);
        for (int k = 0; k < Instrument::kKeys; ++k) {
            // In a key map row the `instrument` field holds a sample number.
            if (const DUVorudRow* cell = instrument.keymap.findCell(k)) markSample(cell->instrument);
            for (KeyLayer word : instrument.layers[k]) markSample(Instrument::layerSample(word));
        }
    }
    return all;
}

void Module::updateChannelGroups() { updateChannelGroups(channels); }

void Module::updateChannelGroups(std::array<Channel, kChannels>& list) {
    int p = 0;
    while (p < kChannels) {
        Channel& leader = list[p];
        const int first = p;
        leader.groupLeader = p;
        leader.index = p;
        // Without this cut the member loop would index past the last channel: polyphony 8 at
        // channel 60 becomes 4. The sum is 64-bit so that a huge polyphony cannot overflow it.
        if (static_cast<long long>(p) + leader.polyphony > kChannels) leader.polyphony = kChannels - p;
        // Polyphony 3 on channel 0 makes 1 and 2 its members, overwriting their own polyphony, and
        // the next leader is 3. With a polyphony of 1 or less the channel is a group by itself.
        for (int m = 1; m < leader.polyphony; ++m) {
            ++p;
            list[p].polyphony = 1;
            list[p].groupLeader = first;
        }
        ++p;
    }
}

void Module::renumberPatternsByOrder() {
    std::array<int, kMaxPatterns> table;
    table.fill(-1);
    int next = 0;
    // Only entries below the stored `usedOrders` are followed, so that count must be current.
    const int used = std::clamp(usedOrders, 0, kOrderEntries);
    for (int e = 0; e < used; ++e) {
        for (std::int32_t number : orders[e].pattern) {
            // Columns naming no pattern of the table are left alone.
            if (number >= 0 && number < kMaxPatterns && table[number] < 0) table[number] = next++;
        }
    }
    // If the orders play 7, 3, 7, 0, the table has 7 to 0, 3 to 1 and 0 to 2; patterns 1 and 2
    // then get 3 and 4. Each pattern gets one distinct number, so the table is a valid
    // permutation.
    for (int& n : table)
        if (n < 0) n = next++;
    applyPatternRenumbering(table);
}

bool Module::applyPatternRenumbering(const std::array<int, kMaxPatterns>& table) {
    std::array<bool, kMaxPatterns> taken{};
    // The whole table is checked before anything moves. In-range numbers without duplicates also
    // guarantee that no slot of `moved` stays null.
    for (int n : table) {
        if (n < 0 || n >= kMaxPatterns || taken[n]) return false;
        taken[n] = true;
    }

    // The pattern objects themselves are kept, so a pointer taken earlier still leads to the same
    // content, now under its new number.
    std::array<std::unique_ptr<ModulePattern>, kMaxPatterns> moved;
    for (int p = 0; p < kMaxPatterns; ++p) {
        moved[table[p]] = std::move(patterns[p]);
        moved[table[p]]->index = table[p];
    }
    patterns = std::move(moved);

    // Every entry, not only the used ones: entries past a stale count must not be left naming
    // the old numbers.
    for (DUVorudOrderEntry& e : orders)
        for (std::int32_t& number : e.pattern)
            if (number >= 0 && number < kMaxPatterns) number = table[number];
    return true;
}

ModulePattern* Module::pattern(int i) { return i >= 0 && i < kMaxPatterns ? patterns[i].get() : nullptr; }
// The const accessors reuse the range test of the non-const ones, which only return an address and
// modify nothing. The returned objects stay owned by the Module.
const ModulePattern* Module::pattern(int i) const { return const_cast<Module*>(this)->pattern(i); }
Channel* Module::channel(int i) { return i >= 0 && i < kChannels ? &channels[i] : nullptr; }
const Channel* Module::channel(int i) const { return const_cast<Module*>(this)->channel(i); }
DUVorudOrderEntry* Module::order(int i) { return i >= 0 && i < kOrderEntries ? &orders[i] : nullptr; }
const DUVorudOrderEntry* Module::order(int i) const { return const_cast<Module*>(this)->order(i); }

}  // namespace TQ
