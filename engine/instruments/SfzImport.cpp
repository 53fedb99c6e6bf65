// SFZ files: a text of headers ("<group>", "<region>") and opcodes (name=value) naming sample
// files and the keys and velocities they cover. A small subset of the opcodes is read; each
// sample file goes into a free sample slot and each region into the key map's velocity layers.
#include "engine/support/MessageSink.h"
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/Sample.h"
#include "engine/io/FileBuffer.h"
#include "platform/FileInfo.h"
#include "platform/Files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace TQ {

namespace {

// Largest SFZ text read: the texts of large sample libraries run to a few megabytes.
constexpr std::uint64_t kLargestText = std::uint64_t{64} << 20;

// The volume opcode's range, in decibels.
constexpr float kLowestVolume = -144.0f;
constexpr float kHighestVolume = 6.0f;

// The opcodes gathered under one header. The defaults cover the whole key and velocity range, so a
// region that names just a sample plays everywhere, centred on key 60.
struct SfzRegion {
    std::string sample;
    std::uint8_t lowKey = 0, highKey = 127;
    std::uint8_t lowVelocity = 0, highVelocity = 127;
    std::uint8_t sequenceLength = 1, sequencePosition = 1;
    std::uint32_t offset = 0;
    std::uint8_t keyCentre = 60;
    float volume = 0.0f;
};

// Both separators open as '/'.
std::string forwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// `text` has to be lower case, since only the file's side is folded. The length test comes first
// because the compared bytes must lie before `end`.
bool startsWithNoCase(const char* p, const char* end, const char* text) {
    const std::size_t n = std::strlen(text);
    if (static_cast<std::size_t>(end - p) < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(p[i])) != text[i]) return false;
    return true;
}

void warn(const std::string& text) { postMessage("WARNING: " + text, kLogMessage, 0.0f); }

// Why the file at `path` is not read (empty when it is): only a regular file of at most
// `largest` bytes is, since opening a FIFO by its name waits for a writer. The readers that
// follow open it that way too.
std::string unreadable(const std::string& path, std::uint64_t largest) {
    std::string problem;
    const int fd = System::openRegularFile(path.c_str(), &problem);
    if (fd < 0) return problem;
    FileStatus status;
    const bool known = fileStatus(fd, status);
    // Closed before either verdict is returned, so that no path leaves the descriptor open.
    System::closeFile(fd);
    if (!known) return "its size is unknown";
    if (status.size > largest) return "larger than " + std::to_string(largest) + " bytes";
    return {};
}

// Takes the first `count` frames off the sound (and the loops with them).
bool dropFrames(DUVorudSample& sample, std::int32_t count) {
    SampleData& audio = sample.audio;
    StereoBuffer shorter;
    const std::uint32_t values = audio.buffer.capacity - static_cast<std::uint32_t>(count);
    if (!shorter.allocate(audio.buffer.channels, values)) return false;
    for (int c = 0; c < audio.buffer.channels; ++c)
        std::memcpy(shorter.channel[c], audio.buffer.channel[c] + count, values * sizeof(float));
    shorter.scale = audio.buffer.scale;
    // The swap leaves the old frames in `shorter`, which goes out of scope at the end.
    audio.buffer.swap(shorter);
    audio.frames -= count;
    // Positions inside the dropped part move to 0: with 200 frames dropped, a loop of 100 to 500
    // becomes 0 to 300. An end of 0 stays 0.
    for (LoopRegion* loop : {&sample.loop, &sample.sustain})
        loop->set(loop->type, std::max(loop->begin - count, 0), std::max(loop->end - count, 0));
    return true;
}

// One import. The key map is built in a private instrument and handed to the target only when the
// whole text has been read, so a run that stops early leaves the target as it was. Samples go
// straight into the bank as their regions are finished, and those already placed stay there.
class SfzImport {
public:
    // The folder keeps its last slash so that names can be appended: "a/b/x.sfz" gives the folder
    // "a/b/" and the name "x.sfz". Without a slash the folder is empty.
    SfzImport(const char* path, DUVorudInstruments& bank) : path_(forwardSlashes(path)), bank_(bank) {
        const auto slash = path_.rfind('/');
        folder_ = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
        instrument_->name = path_.substr(slash == std::string::npos ? 0 : slash + 1);
        instrument_->resetKeymap(-1);
    }

