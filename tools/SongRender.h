// Renders a song file the way a host plays it: a full engine loads it, plays it from its first
// order in 512-frame blocks past the end of its order list and its tail, and hands back the
// stereo frames. No host thread or clock is involved, so a render repeats exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TQ {
class Engine;
class Module;
class SongHost;
struct Selection;
}

namespace TQ::Tools {

/// The system's reason for an errno value, in lower case to go on a sentence ("no space left on
/// device").
std::string reasonOf(int error);

/// Why the file at `path` cannot be read ("no such file or directory", "not a regular file",
/// "permission denied", ...); empty when it opens for reading. The loaders only answer that a
/// file failed, so the tool asks first to tell the user why.
std::string unreadableReason(const char* path);

/// A bare song document: a path ending in ".xml" (the Module.xml a song archive holds), which
/// the song loader, reading by the file's kind, does not take.
bool isSongDocument(const char* path);

/// Reads a bare song document into `host`'s song with the song loader (loadSongDocument). False,
/// with `error` set ("the document could not be read whole"), when it did not load whole.
bool readSongDocument(SongHost& host, const char* path, std::string& error);

/// Whether the song's channels or cells name an instrument of the built-in library (a number
/// above the song's own 99): its synthesizer and guitars are library instruments too.
bool usesLibraryInstruments(const Module& song);

/// The notes (cells and sub-rows with a pitch from C-0 to B-9) of the patterns the song's order
/// list plays, or of the selection's rectangle.
int countSongNotes(const Module& song);
int countSelectionNotes(const Module& song, const Selection& selection);

/// Why notes of `song` may sound of nothing, as far as the song shows it ("no instrument of its
/// notes has a sample"); empty when it does not.
std::string silenceReason(const Module& song);

/// -90 dBFS: a render whose every sample stays below it holds no sound.
inline constexpr float kSilenceLevel = 3.1622776e-5f;
/// qvtool's exit status for a render of nothing but silence from a song with notes.
inline constexpr int kExitSilent = 4;
/// Says on the standard error that `file` rendered no sound though `song` has notes to play
/// (with silenceReason's reason when it has one); answers kExitSilent.
int warnSilentRender(const char* file, const Module& song);

/// Loads `path` into a full engine's song for playing, with the song loader or, for a bare song
/// document, its reader. A song that plays instruments of the built-in library gets them with
/// their sounds (and the synthesizer's patches they name), loaded first as a host's first
/// playback has them: the library's worker runs to its end, then the song is read. The library
/// is left alone for the others, whose renders do not wait for it. False, with `error` set, when
/// the file does not load whole.
bool loadPlayableSong(Engine& engine, const char* path, std::string& error);

/// The engine of one render, split from the playing so that a benchmark times the playing alone.
class SongPlayer {
public:
    SongPlayer();
    ~SongPlayer();
    SongPlayer(const SongPlayer&) = delete;
    SongPlayer& operator=(const SongPlayer&) = delete;

    /// Builds the engine at `sampleRate` and loads `path` as loadPlayableSong does; false (with
    /// `error` set) when the file does not load whole or the song does not play.
    /// `prepare`, when given, changes the loaded song before it starts (benchmarks turn on the
    /// channel strips and the reverb so).
    bool load(const char* path, double sampleRate, std::string& error,
              const std::function<void(Engine&)>& prepare = nullptr);

    /// Receives each block's left and right channels, `frames` samples each.
    using Sink = std::function<void(const float* left, const float* right, int frames)>;
    /// Plays the loaded song as renderSong describes, handing every block to `sink`; the frames
    /// of song (the tail follows them) and, in `total`, all frames handed over.
    std::size_t play(const Sink& sink, std::size_t& total);

    /// The loaded song (null before a load).
    const Module* song() const;

    /// For a program about to end: the engine is left to the end of the process, which takes
    /// its memory back whole, instead of being taken apart (hundreds of mappings given back one
    /// by one cost a short render more than its last seconds of sound). The player is empty
    /// afterwards; nothing may be playing or loading.
    void leaveToProcessEnd();

private:
    std::unique_ptr<Engine> engine_;
    double sampleRate_ = 48000.0;
};

struct SongRender {
    std::vector<float> left;
    std::vector<float> right;
    double sampleRate = 48000.0;
    std::size_t songFrames = 0;  // frames rendered while the song played (the rest is its tail)
    std::string error;  // why nothing was rendered
};

/// Loads `path` with the song loader and renders it at `sampleRate`: blocks run while the song
/// plays and until it comes back to an order entry it has left (a song that loops ends there); then the transport stops (its notes end) and blocks run until one second in a row stays
/// below -90 dBFS, at most ten seconds of tail.
/// False (with `error` set) when the loader does not load the file whole.
bool renderSong(const char* path, double sampleRate, SongRender& out);

/// Writes 32-bit float stereo WAV as the frames come, so a long render needs no room for all of
/// them; the header's sizes are set when it is closed.
class FloatWavWriter {
public:
    FloatWavWriter() = default;
    ~FloatWavWriter();
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;

    /// False when the file cannot be created (problem() says why).
    bool open(const char* path, double sampleRate);
    void write(const float* left, const float* right, std::size_t frames);
    /// False when anything could not be written (a full disk), or the frames passed what a WAV
    /// file's sizes can count (4 GiB): problem() says why, and the incomplete file is removed
    /// when it is a regular file (a device such as /dev/full is left alone).
    bool close();
    /// Why opening, writing or closing failed; empty while nothing has.
    const std::string& problem() const { return problem_; }

private:
    void fail(std::string why);
    /// Hands the buffered bytes to the stream (unbuffered: to the system) at once.
    void flushBuffer();

    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // the header and frames not yet written
    std::size_t buffered_ = 0;
    std::string path_;
    bool regular_ = false;  // what open() created is a regular file, removed again on failure
    std::uint32_t rate_ = 0;
    std::uint64_t dataBytes_ = 0;
    bool failed_ = false;
    std::string problem_;
};

/// Writes 32-bit float stereo WAV. False when the file cannot be written, with `problem` (when
/// given) saying why; nothing of a failed file is left.
bool writeFloatWav(const char* path, const SongRender& render, std::string* problem = nullptr);

}  // namespace TQ::Tools
