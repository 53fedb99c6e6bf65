/*
 * Encodes BGRA pictures and 16-bit stereo blocks into an MP4 file with H.264 video and AAC sound,
 * through FFmpeg libraries loaded at run time. open() builds the whole chain in a State that
 * writes to a temporary file beside the target. Pictures pass through the colour converter, and
 * sound through the resampler and a queue that is cut into encoder frames; both then reach the
 * file through drain(). Time stamps come from counts of pictures and samples, not from a clock.
 * finish() flushes the chain and moves the temporary over the target, while abandon() drops
 * everything and deletes it.
 */
#include "platform/media/Mp4Writer.h"

#include "platform/Files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace TQ::Media {

namespace {

// AV_STRINGIFY expands its argument first, so the version macro becomes its number and the
// adjacent literals join into a name such as libavutil.so.N.
#define QV_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)

// The functions we call, looked up once in the libraries of the major versions our headers
// describe (a library of another major version has other structure layouts).
struct Api {
    // libavutil
    AVFrame* (*frameAlloc)();
    // Takes the address of the pointer and clears it, as the other functions here with a pointer
    // to a pointer to free do. formatFree and swsFree take the plain pointer, so release() resets
    // those two by hand.
    void (*frameFree)(AVFrame**);
    int (*frameGetBuffer)(AVFrame*, int);
    int (*frameMakeWritable)(AVFrame*);
    int (*dictSet)(AVDictionary**, const char*, const char*, int);
    void (*dictFree)(AVDictionary**);
    void (*channelLayoutDefault)(AVChannelLayout*, int);
    void (*logSetLevel)(int);
    // libavcodec
    const AVCodec* (*findEncoderByName)(const char*);
    const AVCodec* (*findEncoder)(enum AVCodecID);
    AVCodecContext* (*codecAlloc)(const AVCodec*);
    void (*codecFree)(AVCodecContext**);
    int (*codecOpen)(AVCodecContext*, const AVCodec*, AVDictionary**);
    int (*parametersFromContext)(AVCodecParameters*, const AVCodecContext*);
    int (*sendFrame)(AVCodecContext*, const AVFrame*);
    int (*receivePacket)(AVCodecContext*, AVPacket*);
    AVPacket* (*packetAlloc)();
    void (*packetFree)(AVPacket**);
    void (*packetRescaleTs)(AVPacket*, AVRational, AVRational);
    // libavformat
    int (*allocOutput)(AVFormatContext**, const AVOutputFormat*, const char*, const char*);
    AVStream* (*newStream)(AVFormatContext*, const AVCodec*);
    int (*ioOpen)(AVIOContext**, const char*, int);
    int (*ioClose)(AVIOContext**);
    int (*writeHeader)(AVFormatContext*, AVDictionary**);
    // Takes over the packet's data and leaves the packet blank, which lets drain() use one packet
    // again and again without releasing it in between.
    int (*interleavedWrite)(AVFormatContext*, AVPacket*);
    int (*writeTrailer)(AVFormatContext*);
    // Frees the streams along with the context but does not close pb, which has to be closed
    // before.
    void (*formatFree)(AVFormatContext*);
    // libswscale
    SwsContext* (*swsGet)(int, int, AVPixelFormat, int, int, AVPixelFormat, int, SwsFilter*, SwsFilter*, const double*);
    int (*swsScale)(SwsContext*, const uint8_t* const[], const int[], int, int, uint8_t* const[], const int[]);
    void (*swsFree)(SwsContext*);
    // libswresample
    int (*swrAllocSetOpts2)(SwrContext**, const AVChannelLayout*, AVSampleFormat, int, const AVChannelLayout*,
                            AVSampleFormat, int, int, void*);
    int (*swrInit)(SwrContext*);
    // Both counts are samples per channel, and so is the result; a negative result is an error.
    int (*swrConvert)(SwrContext*, uint8_t**, int, const uint8_t**, int);
    void (*swrFree)(SwrContext**);
};

// The outcome of the one loading attempt. The pointers in api may be partly null unless ok is
// true; otherwise why holds the reason.
struct Loaded {
    Api api{};
    bool ok = false;
    std::string why;
};

// Looks up one function and stores it with the type of its slot, so the declaration in Api must
// agree with the library's function. Just the first missing name is kept in why, since later
// misses often follow from the same cause.
template <typename F>
bool bind(void* library, const char* name, F& slot, std::string& why) {
    slot = reinterpret_cast<F>(dlsym(library, name));
    if (!slot && why.empty()) why = std::string("no ") + name + " in FFmpeg's libraries";
    return slot != nullptr;
}

Loaded loadApi() {
    Loaded l;
    // Never unloaded: the codecs keep threads and tables of their own for the process's life.
    void* util = dlopen(QV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a recording, and
    // RTLD_LOCAL keeps the library's names out of later lookups by other libraries.
    void* codec = dlopen(QV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* format = dlopen(QV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* scale = dlopen(QV_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* resample = dlopen(QV_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!util || !codec || !format || !scale || !resample) {
        const char* error = dlerror();
        l.why = std::string("FFmpeg's libraries cannot be loaded") + (error ? std::string(": ") + error : "");
        return l;
    }
    Api& a = l.api;
    std::string& w = l.why;
    bool ok = true;
    // The lookup stands before "&& ok" so that it runs even after an earlier miss.
    const auto need = [&](void* library, const char* name, auto& slot) { ok = bind(library, name, slot, w) && ok; };
    need(util, "av_frame_alloc", a.frameAlloc);
    need(util, "av_frame_free", a.frameFree);
    need(util, "av_frame_get_buffer", a.frameGetBuffer);
    need(util, "av_frame_make_writable", a.frameMakeWritable);
    need(util, "av_dict_set", a.dictSet);
    need(util, "av_dict_free", a.dictFree);
    need(util, "av_channel_layout_default", a.channelLayoutDefault);
    need(util, "av_log_set_level", a.logSetLevel);
    need(codec, "avcodec_find_encoder_by_name", a.findEncoderByName);
    need(codec, "avcodec_find_encoder", a.findEncoder);
    need(codec, "avcodec_alloc_context3", a.codecAlloc);
    need(codec, "avcodec_free_context", a.codecFree);
    need(codec, "avcodec_open2", a.codecOpen);
    need(codec, "avcodec_parameters_from_context", a.parametersFromContext);
    need(codec, "avcodec_send_frame", a.sendFrame);
    need(codec, "avcodec_receive_packet", a.receivePacket);
    need(codec, "av_packet_alloc", a.packetAlloc);
    need(codec, "av_packet_free", a.packetFree);
    need(codec, "av_packet_rescale_ts", a.packetRescaleTs);
    need(format, "avformat_alloc_output_context2", a.allocOutput);
    need(format, "avformat_new_stream", a.newStream);
    need(format, "avio_open", a.ioOpen);
    need(format, "avio_closep", a.ioClose);
    need(format, "avformat_write_header", a.writeHeader);
    need(format, "av_interleaved_write_frame", a.interleavedWrite);
    need(format, "av_write_trailer", a.writeTrailer);
    need(format, "avformat_free_context", a.formatFree);
    need(scale, "sws_getContext", a.swsGet);
    need(scale, "sws_scale", a.swsScale);
    need(scale, "sws_freeContext", a.swsFree);
    need(resample, "swr_alloc_set_opts2", a.swrAllocSetOpts2);
    need(resample, "swr_init", a.swrInit);
    need(resample, "swr_convert", a.swrConvert);
    need(resample, "swr_free", a.swrFree);
    // From here on functions are called through the table, which needs the pointers to be filled.
    if (!ok) return l;
    // Their messages would reach the controller's streams; our own say what failed.
    a.logSetLevel(AV_LOG_QUIET);
    // A library can load and still be built without this encoder, so its presence is asked for
    // separately.
    if (!a.findEncoderByName("libx264")) {
        w = "FFmpeg has no H.264 encoder (libx264)";
        return l;
    }
    if (!a.findEncoder(AV_CODEC_ID_AAC)) {
        w = "FFmpeg has no AAC encoder";
        return l;
    }
    l.ok = true;
    return l;
}

// The static is initialised once, even when several threads arrive together. A failure is kept as
// well: libraries installed later are not noticed until the process starts again.
const Loaded& loaded() {
    static const Loaded l = loadApi();
    return l;
}

// Describes an FFmpeg result code. Codes from -1 to -4095 are negated errno values, so -2 gives
// the system's text for errno 2; FFmpeg's own codes lie far below and are shown as a number.
std::string errorText(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror lives in libavutil, which is loaded: its text is the common errno one for
    // system errors, so a short form of our own serves as well.
    if (code < 0 && code > -4096) return std::string(what) + ": " + std::strerror(-code);
    std::snprintf(text, sizeof text, "error %d", code);
    return std::string(what) + " (" + text + ")";
}

// Tells whether the encoder takes this rate. A null list means the encoder names no limits, and a
// list ends with 0.
bool acceptedByAac(const AVCodec* aac, int rate) {
    if (!aac->supported_samplerates) return true;
    for (const int* r = aac->supported_samplerates; *r; ++r)
        if (*r == rate) return true;
    return false;
}

}  // namespace

// Leaves the text behind why untouched when the encoders are there.
bool encodersAvailable(std::string* why) {
    const Loaded& l = loaded();
    if (!l.ok && why) *why = l.why;
    return l.ok;
}

// Chooses the rate of the sound in the file, which open() uses as the resampler's output rate. A
// rate outside the kept range gives kResampledRate without loading the libraries.
int fileAudioRate(int rate) {
    if (rate < kLowestKeptRate || rate > kHighestKeptRate) return kResampledRate;
    const Loaded& l = loaded();
    // Without the libraries the encoder cannot be asked, so a rate within the range is returned
    // unchanged.
    if (!l.ok) return rate;
    // The AAC encoder takes only the rates its tables know; any other is resampled.
    return acceptedByAac(l.api.findEncoder(AV_CODEC_ID_AAC), rate) ? rate : kResampledRate;
}

// Owns the FFmpeg objects of one recording. Its existence is what isOpen() reports, and its
// destructor releases a chain that was built only in part, so open() can fail at any step.
struct Mp4Writer::State {
    // Refers to the table inside the static in loaded(), which outlives every recording.
    const Api& a;
    explicit State(const Api& api) : a(api) {}
    ~State() { release(); }

    std::string target;
    // Empty until the file has been created; abandon() deletes the file of this name.
    std::string temporary;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    bool headerWritten = false;
    int inputRate = 0;
    int outputRate = 0;
    // The padded picture (black where the input has no pixels), the block being placed, the
    // resampled audio waiting for a whole AAC frame.
    std::vector<std::uint8_t> padded;
    std::vector<std::int16_t> block;
    // One queue per channel. Both grow and shrink together, so the size of the first stands for
    // both.
    std::vector<float> waiting[2];
    // Also the time stamp of the next audio frame, since the audio time base is one sample.
    std::int64_t audioOut = 0;  // samples handed to the AAC encoder

    // Null checks let this run at any stage of open(), and cleared pointers make a second call
    // harmless.
    void release() {
        if (scaler) a.swsFree(scaler);
        scaler = nullptr;
        if (resampler) a.swrFree(&resampler);
        if (picture) a.frameFree(&picture);
        if (sound) a.frameFree(&sound);
        if (packet) a.packetFree(&packet);
        if (video) a.codecFree(&video);
        if (audio) a.codecFree(&audio);
        if (format) {
            // After finish() has closed the file pb is null, so it is not closed twice.
            if (format->pb) a.ioClose(&format->pb);
            a.formatFree(format);
            format = nullptr;
        }
    }

    // Moves every packet the encoder has ready into the file.
    bool drain(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            const int r = a.receivePacket(codec, packet);
            // Neither code is a failure: the first means the encoder wants more input, the second
            // that it has been flushed to its end.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            // The encoder counts in its own time base, but writing the header may have given the
            // stream a different one. Without the conversion the file would play at the wrong
            // speed.
            a.packetRescaleTs(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (a.interleavedWrite(format, packet) < 0) return false;
        }
    }

    // Cuts the queue into encoder frames and sends them. With a frame size of 1,024 and 2,500
    // samples waiting, two frames go out and 452 samples stay for the next call; when last is
    // true, those 452 follow as a short frame.
    bool encodeAudio(bool last) {
        const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
        std::size_t used = 0;
        bool ok = true;
        while (ok && (waiting[0].size() - used >= static_cast<std::size_t>(frameSize) ||
                      (last && waiting[0].size() > used))) {
            const int n = static_cast<int>(std::min<std::size_t>(frameSize, waiting[0].size() - used));
            // The encoder may still hold the buffer of an earlier frame; this gives the frame a
            // buffer of its own before it is overwritten.
            if (a.frameMakeWritable(sound) < 0) return false;
            sound->nb_samples = n;
            for (int c = 0; c < 2; ++c)
                std::memcpy(sound->data[c], waiting[c].data() + used, static_cast<std::size_t>(n) * sizeof(float));
            sound->pts = audioOut;
            audioOut += n;
            used += static_cast<std::size_t>(n);
            ok = a.sendFrame(audio, sound) >= 0 && drain(audio, audioStream);
        }
        // Removed once at the end instead of after each frame, so the remainder is moved down a
        // single time.
        for (auto& w : waiting) w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(used));
        return ok;
    }
};

Mp4Writer::Mp4Writer() = default;
// A recording that was not finished leaves no file behind.
Mp4Writer::~Mp4Writer() { abandon(); }

bool Mp4Writer::isOpen() const { return state_ != nullptr; }

// Builds the chain from the output format to the file header. The order matters: an encoder must
// be open before its stream can be described, and both streams must be described before the header
// is written.
bool Mp4Writer::open(const std::string& path, int width, int height, int sampleRate, std::string* why) {
    // A recording still in progress is dropped along with its temporary file.
    abandon();
    // Every failure goes through here, so a failed open() leaves the writer closed and the target
    // untouched.
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        abandon();
        return false;
    };
    const Loaded& l = loaded();
    if (!l.ok) return fail(l.why);
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return fail("no picture size");
    if (sampleRate < kLowestKeptRate) return fail("audio rate below 8000 Hz");
    const Api& a = l.api;
    state_ = std::make_unique<State>(a);
    State& s = *state_;
    width_ = width;
    height_ = height;
    // Both counters are the time line of the file, so a new recording starts at zero.
    pictures_ = 0;
    blocks_ = 0;
    s.target = path;
    s.inputRate = sampleRate;
    s.outputRate = fileAudioRate(sampleRate);

    // A private name beside the target: the rename at the end stays on one file system.
    const std::string folder = System::folderOf(path);
    const std::size_t slash = path.find_last_of('/');
    std::string pattern = folder + "/." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".XXXXXX";
    const int fd = System::makePrivateFile(pattern);
    if (fd < 0) return fail(std::string("cannot create a file beside ") + path + ": " + std::strerror(errno));
    // The name is now reserved; FFmpeg opens the file itself by path further down.
    System::closeFile(fd);
    // Set after the file exists, because abandon() unlinks whatever name stands here.
    s.temporary = pattern;

    // The format is given by name, as the ending of the temporary name does not tell it.
    if (a.allocOutput(&s.format, nullptr, "mp4", s.temporary.c_str()) < 0 || !s.format)
        return fail("no MP4 writer in FFmpeg");

    // Video: H.264, yuv420p, 1/60 s a picture.
    const AVCodec* h264 = a.findEncoderByName("libx264");
    s.video = a.codecAlloc(h264);
    if (!s.video) return fail("no H.264 encoder");
    s.video->width = fileWidth();
    s.video->height = fileHeight();
    s.video->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per picture, so the picture count serves as the time stamp: picture 60 stands at
    // one second.
    s.video->time_base = AVRational{1, kFrameRate};
    s.video->framerate = AVRational{kFrameRate, 1};
    s.video->sample_aspect_ratio = AVRational{1, 1};
    s.video->bit_rate = kVideoBitRate;
    // At most one second passes between key frames, which bounds how far a player has to decode
    // after a seek.
    s.video->gop_size = kFrameRate;
    // A few threads: recordings run beside the editor and the engine.
    s.video->thread_count = 4;
    // MP4 keeps the codec's headers once for the whole file, not in the packets. The flag has
    // effect only when set before codecOpen.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // The fast presets keep a recording near real time; 20 Mbit/s leaves them enough quality.
    a.dictSet(&options, "preset", "veryfast", 0);
    const int videoOpened = a.codecOpen(s.video, h264, &options);
    // codecOpen leaves the options it did not use in the dictionary, so it is freed before the
    // result is looked at.
    a.dictFree(&options);
    if (videoOpened < 0) return fail(errorText("the H.264 encoder cannot start", videoOpened));

    // Audio: AAC stereo.
    const AVCodec* aac = a.findEncoder(AV_CODEC_ID_AAC);
    s.audio = a.codecAlloc(aac);
    if (!s.audio) return fail("no AAC encoder");
    s.audio->sample_rate = s.outputRate;
    // Planar floats, one array per channel: the form of the waiting queues and of the resampler's
    // output.
    s.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a.channelLayoutDefault(&s.audio->ch_layout, 2);
    s.audio->bit_rate = kAudioBitRate;
    s.audio->time_base = AVRational{1, s.outputRate};
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int audioOpened = a.codecOpen(s.audio, aac, nullptr);
    if (audioOpened < 0) return fail(errorText("the AAC encoder cannot start", audioOpened));

    s.videoStream = a.newStream(s.format, nullptr);
    s.audioStream = a.newStream(s.format, nullptr);
    if (!s.videoStream || !s.audioStream) return fail("no MP4 streams");
    // A wish to the MP4 writer, which may settle on another time base in writeHeader; drain()
    // reads the final one.
    s.videoStream->time_base = s.video->time_base;
    s.videoStream->avg_frame_rate = s.video->framerate;
    s.audioStream->time_base = s.audio->time_base;
    // Copies the settings together with the headers the encoders made while opening.
    if (a.parametersFromContext(s.videoStream->codecpar, s.video) < 0 ||
        a.parametersFromContext(s.audioStream->codecpar, s.audio) < 0)
        return fail("the streams cannot be described");

    s.picture = a.frameAlloc();
    s.sound = a.frameAlloc();
    s.packet = a.packetAlloc();
    if (!s.picture || !s.sound || !s.packet) return fail("out of memory");
    s.picture->format = AV_PIX_FMT_YUV420P;
    s.picture->width = fileWidth();
    s.picture->height = fileHeight();
    s.sound->format = AV_SAMPLE_FMT_FLTP;
    a.channelLayoutDefault(&s.sound->ch_layout, 2);
    s.sound->sample_rate = s.outputRate;
    // The encoder sets its frame size when it opens; the fallback has to agree with the one in
    // encodeAudio().
    s.sound->nb_samples = s.audio->frame_size > 0 ? s.audio->frame_size : 1024;
    // The size of the buffers follows from the format, dimensions and sample count set above.
    if (a.frameGetBuffer(s.picture, 0) < 0 || a.frameGetBuffer(s.sound, 0) < 0) return fail("out of memory");

    // Source and destination have the same size, so this converts colours and does not scale.
    s.scaler = a.swsGet(fileWidth(), fileHeight(), AV_PIX_FMT_BGRA, fileWidth(), fileHeight(), AV_PIX_FMT_YUV420P,
                        SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVChannelLayout stereo{};
    a.channelLayoutDefault(&stereo, 2);
    // The resampler is used even at equal rates, because it also turns interleaved 16-bit samples
    // into planar floats.
    if (!s.scaler ||
        a.swrAllocSetOpts2(&s.resampler, &stereo, AV_SAMPLE_FMT_FLTP, s.outputRate, &stereo, AV_SAMPLE_FMT_S16,
                           s.inputRate, 0, nullptr) < 0 ||
        a.swrInit(s.resampler) < 0)
        return fail("the picture or sound converter cannot start");
    s.padded.assign(static_cast<std::size_t>(fileWidth()) * static_cast<std::size_t>(fileHeight()) * 4, 0);
    s.block.assign(static_cast<std::size_t>(maxBlockFrames(sampleRate)) * 2, 0);

    // The reason names the target, since the temporary name would mean nothing to the user.
    const int opened = a.ioOpen(&s.format->pb, s.temporary.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) return fail(errorText((std::string("cannot write ") + path).c_str(), opened));
    const int header = a.writeHeader(s.format, nullptr);
    if (header < 0) return fail(errorText("the MP4 header cannot be written", header));
    s.headerWritten = true;
    return true;
}

// Copies the picture into the padded one, converts its colours and encodes it. stride is the
// distance in bytes between rows and may be larger than a row's pixels.
bool Mp4Writer::writePicture(const std::uint8_t* bgra, std::ptrdiff_t stride) {
    if (!state_ || !bgra) return false;
    State& s = *state_;
    const Api& a = s.a;
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    const std::size_t paddedRow = static_cast<std::size_t>(fileWidth()) * 4;
    // Just the input's columns and rows are overwritten, so the border beyond them keeps the zeros
    // from open().
    for (int y = 0; y < height_; ++y) std::memcpy(s.padded.data() + y * paddedRow, bgra + y * stride, row);
    if (a.frameMakeWritable(s.picture) < 0) return false;
    const std::uint8_t* source[1] = {s.padded.data()};
    const int sourceStride[1] = {static_cast<int>(paddedRow)};
    a.swsScale(s.scaler, source, sourceStride, 0, fileHeight(), s.picture->data, s.picture->linesize);
    // The count moves on even if encoding fails, so a lost picture does not shift the time of
    // later ones.
    s.picture->pts = pictures_++;
    // The encoder holds pictures back, so a call may write no packet or several. Draining after
    // each picture keeps it ready to take the next.
    return a.sendFrame(s.video, s.picture) >= 0 && s.drain(s.video, s.videoStream);
}

// Queues one block of sound and encodes the whole frames that are ready. Missing or short input is
// filled up with silence, so a call advances the sound by its full share of time.
bool Mp4Writer::writeAudioBlock(const std::int16_t* interleaved, int frames) {
    if (!state_) return false;
    State& s = *state_;
    const Api& a = s.a;
    // The length comes from the block's number, not from the caller: at 22,050 Hz the blocks hold
    // 367 and 368 frames in turn and add up to 22,050 in 60 blocks.
    const int wanted = blockFrames(blocks_++, s.inputRate);
    const int given = interleaved ? std::clamp(frames, 0, wanted) : 0;
    std::fill(s.block.begin(), s.block.end(), std::int16_t{0});
    if (given > 0) std::copy_n(interleaved, static_cast<std::size_t>(given) * 2, s.block.begin());
    // The resampler may give a few more samples than it takes while it catches up.
    const int room = wanted * (s.outputRate / std::max(1, s.inputRate) + 1) + 64;
    const std::size_t before = s.waiting[0].size();
    // With 48,000 Hz in and out, room is 800 * 2 + 64 = 1,664 samples. The pointers below are
    // taken after this, as resizing can move the queues.
    for (auto& w : s.waiting) w.resize(before + static_cast<std::size_t>(room));
    std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(s.waiting[0].data() + before),
                            reinterpret_cast<std::uint8_t*>(s.waiting[1].data() + before)};
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(s.block.data())};
    const int made = a.swrConvert(s.resampler, out, room, in, wanted);
    // Cuts off the part that was not filled; after an error the queues return to their earlier
    // length.
    for (auto& w : s.waiting) w.resize(before + static_cast<std::size_t>(std::max(made, 0)));
    return made >= 0 && s.encodeAudio(false);
}

// Flushes the chain from the resampler to the disk and puts the file in place. The writer is
// closed afterwards, whether this succeeds or not.
bool Mp4Writer::finish(std::string* why) {
    if (!state_) {
        if (why) *why = "nothing was recorded";
        return false;
    }
    State& s = *state_;
    const Api& a = s.a;
    bool ok = true;
    // What the resampler still holds, then the encoders' delayed packets.
    {
        const std::size_t before = s.waiting[0].size();
        constexpr int kTail = 4096;
        for (auto& w : s.waiting) w.resize(before + kTail);
        std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(s.waiting[0].data() + before),
                                reinterpret_cast<std::uint8_t*>(s.waiting[1].data() + before)};
        // A null input asks for the samples the resampler has held back.
        const int made = a.swrConvert(s.resampler, out, kTail, nullptr, 0);
        for (auto& w : s.waiting) w.resize(before + static_cast<std::size_t>(std::max(made, 0)));
        // The file's audio is exactly as long as the blocks given, whatever the resampler's delay.
        const std::int64_t total = blocks_ > 0 ? blockStart(blocks_, s.inputRate) * s.outputRate / s.inputRate : 0;
        // After 60 blocks at 48,000 Hz in and out, total is 48,000. With 46 frames of 1,024 sent,
        // audioOut is 47,104 and 896 samples may still follow.
        const std::int64_t keep = std::max<std::int64_t>(0, total - s.audioOut);
        for (auto& w : s.waiting)
            if (static_cast<std::int64_t>(w.size()) > keep) w.resize(static_cast<std::size_t>(keep));
    }
    // In this and the next steps the call stands before "&& ok", so an early failure does not keep
    // the later stages from being flushed and closed.
    ok = s.encodeAudio(true) && ok;
    // A null frame tells the encoder that the input has ended; drain() then collects its delayed
    // packets.
    ok = a.sendFrame(s.audio, nullptr) >= 0 && s.drain(s.audio, s.audioStream) && ok;
    ok = a.sendFrame(s.video, nullptr) >= 0 && s.drain(s.video, s.videoStream) && ok;
    // Writes the index that players need to find the packets, so it has to come after the last
    // packet of both streams.
    ok = a.writeTrailer(s.format) >= 0 && ok;
    // Closing writes out what is still buffered, so a full disk may show up here, before the
    // target is replaced.
    ok = a.ioClose(&s.format->pb) >= 0 && ok;
    std::string reason = ok ? std::string() : "the video could not be written";
    if (ok) {
        // Reached only with a complete file; after an earlier failure an existing target keeps its
        // content.
        const System::ReplaceOutcome moved = System::replaceFileByMoving(s.target, s.temporary);
        if (!moved) {
            ok = false;
            reason = std::string("cannot replace ") + s.target + ": " + std::strerror(moved.error);
        }
    }
    if (!ok && why) *why = reason;
    // Releases the encoders and, if the move did not happen, deletes the temporary file.
    abandon();
    return ok;
}

void Mp4Writer::abandon() {
    if (!state_) return;
    // Copied because the next line destroys the State that holds the name.
    const std::string temporary = state_->temporary;
    // Closes the file before its name is removed.
    state_.reset();
    // Gone already when it was renamed over the target.
    if (!temporary.empty()) ::unlink(temporary.c_str());
}

}  // namespace TQ::Media
