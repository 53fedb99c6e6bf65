#include "tools/SongRender.h"

#include "engine/core/Engine.h"
#include "engine/core/MidiDevices.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/cells/Cell.h"
#include "engine/cells/Track.h"
#include "engine/instruments/FileKinds.h"
#include "engine/instruments/Instruments.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/Playlist.h"
#include "engine/model/Selection.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"
#include "engine/model/SongLoader.h"
#include "platform/FileInfo.h"
#include "platform/Files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include <xmmintrin.h>

namespace TQ::Tools {

namespace {

constexpr int kBlock = 512;

// The system's texts start in upper case; the tool's sentences go on with them.
std::string inSentence(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace

std::string reasonOf(int error) { return inSentence(std::strerror(error)); }

std::string unreadableReason(const char* path) {
    std::string problem;
    const int fd = System::openRegularFile(path, &problem);
    if (fd >= 0) {
        System::closeFile(fd);
        return {};
    }
    return inSentence(problem);
}

bool isSongDocument(const char* path) {
    const std::size_t n = path ? std::strlen(path) : 0;
    return n >= 4 && strcasecmp(path + n - 4, ".xml") == 0;
}

bool readSongDocument(SongHost& host, const char* path, std::string& error) {
    const int result = loadSongDocument(host, path);
    if (result == kLoadDone) return true;
    error = result == kLoadErrors ? "no module element" : "the document could not be read whole";
    return false;
}

bool usesLibraryInstruments(const Module& song) {
    auto flags = std::make_unique<UsedFlags>();
    flags->fill(0);
    song.markUsedInstruments(*flags, false);
    const int own = std::min(song.instruments.instrumentCount(), kChainInstruments);
    return std::any_of(flags->begin() + own, flags->begin() + kChainInstruments, [](std::uint8_t f) { return f != 0; });
}

namespace {

bool isNote(const DUVorudSubrow& cell) { return cell.hasPitch() && (cell.pitch & 0xFF) < 120; }

// The notes of rows `firstRow`..`lastRow` of tracks `firstTrack`..`lastTrack` of `pattern`.
int countNotes(const ModulePattern& pattern, int firstTrack, int lastTrack, int firstRow, int lastRow) {
    int notes = 0;
    for (int t = std::max(firstTrack, 0); t <= std::min(lastTrack, kTracksPerPattern - 1); ++t) {
        const auto& track = pattern.tracks[static_cast<std::size_t>(t)];
        if (!track || track->isEmpty()) continue;
        for (int r = std::max(firstRow, 0); r <= std::min(lastRow, track->rowCount() - 1); ++r) {
            const DUVorudRow* cell = track->findCell(r);
            if (!cell) continue;
            if (isNote(*cell)) ++notes;
            if (cell->hasFilledSubrows())
                for (const DUVorudSubrow& sub : *cell->subrows())
                    if (isNote(sub)) ++notes;
        }
    }
    return notes;
}

}  // namespace

int countSongNotes(const Module& song) {
    std::vector<bool> counted(kMaxPatterns, false);
    int notes = 0;
    for (const DUVorudOrderEntry& entry : song.orders)
        for (int column = 0; column < DUVorudOrderEntry::kColumns; ++column) {
            const int p = entry.pattern[static_cast<std::size_t>(column)];
            if (p < 0 || p >= kMaxPatterns || counted[static_cast<std::size_t>(p)]) continue;
            counted[static_cast<std::size_t>(p)] = true;
            if (const ModulePattern* pattern = song.pattern(p))
                notes += countNotes(*pattern, 0, kTracksPerPattern - 1, 0, kMaxRows - 1);
        }
    return notes;
}

int countSelectionNotes(const Module& song, const Selection& selection) {
    Selection s = selection;
    s.orderCorners();
    const ModulePattern* pattern = s.pattern >= 0 && s.pattern < kMaxPatterns ? song.pattern(s.pattern) : nullptr;
    return pattern ? countNotes(*pattern, s.firstTrack, s.lastTrack, s.firstRow, s.lastRow) : 0;
}

std::string silenceReason(const Module& song) {
    auto flags = std::make_unique<UsedFlags>();
    flags->fill(0);
    song.markUsedInstruments(*flags, false);
    const int own = std::min(song.instruments.instrumentCount(), kChainInstruments);
    bool anyInstrument = false;
    bool library = false;
    bool libraryMissing = false;
    for (int i = 0; i < kChainInstruments; ++i) {
        if (!(*flags)[static_cast<std::size_t>(i)]) continue;
        anyInstrument = true;
        if (i < own) continue;
        library = true;
        // A build without the library's resource holds none of its instruments.
        if (song.instruments.at(i).isDefault()) libraryMissing = true;
    }
    if (!anyInstrument) return "its notes name no instrument";
    if (libraryMissing) return "the built-in instrument library it plays is not in this build";
    if (library) return {};
    // Song instruments mark the samples their key maps and layers name.
    for (int s = 1; s <= song.instruments.sampleCount(); ++s) {
        if (!(*flags)[static_cast<std::size_t>(kChainInstruments - 1 + s)]) continue;
        const DUVorudSample* sample = song.instruments.sample(s);
        if (sample && sample->audio.frames > 0) return {};
    }
    return "no instrument its notes name has a sample with sound";
}

int warnSilentRender(const char* file, const Module& song) {
    const std::string why = silenceReason(song);
    std::fprintf(stderr, "WARNING: %s rendered no sound, though it has notes to play%s%s.\n", file,
                 why.empty() ? "" : ": ", why.c_str());
    return kExitSilent;
}

SongPlayer::SongPlayer() = default;
SongPlayer::~SongPlayer() = default;

const Module* SongPlayer::song() const { return engine_ ? engine_->module : nullptr; }

// The engines left to the end of the process, held where the leak checker finds them among the
// globals: still reachable at the end.
std::vector<Engine*> enginesLeftToProcessEnd;

void SongPlayer::leaveToProcessEnd() {
    if (!engine_) return;
    // An engine that reached the system's MIDI sequencer may hold ports and their thread, and
    // sends its last note-offs as it goes: that one is taken apart.
    if (const MidiDevices* ports = engine_->midiDevices(); ports && ports->hasBackend()) engine_.reset();
    else enginesLeftToProcessEnd.push_back(engine_.release());
}

namespace {

// Reads `path` whole into the engine's song; false with `error` set when it does not.
bool readInto(Engine& engine, const char* path, bool document, std::string& error) {
    if (document) {
        if (!readSongDocument(engine, path, error)) return false;
        // A song must play something: an empty order list gets pattern 0, as an archive's does
        // when it is loaded (playing builds the song's playlist anew).
        Module& song = *engine.module;
        if (song.isOrderListEmpty()) song.orders[0].pattern[0] = 0;
        return true;
    }
    const int loaded = loadSong(engine, path);
    if (loaded == kLoadDone) return true;
    error = loaded == kLoadFailed ? "the file could not be loaded" : "the file could not be read whole";
    return false;
}

// Loads the built-in library with its sounds (and the synthesizer's patches its instruments
// name) and waits for it, as a host's first playback has it. False when the engine does not
// load it (a second instance).
bool loadLibrary(Engine& engine) {
    if (!engine.startLibrary()) return false;
    engine.waitForLibrary();
    return true;
}

// An IT, S3M, XM or MOD file (not a song archive or document, nor a MIDI file).
bool isTrackerModule(const char* path) {
    if (isSongDocument(path)) return false;
    const SongFileKind kind = songFileKind(path);
    return kind == SongFileKind::it || kind == SongFileKind::s3m || kind == SongFileKind::xm ||
           kind == SongFileKind::mod;
}

// Whether a loaded song plays the synthesizer or a guitar through one of its own instruments,
// or holds formulas that may reach them.
bool playsInstruments(const Module& song) {
    if (!song.code.empty()) return true;
    for (int i = 0; i < song.instruments.instrumentCount(); ++i)
        if (song.instruments.at(i).usesInternalSynth()) return true;
    return false;
}

}  // namespace

bool loadPlayableSong(Engine& engine, const char* path, std::string& error) {
    const bool document = isSongDocument(path);
    const SongFileKind kind = document ? SongFileKind::archive : songFileKind(path);
    // A Standard MIDI File plays library instruments only: the library comes before the song.
    if (kind == SongFileKind::midi) loadLibrary(engine);
    if (!readInto(engine, path, document, error)) return false;
    // Tracker modules bring their own instruments (their imports never name the library's). A
    // song archive or document may name library instruments: then the library is loaded and the
    // song read again after it, as a host has them, so that the song's own synthesizer patches
    // are written over the library's and not the other way round. The loading costs most of a
    // second: songs that play none of its instruments go without.
    const bool archive = kind == SongFileKind::archive || kind == SongFileKind::usedInstruments;
    if (archive && usesLibraryInstruments(*engine.module) && loadLibrary(engine) &&
        !readInto(engine, path, document, error))
        return false;
    return true;
}

bool SongPlayer::load(const char* path, double sampleRate, std::string& error,
                      const std::function<void(Engine&)>& prepare) {
    sampleRate_ = sampleRate;
    if (std::string why = unreadableReason(path); !why.empty()) {
        error = why;
        return false;
    }
    // A tracker module brings its own instruments: the synthesizer and the guitars are made only
    // when it plays them. Archives, MIDI files and a caller's preparation may reach them at once.
    const bool module = !prepare && isTrackerModule(path);
    // An offline render serves no client: the user's live link stays free for a running program.
    engine_ = std::make_unique<Engine>(Engine::LiveLink::none,
                                       module ? Engine::Instruments::onDemand : Engine::Instruments::made);
    if (!engine_->slots()) {
        error = "the engine could not start";
        return false;
    }
    engine_->setFollowHostTempo(false);
    engine_->setSampleRate(static_cast<float>(sampleRate));
    // A module's song has no code to read the blocks' times, and no one else looks at them.
    if (module) engine_->setTimesBlocks(false);
    if (!loadPlayableSong(*engine_, path, error)) return false;
    if (module && playsInstruments(*engine_->module) && !engine_->makeInstruments()) {
        error = "the engine could not make its instruments";
        return false;
    }
    if (prepare) prepare(*engine_);
    engine_->settleMasterLevels();
    // A module's load built the song playlist from the song as it plays (nothing after the load
    // changes a module's song); other songs may have been changed since (the preparation, a
    // document's first order) and build it anew.
    const auto playlist = module ? Engine::StartPlaylist::asBuilt : Engine::StartPlaylist::rebuilt;
    if (!engine_->playSong(0, 0, playlist)) {
        error = "the song does not play";
        return false;
    }
    return true;
}

std::size_t SongPlayer::play(const Sink& sink, std::size_t& total) {
    total = 0;
    if (!engine_) return 0;
    Engine& engine = *engine_;
    const auto& bus = engine.output();
    // The master compressor hands each frame on this many frames later: they are dropped, so the
    // render's first frame is the first row's first frame.
    std::size_t delay = static_cast<std::size_t>(engine.outputDelayFrames());
    const auto deliver = [&](int frames) {
        const std::size_t skip = std::min<std::size_t>(delay, static_cast<std::size_t>(frames));
        delay -= skip;
        if (skip == static_cast<std::size_t>(frames)) return;
        sink(bus.channels[0] + skip, bus.channels[1] + skip, frames - static_cast<int>(skip));
        total += static_cast<std::size_t>(frames) - skip;
    };
    std::size_t played = 0;  // frames the song played, whether delivered yet or not
    // An hour at most, so a song that loops for ever still ends.
    const std::size_t songLimit = static_cast<std::size_t>(sampleRate_ * 3600.0);
    // The song ends where its playlist marks the trackers' end, the first row it plays a second
    // time through a jump or break (its repeat loops are played out), else after its last item.
    // The block that reaches that item stops at its first frame.
    const PlaybackSlot& first = (*engine.slots())[0];
    const auto songEnd = [&] {
        const Playlist* list = first.playlist ? first.playlist : engine.songPlaylist();
        return !list ? -1 : list->songEnd >= 0 ? list->songEnd : list->count;
    };
    // Frames from the slot's position up to the start of item `end`, at its present speed.
    const auto framesTo = [&](int end) {
        return first.increment > 0 ? std::ceil((end - (first.position + 1e-7)) / first.increment) : HUGE_VAL;
    };
    while (engine.isPlaying() && total < songLimit) {
        int frames = kBlock;
        const int end = songEnd();
        if (end >= 0 && first.rowIndex >= end) break;
        if (end >= 0 && first.rowIndex == end - 1) {
            const double left = framesTo(end);
            if (left <= 0) break;
            if (left < kBlock) frames = static_cast<int>(left);
        }
        if (engine.processBlock(frames) != Engine::kBlockDone) break;
        deliver(frames);
        played += static_cast<std::size_t>(frames);
        // Rows shorter than a block: the frames past the end's start are not the song's.
        if (const int after = songEnd(); after >= 0 && first.rowIndex >= after)
            played -= std::min<std::size_t>(static_cast<std::size_t>(frames),
                                            static_cast<std::size_t>(std::max(0.0, -framesTo(after))));
    }
    const std::size_t songFrames = played;
    // The song is over: its notes are stopped as the transport's stop does, and ring out.
    engine.stop();
    const std::size_t tailLimit = played + static_cast<std::size_t>(sampleRate_ * 10.0);
    const std::size_t quietNeeded = static_cast<std::size_t>(sampleRate_);
    std::size_t quiet = 0;
    while (quiet < quietNeeded && total < tailLimit) {
        if (engine.processBlock(kBlock) != Engine::kBlockDone) break;
        for (int i = 0; i < kBlock; ++i) {
            if (std::fabs(bus.channels[0][i]) < kSilenceLevel && std::fabs(bus.channels[1][i]) < kSilenceLevel) ++quiet;
            else
                quiet = 0;
        }
        deliver(kBlock);
    }
    return songFrames;
}

bool renderSong(const char* path, double sampleRate, SongRender& out) {
    out.left.clear();
    out.right.clear();
    out.sampleRate = sampleRate;
    out.songFrames = 0;
    SongPlayer player;
    if (!player.load(path, sampleRate, out.error)) return false;
    std::size_t total = 0;
    out.songFrames = player.play(
        [&](const float* left, const float* right, int frames) {
            out.left.insert(out.left.end(), left, left + frames);
            out.right.insert(out.right.end(), right, right + frames);
        },
        total);
    return true;
}

namespace {

void putU32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The 44-byte header of a 32-bit float stereo WAV holding `dataBytes` of frames.
std::array<unsigned char, 44> floatWavHeader(std::uint32_t rate, std::uint32_t dataBytes) {
    std::array<unsigned char, 44> h{};
    std::memcpy(h.data(), "RIFF", 4);
    putU32(h.data() + 4, 36 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    putU32(h.data() + 16, 16);
    h[20] = 3;  // IEEE float
    h[22] = 2;
    putU32(h.data() + 24, rate);
    putU32(h.data() + 28, rate * 8);
    h[32] = 8;
    h[34] = 32;
    std::memcpy(h.data() + 36, "data", 4);
    putU32(h.data() + 40, dataBytes);
    return h;
}

// Small enough to stay in the core's second-level cache: the frames are interleaved into it and
// the system copies them out of it while they are still there (a megabyte went out to memory
// and back, twice the cost of the writes' own calls).
constexpr std::size_t kWriteBuffer = 1 << 17;
static_assert(kWriteBuffer > 44 + 8);

// The RIFF size (data + 36) must fit 32 bits.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36 - 7;

}  // namespace

FloatWavWriter::~FloatWavWriter() {
    if (!file_) return;
    flushBuffer();
    std::fclose(file_);
}

void FloatWavWriter::fail(std::string why) {
    // The first failure is the one to report: what follows is its consequence.
    if (!failed_) problem_ = std::move(why);
    failed_ = true;
}

bool FloatWavWriter::open(const char* path, double sampleRate) {
    if (file_) close();
    failed_ = false;
    problem_.clear();
    file_ = std::fopen(path, "wb");
    if (!file_) {
        problem_ = reasonOf(errno);
        return false;
    }
    // Frames go out in large writes: a song's render is tens of megabytes, and the stream's
    // default buffer would hand them to the system a page at a time. They are interleaved
    // straight into a buffer of the writer's own, which goes to the system whole; the stream
    // keeps no buffer to copy them through again.
    if (!buffer_) buffer_ = std::make_unique<char[]>(kWriteBuffer);
    std::setvbuf(file_, nullptr, _IONBF, 0);
    path_ = path;
    FileStatus status;
    regular_ = fileStatus(fileno(file_), status) && status.regular;
    rate_ = static_cast<std::uint32_t>(std::lround(sampleRate));
    dataBytes_ = 0;
    // The sizes stay 0 until close() knows them.
    const auto header = floatWavHeader(rate_, 0);
    std::memcpy(buffer_.get(), header.data(), header.size());
    buffered_ = header.size();
    return true;
}

void FloatWavWriter::flushBuffer() {
    if (buffered_ > 0 && !failed_ && std::fwrite(buffer_.get(), 1, buffered_, file_) != buffered_)
        fail(reasonOf(errno));
    buffered_ = 0;
}

void FloatWavWriter::write(const float* left, const float* right, std::size_t frames) {
    if (!file_ || failed_) return;
    if (dataBytes_ + static_cast<std::uint64_t>(frames) * 8 > kMaxDataBytes) {
        fail("the sound is longer than a WAV file can hold (4 GiB)");
        return;
    }
    for (std::size_t done = 0; done < frames && !failed_;) {
        if (kWriteBuffer - buffered_ < 8) flushBuffer();
        const std::size_t n = std::min<std::size_t>(frames - done, (kWriteBuffer - buffered_) / 8);
        char* const out = buffer_.get() + buffered_;
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128 l = _mm_loadu_ps(left + done + i), r = _mm_loadu_ps(right + done + i);
            _mm_storeu_ps(reinterpret_cast<float*>(out + 8 * i), _mm_unpacklo_ps(l, r));
            _mm_storeu_ps(reinterpret_cast<float*>(out + 8 * i + 16), _mm_unpackhi_ps(l, r));
        }
        for (; i < n; ++i) {
            std::memcpy(out + 8 * i, left + done + i, 4);
            std::memcpy(out + 8 * i + 4, right + done + i, 4);
        }
        buffered_ += 8 * n;
        done += n;
    }
    dataBytes_ += static_cast<std::uint64_t>(frames) * 8;
}

bool FloatWavWriter::close() {
    if (!file_) return false;
    flushBuffer();
    if (!failed_) {
        const auto header = floatWavHeader(rate_, static_cast<std::uint32_t>(dataBytes_));
        if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), file_) != header.size())
            fail(reasonOf(errno));
    }
    // Buffered frames reach the disk only here: a full disk may show itself now.
    if (std::fflush(file_) != 0) fail(reasonOf(errno));
    if (std::fclose(file_) != 0) fail(reasonOf(errno));
    file_ = nullptr;
    // Half a file would pass for a finished render.
    if (failed_ && regular_) deleteFile(path_.c_str());
    return !failed_;
}

bool writeFloatWav(const char* path, const SongRender& render, std::string* problem) {
    FloatWavWriter writer;
    bool written = writer.open(path, render.sampleRate);
    if (written) {
        writer.write(render.left.data(), render.right.data(), std::min(render.left.size(), render.right.size()));
        written = writer.close();
    }
    if (!written && problem) *problem = writer.problem();
    return written;
}

}  // namespace TQ::Tools
