/*
 * Takes notes, frames and layers from shared pools and gives them back, and ends notes by cut,
 * note-off or fade. The pools are looked up in the registered services at the time of the call, so
 * copies carry frames or new layers only once setVoiceServices has supplied those pools. Ending a
 * note does not free it: it sets the released flag and newNoteAction, and the volume, fade or
 * envelope stages left behind are what Note::tick and, for device notes, Note::sendMidi act on. A
 * group hands such an ending to its layers, while Note::release chooses one from newNoteAction.
 */
#include "engine/sound/Note.h"

#include "engine/instruments/Instrument.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/NoteGroup.h"
#include "engine/sound/VoiceServices.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace TQ {

namespace {

// One set for the whole process. voiceServices returns a reference to it, so a reference taken
// earlier also sees services registered later.
VoiceServices registered;

}  // namespace

const VoiceServices& voiceServices() { return registered; }
void setVoiceServices(const VoiceServices& services) { registered = services; }

//==================================================================================================
// Frames

Note::Frame::~Frame() {
    // Joins the neighbours over this frame: with a, b, c in a row, destroying b links a to c. A
    // link to the frame itself counts as no link, so no neighbour is left pointing at the
    // destroyed frame.
    if (previous && previous != this && previous->next == this) previous->next = next != this ? next : nullptr;
    if (next && next != this && next->previous == this) next->previous = previous != this ? previous : nullptr;
    previous = next = nullptr;
}

void Note::Frame::releaseChain() noexcept {
    FramePool* pool = voiceServices().frames;
    // The rest of the chain first, from its end, then this one.
    Frame* end = last();
    while (end != this) {
        // Read before the links are cleared, since it is the only way back towards this frame.
        Frame* before = end->previous;
        end->previous = nullptr;
        if (before) before->next = nullptr;
        // After the pool has taken a frame it is not touched again here. Only a frame the pool did
        // not take gets its forward link cleared in this place.
        if (!pool || !pool->releaseWaiting(end)) end->next = nullptr;
        // A missing back link ends the walk at this frame instead of following null.
        end = before ? before : this;
    }
    previous = next = nullptr;
    if (pool) pool->releaseWaiting(this);
}

// Counts this frame too, so the result is at least 1. For a frame followed by one that links to
// itself the result is 2.
int Note::Frame::chainLength() const {
    int n = 1;
    for (const Frame* f = this; f->next && f->next != f; f = f->next) ++n;
    return n;
}

void Note::Frame::setChainFlags(std::uint8_t value) {
    for (Frame* f = this; f; f = f->next != f ? f->next : nullptr) f->flags = value;
}

void Note::Frame::flagChain(std::uint8_t value) {
    for (Frame* f = this; f; f = f->next != f ? f->next : nullptr) f->flags |= value;
}

Note::Frame* Note::Frame::last() {
    Frame* f = this;
    while (f->next && f->next != f) f = f->next;
    return f;
}

//==================================================================================================
// Notes

Note::~Note() { releaseChain(); }

// Clearing the pointer makes a second call do nothing, which the destructor, copyFrom, reset and
// Note::start rely on.
void Note::releaseChain() noexcept {
    if (chain) chain->releaseChain();
    chain = nullptr;
}

void Note::copyFrom(const Note& other) noexcept {
    if (&other == this) return;
    // The chain pointer is not part of NoteData, so the assignment below would leave the old
    // frames attached in front of the copied state.
    releaseChain();
    static_cast<NoteData&>(*this) = other;
    current = other.current;
    FramePool* pool = voiceServices().frames;
    if (!pool) return;
    Frame* tail = nullptr;
    for (const Frame* f = other.chain; f; f = f->next != f ? f->next : nullptr) {
        Frame* copy = pool->allocate(f);
        // When the pool runs out the copy keeps the frames cloned so far, a properly ended front
        // part of the source's chain.
        if (!copy) break;
        copy->previous = tail;
        copy->next = nullptr;
        if (tail)
            tail->next = copy;
        else
            chain = copy;
        tail = copy;
    }
}

void Note::reset() noexcept {
    releaseChain();
    // NoteData's own defaults clear owner, key, synthesizer voice and cell copy; the envelopes
    // then get a value of 1 and stage 1 on top.
    static_cast<NoteData&>(*this) = NoteData();
    current = NoteFrameData();
    filter.reset();
    for (auto& e : envelopes) {
        e = EnvelopeState();
        e.value = 1.0f;
        e.stage = 1;
    }
}

