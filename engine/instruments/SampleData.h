// The audio content of a sample: its frames, where they came from and how they sound, with the
// waveform overview the sample views draw (made when first drawn), and the readers and writers of
// the audio files that fill it (WAV here; Ogg Vorbis is decoded into a WAV image first and read by
// the same parser; FLAC is decoded straight into the arrays with the same checks and values).
//
// Values read from files are floats with full scale at plus or minus 0.5 (the buffer's scale
// field records the factor that was applied); a scale of 0 marks integer-range values.
#pragma once

#include "engine/instruments/StereoBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace TQ {

struct FileBuffer;

/// What a WAV file's "smpl" chunk says; fields in the chunk's order.
struct SamplerInfo {
    struct Loop {
        std::uint32_t identifier = 0;
        std::uint32_t type = 0;
        std::uint32_t start = 0;  // frames; the end is inclusive
        std::uint32_t end = 0;
        std::uint32_t fraction = 0;
        std::uint32_t playCount = 0;
    };

    std::uint32_t manufacturer = 0;
    std::uint32_t product = 0;
    std::uint32_t samplePeriod = 0;  // nanoseconds per frame; 0 = not given
    std::uint32_t unityNote = 60;
    std::uint32_t pitchFraction = 0;
    std::uint32_t smpteFormat = 0;
    std::uint32_t smpteOffset = 0;
    std::int32_t loopCount = 0;
    std::int32_t samplerDataSize = 0;
    std::unique_ptr<Loop[]> loops;  // loopCount records once read

    /// As a fresh record: period 0, unity note 60, no loops.
    void reset() { *this = SamplerInfo(); }
};

class SampleData {
public:
    static constexpr int kOverviewColumns = 425;
    static constexpr int kHeaderSize = 44;
    // Longest sound a sample holds, in frames (with the reader's guard frames the arrays stay
    // addressable by int32).
    static constexpr std::int32_t kMaxFrames = 0x7FFFFFFF - 16;
    // Largest sample file read, of any kind: the WAV image a sound is read from is addressed with
    // 32 bits (FileBuffer::load holds WAV files to the same).
    static constexpr std::uint64_t kLargestFile = 0xFFFFFFFF;

    struct OverviewColumn {
        std::int32_t max = 0;
        std::int32_t min = 1;  // {0, 1} is an empty column
    };
    using OverviewTable = std::array<OverviewColumn, kOverviewColumns>;

    /// The forms a reader can leave the frames in: 32-bit floats, or 16-bit compact values
    /// (StereoBuffer::compactValue of the floats; the built-in library's form).
    enum class Form { floats, compact };

    /// One table of columns a channel. Held on the heap only once computed: a bank keeps
    /// thousands of sample slots, most of them empty, and their tables would be most of its
    /// memory. Reads of an overview never computed give empty columns.
    class Overview {
    public:
        Overview() = default;
        Overview(const Overview&) = delete;
        /// A copy of the other's tables; when memory is short the overview stays empty.
        Overview& operator=(const Overview& other);
        Overview& operator=(Overview&& other) noexcept = default;

        const OverviewTable& operator[](int channel) const {
            return tables_ ? (*tables_)[static_cast<std::size_t>(channel)] : kEmpty;
        }
        /// Every column of both tables empty, held (allocating them the first time); null,
        /// with nothing held, when memory is short.
        std::array<OverviewTable, 2>* reset();
        /// Back to nothing held.
        void release() noexcept { tables_.reset(); }
        /// Tables are held, computed over frames `from` .. `to`.
        bool covers(std::int32_t from, std::int32_t to) const { return tables_ && from_ == from && to_ == to; }

    private:
        friend class SampleData;
        static const OverviewTable kEmpty;
        std::unique_ptr<std::array<OverviewTable, 2>> tables_;
        std::int32_t from_ = 0;  // the frames the tables were computed over
        std::int32_t to_ = 0;
    };

    StereoBuffer buffer;      // the frames
    StereoBuffer extra[4];    // filled only by readers that bring further forms of the sound
    std::string filename;     // the file the sound was read from (its name only)
    std::int32_t speed = 0;   // playback rate in Hz
    std::int32_t pitch = 60;  // base note
    std::uint32_t sampleRate = 0;
    std::int32_t bits = 0;
    std::int32_t channels = 0;  // 0 to 2
    std::int32_t frames = 0;
    // Computed by computeOverview, or on request by overviewOf; released whenever the frames are
    // replaced (clear, resize, readers) or said to have changed (framesChanged).
    mutable Overview overview;
    std::uint8_t header[kHeaderSize] = {};  // first bytes of the WAV image the sound came from

    SampleData() = default;
    SampleData(const SampleData&) = delete;
    SampleData& operator=(const SampleData&) = delete;