    int run(Instrument& target);

private:
    enum class Current { kNone, kGroup, kRegion };
    // The header that opcodes go to now; null until the first group or region, and text before
    // that is passed over.
    SfzRegion* current() {
        return current_ == Current::kGroup ? &group_ : current_ == Current::kRegion ? &region_ : nullptr;
    }
    int finalise();
    bool readOpcode(SfzRegion& header);
    int readSample(SfzRegion& header);
    void map(const SfzRegion& region, int sampleNumber);

    std::string path_, folder_, defaultPath_;
    DUVorudInstruments& bank_;
    FileBuffer file_;
    std::unique_ptr<Instrument> instrument_ = std::make_unique<Instrument>();
    std::unique_ptr<DUVorudSample> sample_ = std::make_unique<DUVorudSample>();
    SfzRegion group_, region_;
    Current current_ = Current::kNone;
    // A sample file prepared once for each key centre and start offset it is played with.
    std::map<std::tuple<std::string, int, std::uint32_t>, int> slots_;
    // Where the search for a free slot resumes, counted from 0: one past the slot filled last.
    int next_ = 0;
};

// Gives 2 when the text was imported, 1 for a header it does not know or a sample name without its
// ending, 3 when the file cannot be read and 4 when the bank has no free slot.
int SfzImport::run(Instrument& target) {
    if (const std::string problem = unreadable(path_, kLargestText); !problem.empty()) {
        warn("SFZ file " + path_ + " cannot be read: " + problem + ".");
        return 3;
    }
    // At most one byte more than the largest text, should the file have grown since.
    if (!file_.load(path_.c_str(), static_cast<std::uint32_t>(kLargestText + 1)) || file_.size > kLargestText) return 3;
    file_.cursor = file_.data;
    while (true) {
        if (file_.cursor >= file_.end) {
            // The end of the text closes the last header, as a '<' would. Result 3, a sample left
            // out, does not stop the import.
            if (finalise() == 4) return 4;
            break;
        }
        const char c = *file_.cursor;
        if (c == '<') {
            ++file_.cursor;
            // A header's opcodes follow it, so it is complete only when the next one opens. This
            // must come before region_, group_ and current_ change below, as finalise() works on
            // them.
            if (finalise() == 4) return 4;
            if (file_.cursor >= file_.end) break;
            std::string name;
            while (file_.cursor < file_.end && std::isalpha(static_cast<unsigned char>(*file_.cursor)))
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(*file_.cursor++)));
            if (name == "region") {
                // A region starts as a copy of its group, and its own opcodes then override what
                // it inherited.
                region_ = group_;
                current_ = Current::kRegion;
            } else if (name == "group") {
                // Starting from the defaults keeps the previous group's opcodes out of this one.
                group_ = SfzRegion();
                current_ = Current::kGroup;
            } else if (name != "control" && name != "global") {
                return 1;
            }
        } else if (c == '/') {
            while (file_.cursor < file_.end && *file_.cursor != '\n') ++file_.cursor;
        } else if (startsWithNoCase(file_.cursor, file_.end, "default_path=")) {
            // The length of "default_path=". The opcode is matched ahead of the header test, so it
            // also counts before the first group or region.
            file_.cursor += 13;
            file_.readToken(defaultPath_, true);
            defaultPath_ = forwardSlashes(defaultPath_);
            if (!defaultPath_.empty() && defaultPath_.back() != '/') defaultPath_ += '/';
        } else if (SfzRegion* header = current()) {
            if (startsWithNoCase(file_.cursor, file_.end, "sample=")) {
                if (readSample(*header) != 2) return 1;
            } else if (!readOpcode(*header)) {
                ++file_.cursor;
            }
        } else {
            ++file_.cursor;
        }
    }
    // The rows are built once, after the last region has put its layers in.
    instrument_->buildKeymapRows();
    target.assignImported(*instrument_);
    return 2;
}