void Note::resetVoice(float gain) {
    current.vibratoDepth = 0;
    current.gain[0] = current.gain[1] = gain;
    // Current and target ramp gains are set alike, so no ramp is pending after the reset.
    rampCurrent[0] = rampCurrent[1] = gain;
    rampTarget[0] = rampTarget[1] = gain;
    filter.reset();
    for (auto& e : envelopes) {
        e = EnvelopeState();
        e.value = 1.0f;
        e.stage = 1;
    }
    fade = -1;
}

bool Note::usesInternalSynth() const { return instrument && instrument->usesInternalSynth(); }

bool Note::isSampleVoice() const {
    return sample && (current.flags & VoiceFlag::kSampleVoice) && (current.flags & VoiceFlag::kActive);
}

namespace {

// Writes eight characters and the terminator: label "AB", key 60 and channel index 4 give "
// +AB3C05". The label is cut or padded to two characters. The note must have a processor, which
// both callers check first.
void writeNoteText(char* out, char sign, const Note& note) {
    const char* label = note.instrument ? note.instrument->label : "";
    std::snprintf(out, 9, " %c%2.2s%02X%02u", sign, label, static_cast<unsigned>(note.key & 0xFF) & 0x7F,
                  static_cast<unsigned>(note.processor->channel + 1) % 100);
}

}  // namespace

void Note::noteStarted() {
    const VoiceServices& s = voiceServices();
    if (!instrument || !processor) return;
    // lastInstrument counts from 1, so 0 (none) becomes -1 and fails the range check.
    const int index = lastInstrument - 1;
    // The editor's keyboard reads the counts while blocks run: relaxed atomic updates.
    if (s.activeNotes && index >= 0 && index < 262 && key >= 0 && key < 120)
        std::atomic_ref<std::int32_t>(s.activeNotes[index][key]).fetch_add(1, std::memory_order_relaxed);
    if (s.noteTexts && processor->channel >= 0 && processor->channel < 64) {
        // The first 64 texts belong to ended notes and the next 64 to started ones: channel 5 uses
        // entries 5 and 69. A text is written only while its entry is empty, so the first event
        // stays until the entry is cleared.
        char* started = s.noteTexts[64 + processor->channel];
        if (started[0] == 0) writeNoteText(started, '+', *this);
    }
}

void Note::noteEnded(bool quiet) {
    if (quiet || !instrument || !processor) return;
    const VoiceServices& s = voiceServices();
    const int index = lastInstrument - 1;
    if (s.activeNotes && index >= 0 && index < 262 && key >= 0 && key < 120) {
        std::atomic_ref<std::int32_t> count(s.activeNotes[index][key]);
        // A count read as 0 is left alone, so an ending without a counted start does not take it
        // below zero.
        if (count.load(std::memory_order_relaxed) > 0) count.fetch_sub(1, std::memory_order_relaxed);
    }
    if (s.noteTexts && processor->channel >= 0 && processor->channel < 64) {
        char* ended = s.noteTexts[processor->channel];
        if (ended[0] == 0) writeNoteText(ended, '-', *this);
    }
}

// The ending is counted before the silence check, so pass quiet when it has been counted already.
// Action 0 together with the released flag also makes applyCell ignore later cell volumes, so a
// cut note is not raised again.
void Note::cut(bool quiet) {
    noteEnded(quiet);
    if (VoiceFlag::silent(current.flags)) return;
    newNoteAction = 0;
    current.flags |= VoiceFlag::kReleased;
    if (isSampleVoice() || usesInternalSynth()) {
        cellVolume = 0;
        scaledVolume = 0;
    }
}

void Note::noteOff(bool quiet) {
    noteEnded(quiet);
    if (VoiceFlag::silent(current.flags)) return;
    newNoteAction = 2;
    current.flags |= VoiceFlag::kReleased;
    // Other voices keep just the released flag and the action; for a device note sendMidi turns
    // them into the note-off message.
    if (!isSampleVoice()) return;
    current.loopPhase = 3;
    for (auto& e : envelopes) e.stage = 3;
    if (instrument) {
        const Envelope& volumeEnvelope = instrument->envelopes[Instrument::kVolume];
        if (envelopes[0].active && volumeEnvelope.loop.type == 0) return;  // the envelope ends the note
        if (instrument->fadeOut != 0) {
            // Quiet, because noteEnded has already run for this note above.
            fadeOut(true);
            return;
        }
    }
    // With neither an envelope nor a fade to end the note, the note-off becomes a cut.
    newNoteAction = 0;
    cellVolume = 0;
    scaledVolume = 0;
}

