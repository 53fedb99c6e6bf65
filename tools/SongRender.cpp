#include "tools/SongRender.h"

#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/model/Playlist.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"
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
#include <vector>

namespace TQ::Tools {

namespace {

constexpr int kBlock = 512;
constexpr float kSilence = 3.1622776e-5f;  // -90 dBFS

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

SongPlayer::SongPlayer() = default;
SongPlayer::~SongPlayer() = default;

bool SongPlayer::load(const char* path, double sampleRate, std::string& error,
                      const std::function<void(Engine&)>& prepare) {
    sampleRate_ = sampleRate;
    if (std::string why = unreadableReason(path); !why.empty()) {
        error = why;
        return false;
    }
    // An offline render serves no client: the user's live link stays free for a running program.
    engine_ = std::make_unique<Engine>(Engine::LiveLink::none);
    if (!engine_->slots()) {
        error = "the engine could not start";
        return false;
    }
    engine_->setFollowHostTempo(false);
    engine_->setSampleRate(static_cast<float>(sampleRate));
    const int loaded = loadSong(*engine_, path);
    if (loaded != kLoadDone) {
        error = loaded == kLoadFailed ? "the file could not be loaded" : "the file could not be read whole";
        return false;
    }
    if (prepare) prepare(*engine_);
    engine_->settleMasterLevels();
    if (!engine_->playSong(0, 0)) {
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
            if (std::fabs(bus.channels[0][i]) < kSilence && std::fabs(bus.channels[1][i]) < kSilence) ++quiet;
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

// The RIFF size (data + 36) must fit 32 bits.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36 - 7;

}  // namespace

FloatWavWriter::~FloatWavWriter() {
    if (file_) std::fclose(file_);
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
    path_ = path;
    FileStatus status;
    regular_ = fileStatus(fileno(file_), status) && status.regular;
    rate_ = static_cast<std::uint32_t>(std::lround(sampleRate));
    dataBytes_ = 0;
    // The sizes stay 0 until close() knows them.
    const auto header = floatWavHeader(rate_, 0);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) fail(reasonOf(errno));
    return true;
}

void FloatWavWriter::write(const float* left, const float* right, std::size_t frames) {
    if (!file_ || failed_) return;
    if (dataBytes_ + static_cast<std::uint64_t>(frames) * 8 > kMaxDataBytes) {
        fail("the sound is longer than a WAV file can hold (4 GiB)");
        return;
    }
    float interleaved[2 * 1024];
    for (std::size_t done = 0; done < frames && !failed_;) {
        const std::size_t n = std::min<std::size_t>(frames - done, 1024);
        for (std::size_t i = 0; i < n; ++i) {
            interleaved[2 * i] = left[done + i];
            interleaved[2 * i + 1] = right[done + i];
        }
        if (std::fwrite(interleaved, sizeof(float), 2 * n, file_) != 2 * n) fail(reasonOf(errno));
        done += n;
    }
    dataBytes_ += static_cast<std::uint64_t>(frames) * 8;
}

bool FloatWavWriter::close() {
    if (!file_) return false;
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
