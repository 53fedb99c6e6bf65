// Loading the built-in instrument library (its document, then the samples on two loader threads,
// decoded and made compact) beside libFLAC decoding the same "Sample NNN.flac" entries of the
// embedded archive on one thread into memory. One run each; the ratio is in the counters.
#include "engine/instruments/Library.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/ZipIndex.h"
#include "platform/Resources.h"

#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Client data of one decode, handed back by libFLAC to readBytes and keep. It borrows the entry's
// bytes, so the entry must outlive the decoder; `at` never passes `size`, so `size - at` cannot
// wrap.
struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint64_t samples = 0;
};

// `*bytes` comes in as the room in `buffer` and goes out as the count delivered. With 10000 bytes
// and room for 8192, the calls give 8192, then 1808, then 0, and only that empty read reports the
// end of the stream.
FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
    auto* s = static_cast<Source*>(client);
    const std::size_t n = std::min(*bytes, s->size - s->at);
    std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    *bytes = n;
    return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// Drops the decoded audio and adds up only the block sizes, which count samples per channel: a
// stereo frame of 4096 adds 4096.
FLAC__StreamDecoderWriteStatus keep(const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[],
                                    void* client) {
    static_cast<Source*>(client)->samples += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC refuses to initialise a decoder that has no error callback, so an empty one is passed.
void ignoreErrors(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

double libflacSeconds(const TQ::ZipIndex& archive) {
    // The entries are taken out of the archive before the clock starts: only decoding is timed.
    std::vector<TQ::FileBuffer> entries;
    // Entries are numbered from 000, and the first name that cannot be extracted ends the loop, so
    // entries after a gap would not be decoded.
    for (int i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Sample %.3d.flac", i);
        TQ::FileBuffer entry;
        if (!archive.extract(entry, name)) break;
        entries.push_back(std::move(entry));
    }
    const auto start = std::chrono::steady_clock::now();
    for (const TQ::FileBuffer& entry : entries) {
        Source source{reinterpret_cast<const std::uint8_t*>(entry.data), entry.size};
        FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
        // The null callbacks are seek, tell, length, end-of-file and metadata, which a
        // forward-only decode can do without.
        FLAC__stream_decoder_init_stream(decoder, readBytes, nullptr, nullptr, nullptr, nullptr, keep, nullptr,
                                         ignoreErrors, &source);
        FLAC__stream_decoder_process_until_end_of_stream(decoder);
        FLAC__stream_decoder_delete(decoder);
        benchmark::DoNotOptimize(source.samples);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LibraryLoadVsLibFlacDecode(benchmark::State& state) {
    const auto bytes = TQ::findResource(TQ::DUVorudLibrary::kResourceType, TQ::DUVorudLibrary::kResourceNumber);
    if (!bytes) {
        state.SkipWithError("built without the library archive");
        return;
    }
    const TQ::ZipIndex archive(bytes->data, bytes->size);
    for (auto _ : state) {
        // A new library for each iteration, built before the clock starts, so that only load() is
        // timed.
        auto library = std::make_unique<TQ::DUVorudLibrary>();
        const auto start = std::chrono::steady_clock::now();
        library->load();
        const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double theirs = libflacSeconds(archive);
        state.SetIterationTime(ours);
        state.counters["ours_s"] = ours;
        state.counters["libflac_one_thread_s"] = theirs;
        // Below 1 the library load is the quicker: 0.5 s against 2 s gives 0.25.
        state.counters["ratio"] = ours / theirs;
        state.counters["samples"] = library->samplesLoaded();
    }
}
// Manual time keeps the libFLAC pass out of the reported time.
BENCHMARK(BM_LibraryLoadVsLibFlacDecode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