void Note::fadeOut(bool quiet) {
    noteEnded(quiet);
    if (VoiceFlag::silent(current.flags)) return;
    newNoteAction = 3;
    current.flags |= VoiceFlag::kReleased;
    if (isSampleVoice()) {
        current.loopPhase = 3;
    } else {
        // A device note stops here with action 3, for which sendMidi puts the note-off later than
        // for the other actions.
        if (!usesInternalSynth()) return;
        if (sample) current.loopPhase = 3;
    }
    // Starts at 1: the volume envelope keeps its stage, and the fade lowers the level on top of
    // it.
    for (int e = 1; e < 4; ++e) envelopes[e].stage = 3;
    // 1024 is full level in tick. Only an unset fade (-1) is started, so a repeated call does not
    // jump back to full.
    if (instrument && instrument->fadeOut != 0 && fade == -1) fade = 1024;
}

void Note::release() {
    switch (newNoteAction) {
        case 0: cut(false); break;
        case 2: noteOff(false); break;
        case 3: fadeOut(false); break;
        default: break;
    }
}

//==================================================================================================
// Groups

NoteGroup::~NoteGroup() { dropLayers(0); }

// A negative `first` counts as 0. Without a pool the pointers are only cleared.
void NoteGroup::dropLayers(int first) noexcept {
    NotePool* pool = voiceServices().notes;
    for (int i = first < 0 ? 0 : first; i < kLayers; ++i) {
        if (notes[i] && pool) pool->release(notes[i]);
        notes[i] = nullptr;
    }
}

int NoteGroup::countFrames(bool followOn) const {
    int count = 0;
    for (const NoteGroup* g = this; g; g = followOn ? g->next : nullptr)
        for (const Note* n : g->notes)
            if (n && n->chain) count += n->chain->chainLength();
    return count;
}

// Stops at the first empty layer, so layers have to be filled from 0 without gaps.
int NoteGroup::layerCount() const {
    int n = 0;
    while (n < kLayers && notes[n]) ++n;
    return n;
}

// The links to neighbouring groups are not copied; this group keeps its own place in its list.
void NoteGroup::copyFrom(const NoteGroup& other) noexcept {
    if (&other == this) return;
    state = other.state;
    second = other.second;
    slot = other.slot;
    NotePool* pool = voiceServices().notes;
    for (int i = 0; i < kLayers; ++i) {
        const Note* source = other.notes[i];
        if (!notes[i] && source) {
            notes[i] = pool ? pool->allocate(source) : nullptr;
        } else if (notes[i] && !source) {
            if (pool) pool->release(notes[i]);
            notes[i] = nullptr;
        } else if (notes[i] && source) {
            notes[i]->copyFrom(*source);
        }
    }
    // A layer the pool could not give ends the list there.
    for (int i = 0; i < kLayers; ++i)
        if (!notes[i]) {
            // If layer 1 could not be allocated, layers 2 and 3 go back too, which keeps the
            // layers free of gaps for layerCount.
            dropLayers(i);
            break;
        }
}

void NoteGroup::clear() noexcept {
    dropLayers(0);
    state = kIdle;
    second = 0;
    slot = 0;
    // The neighbours' links to this group are not changed here.
    previous = next = nullptr;
}

void NoteGroup::cutGroup() {
    for (Note* n : notes)
        if (n) {
            n->cut(false);
            // Four bytes take in the terminator and fill the text exactly. The text is set even if
            // the note was already silent.
            std::memcpy(n->text, "^^^", 4);
        }
}

void NoteGroup::noteOffGroup() {
    for (Note* n : notes)
        if (n) {
            n->noteOff(false);
            std::memcpy(n->text, "===", 4);
        }
}

void NoteGroup::fadeGroup() {
    for (Note* n : notes)
        if (n) n->fadeOut(false);
}

}  // namespace TQ