// True when the opcode's name is known, even if its value could not be read; the header then keeps
// the value it had. False leaves the cursor in place for the caller to step on.
bool SfzImport::readOpcode(SfzRegion& h) {
    FileBuffer& f = file_;
    const auto is = [&](const char* name) {
        if (!startsWithNoCase(f.cursor, f.end, name)) return false;
        f.cursor += std::strlen(name);
        return true;
    };
    std::int32_t note = 0;
    std::uint8_t byte = 0;
    if (is("key=")) {
        // Sets the centre as well, so order matters: a pitch_keycenter after it overrides the
        // centre, while one before it is overwritten.
        if (f.readNote(note)) h.lowKey = h.highKey = h.keyCentre = static_cast<std::uint8_t>(note);
    } else if (is("lokey=")) {
        if (f.readNote(note)) h.lowKey = static_cast<std::uint8_t>(note);
    } else if (is("hikey=")) {
        if (f.readNote(note)) h.highKey = static_cast<std::uint8_t>(note);
    } else if (is("lovel=")) {
        if (f.readNumberByte(byte)) h.lowVelocity = byte;
    } else if (is("hivel=")) {
        if (f.readNumberByte(byte)) h.highVelocity = byte;
    } else if (is("offset=")) {
        f.readUnsigned(h.offset);
    } else if (is("volume=")) {
        // The gain a region's sample is scaled by: held to the format's range, so that it stays
        // finite; a value that is no number leaves the region's volume as it was.
        float volume = 0.0f;
        if (f.readFloat(volume)) {
            if (std::isnan(volume)) warn("SFZ volume=nan in " + path_ + " is ignored.");
            else h.volume = std::clamp(volume, kLowestVolume, kHighestVolume);
        }
    } else if (is("seq_position=")) {
        if (f.readNote(note)) h.sequencePosition = static_cast<std::uint8_t>(note);
    } else if (is("seq_length=")) {
        if (f.readNote(note)) h.sequenceLength = static_cast<std::uint8_t>(note);
    } else if (is("pitch_keycenter=")) {
        if (f.readNote(note)) h.keyCentre = static_cast<std::uint8_t>(note);
    } else {
        return false;
    }
    return true;
}

// "sample=": the name runs to the next ".wav" or ".ogg" (a line end inside it cuts the name
// there); 1 when the text ends first.
int SfzImport::readSample(SfzRegion& header) {
    FileBuffer& f = file_;
    f.cursor += 7;
    std::string name;
    bool cut = false;
    while (true) {
        if (f.cursor >= f.end) return 1;
        // Ending at the extension rather than at a blank lets names contain spaces, as in "My
        // Kick.wav".
        if (startsWithNoCase(f.cursor, f.end, ".wav") || startsWithNoCase(f.cursor, f.end, ".ogg")) {
            name.append(f.cursor, 4);
            f.cursor += 4;
            break;
        }
        if (*f.cursor == '\r' || *f.cursor == '\n') cut = true;
        // The limit applies to the part before the extension; the four bytes of the extension are
        // added regardless.
        if (!cut && name.size() < 259) name += *f.cursor;
        ++f.cursor;
    }
    // Uses the default path as it stands now, so a later default_path= does not move this sample.
    // Folder "lib/", default path "wav/" and name "a.wav" give "lib/wav/a.wav".
    header.sample = folder_ + defaultPath_ + forwardSlashes(name);
    return 2;
}

// Loads the current header's sample, unless an equal one is already in a slot, and maps its keys.
// Gives 2 when done or when there is no sample to place, 3 when the sample is left out and 4 when
// no slot is free.
int SfzImport::finalise() {
    SfzRegion* header = current();
    if (!header || header->sample.empty()) return 2;
    const std::string& path = header->sample;
    const auto key = std::make_tuple(path, int{header->keyCentre}, header->offset);
    int slot = -1;
    if (const auto found = slots_.find(key); found != slots_.end()) {
        slot = found->second;
    } else {
        if (const std::string problem = unreadable(path, SampleData::kLargestFile); !problem.empty()) {
            warn("SFZ sample " + path + " cannot be read (" + problem + "); its region is left out.");
            return 3;
        }
        // The file is read into a scratch sample first, so one that cannot be read takes no slot.
        DUVorudSample& s = *sample_;
        s.clear();
        const auto dot = path.rfind('.');
        const bool ogg =
            dot != std::string::npos && startsWithNoCase(path.c_str() + dot, path.c_str() + path.size(), ".ogg");
        // A name ending in .ogg is tried as Ogg first and, if that fails, as WAV; other names go
        // straight to the WAV reader.
        if (!(ogg && s.audio.readOggFile(path.c_str())) && s.loadWavFile(path.c_str()) != DUVorudSample::kLoaded) {
            warn("SFZ sample " + path + " cannot be read; its region is left out.");
            return 3;
        }
        s.name = fileNameOf(path.c_str());
        slot = bank_.findUnusedSample(next_);
        if (slot < 0) return 4;
        // Slots count from 0 but sample numbers from 1: slot 0 is sample 1, here and in the key
        // map.
        DUVorudSample& target = *bank_.sample(slot + 1);
        // The changes below are made to the bank's copy, not to the scratch sample.
        target = s;
        slots_[key] = slot;
        next_ = slot + 1;
        // An offset at or past the end is ignored and the sound kept whole, so at least one frame
        // remains after a drop.
        if (header->offset != 0 && header->offset < static_cast<std::uint32_t>(target.audio.frames))
            dropFrames(target, static_cast<std::int32_t>(header->offset));
        if (header->volume != 0.0f) {
            // Decibels to a factor: 6 dB gives about 2.0 and -20 dB gives 0.1. At 0 dB the factor
            // would be 1, hence the test above.
            const float gain = std::pow(10.0f, header->volume / 20.0f);
            for (int c = 0; c < target.audio.buffer.channels; ++c)
                for (std::uint32_t i = 0; i < target.audio.buffer.capacity; ++i)
                    target.audio.buffer.channel[c][i] *= gain;
        }
        // Set last, so the header's centre, or its default of 60, replaces the pitch the sound
        // file brought.
        target.audio.pitch = header->keyCentre;
        // Frames dropped or scaled in place: an overview is drawn from the new ones.
        target.audio.framesChanged();
    }
    map(*header, slot + 1);
    return 2;
}