    /// No file name, header zeroed, rate and bits 0, speed 0, base note 60, every buffer
    /// released, no channels or frames, every overview column empty.
    void clear();
    /// clear, then a copy of everything of the source. False when memory is short.
    bool assign(const SampleData& source);
    /// Zeroed content of `count` channels (limited to 1..2) of `length` frames (and the guard
    /// frames a reader adds) at `rate` (playback and sample rate) and `bitDepth` bits. False,
    /// with no frames held, when the length is out of range or memory is short.
    bool resize(int count, int bitDepth, std::uint32_t rate, std::int32_t length);
    /// clear, then everything of the source moved in without copying a frame (a large sound
    /// never exists twice); the source is left cleared.
    void take(SampleData& source);
    /// Rebuilds both overview tables from the main buffer over frames `from` .. `to` (compact
    /// values read as the floats they stand for).
    void computeOverview(std::int32_t from, std::int32_t to) const;
    /// The overview of frames `from` .. `to` for drawing: computed on the first request after
    /// the frames last changed (or for another range), then kept. Loaders and importers never
    /// compute it; only what is drawn asks. Read and computed where the frames are read, under
    /// the song's lock on the user-interface thread; never on the audio thread (it allocates).
    const Overview& overviewOf(std::int32_t from, std::int32_t to) const;
    /// The same over the whole sound (frames 0 .. frames).
    const Overview& overviewOf() const { return overviewOf(0, frames); }
    /// Whoever writes frames in place calls this: a kept overview no longer shows them.
    void framesChanged() { overview.release(); }

    /// Reads the RIFF/WAVE image held in `file` (parsing starts at its first byte; the 44 bytes
    /// at the cursor become the header copy). Fills `info` from a "smpl" chunk when given. True
    /// when a non-empty "data" chunk was read. Refused, with an "ERROR: " message, are formats
    /// a sample cannot hold (no channel, more than two, fewer than 8 bits, float data of another
    /// width than 32 bits); a data chunk that claims more bytes than the image holds gives the
    /// frames that are there, with a "WARNING: " message.
    bool readWav(FileBuffer& file, SamplerInfo* info);
    /// Loads the file whole and reads it; on success the file name becomes its name.
    bool readWavFile(const char* path, SamplerInfo* info);
    /// Writes a 44-byte PCM header and the frames (less the silent frame the reader adds) at the
    /// bit depth of the sample. The target is replaced only once the whole file is written.
    bool saveWav(const char* path) const;
    /// One past the last frame in which a channel holds a value above 0; 0 when none does.
    std::int32_t lastNonSilentFrame() const;
    /// The frame within 99 frames of `target` whose channel-0 value is closest to the one at
    /// `current` (the target itself on ties); `target` when there is nothing to compare.
    std::int32_t matchOffset(std::int32_t current, std::int32_t target) const;

    /// Opens a sample file for a decoder that reads it as a stream, never waiting on it: only a
    /// regular file of at most kLargestFile bytes is opened (a FIFO in a sample's place would
    /// hold the reader for ever). The stream at its start, its size in `size`; null when the
    /// file cannot be opened or is refused.
    static std::FILE* openFile(const char* path, std::uint64_t& size);
    /// Decodes FLAC data held in memory (from its cursor) into frames of the given form, with
    /// the checks and values readWav gives a WAV file of the same samples (the closing silent
    /// frame, the header copy, the scale). False, with nothing changed, when it does not decode.
    bool readFlacMemory(FileBuffer& source, Form form = Form::floats);
    /// The same from `size` bytes at `data`, which are only read (an entry where it lies in an
    /// archive).
    bool readFlacMemory(const void* data, std::size_t size, Form form);
    /// Decodes a FLAC file; on success the file name becomes its name.
    bool readFlacFile(const char* path);
    /// Decodes an Ogg Vorbis file; on success the file name becomes its name.
    bool readOggFile(const char* path);
    /// Decodes an Ogg Vorbis stream held in memory (from the cursor on).
    bool readOggMemory(const FileBuffer& source);
    /// Encodes the sound as a FLAC file. Float (32-bit) sounds are stored at 24 bits, the
    /// deepest FLAC takes, so that they come back when the file is read. The target is replaced
    /// only once the file is complete and verified.
    bool saveFlac(const char* path) const;

    /// Stores the sound in the song archive at `archivePath` as FLAC: as "Sample %.3d.flac" of
    /// `index`, or for index -1 under the file name (nothing is stored, and the result is true,
    /// when the archive already holds that entry). The FLAC file is made as a private temporary
    /// file (mode 0600, in the user's data folder) and removed afterwards. True when stored or
    /// when there is nothing to store.
    bool storeInArchive(const char* archivePath, int index) const;

    /// Channel `c`'s value at `frame` of the main buffer; 0 outside the stored values.
    float value(int c, std::int64_t frame) const;

private:
    // The FLAC data from `begin` to `end` decoded; `reached` is where the decoder stopped reading.
    bool readFlac(const char* begin, const char* end, Form form, const char*& reached);
};

/// The text after the last path separator ('/' or '\\').
std::string fileNameOf(const char* path);

}  // namespace TQ