// Adds the region to each key it covers, first adjusting its velocity range or that of a layer
// already there where the two meet at an end.
void SfzImport::map(const SfzRegion& region, int sampleNumber) {
    // Of regions that take turns, only the one in the first position is mapped. A reversed key
    // range maps nothing.
    if (region.sequencePosition > 1 || region.lowKey > region.highKey) return;
    // Velocities 0 to 127 become 0 to 64 by halving, with 127 lifted to 64. Neighbours can then
    // share a value: 64 and 65 both give 32.
    const auto scale = [](int v) { return v == 127 ? 64 : v / 2; };
    // A layer word holds the low velocity in its lowest byte and the high one in the next; a word
    // of 0 ends the list.
    const auto low = [](KeyLayer w) { return static_cast<int>(w & 0xFF); };
    const auto high = [](KeyLayer w) { return static_cast<int>((w >> 8) & 0xFF); };
    for (int key = region.lowKey; key <= region.highKey && key < Instrument::kKeys; ++key) {
        auto& layers = instrument_->layers[static_cast<std::size_t>(key)];
        int lo = scale(region.lowVelocity), hi = scale(region.highVelocity);
        bool skip = false;
        for (KeyLayer& w : layers) {
            if (w == 0) break;
            if (hi < low(w) || hi > high(w)) continue;
            // The upper end lies in an existing layer. A range wider than one value gives way by
            // one: with 32-64 present, 0-32 becomes 0-31.
            if (hi != lo) {
                --hi;
            } else if (low(w) == high(w)) {
                skip = true;
            } else {
                // A one-value range cannot shrink, so the existing layer gives up its lowest
                // value: with 0-32 present, a new 0-0 leaves it at 1-32.
                w = Instrument::makeLayer(low(w) + 1, high(w), Instrument::layerSample(w));
            }
            break;
        }
        for (KeyLayer& w : layers) {
            if (skip || w == 0) break;
            if (lo < low(w) || lo > high(w)) continue;
            // The same for the lower end: with 0-32 present, velocities 65 to 127 scale to 32-64
            // and become 33-64. If the pass above already narrowed the range to one value, it is
            // not moved again, so the ends never cross.
            if (hi != lo) {
                ++lo;
            } else if (low(w) == high(w)) {
                // Both are the same single value, so the layer that came first keeps it.
                skip = true;
            } else {
                w = Instrument::makeLayer(low(w), high(w) - 1, Instrument::layerSample(w));
            }
            break;
        }
        // Taking the smaller and the larger puts a region whose lovel is above its hivel in order.
        if (!skip)
            Instrument::insertLayer(layers, Instrument::makeLayer(std::min(lo, hi), std::max(lo, hi), sampleNumber));
    }
}

}  // namespace

int Instrument::importSfz(Instrument& target, const char* path, DUVorudInstruments& bank) {
    // A null path is answered like a file that cannot be read.
    if (!path) return 3;
    SfzImport import(path, bank);
    return import.run(target);
}

}  // namespace TQ
