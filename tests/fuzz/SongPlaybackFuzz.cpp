// Songs and tracker modules played: the first byte picks the kind (0 song archive, 1 IT, 2 XM,
// 3 S3M, 4 MOD), the rest is the file. Whatever loads plays for a second; nothing may read out
// of bounds and every output sample must be finite.
#include "engine/core/Engine.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    static const char* const kinds[] = {".zq", ".it", ".xm", ".s3m", ".mod"};
    const char* kind = kinds[data[0] % 5];
    static const std::string folder = [] {
        char name[] = "/tmp/qv-fuzz-song-XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    const std::string path = folder + "/input" + kind;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    } else {
        return 0;
    }
    static const std::unique_ptr<TQ::Engine> engine = [] {
        auto e = std::make_unique<TQ::Engine>();
        e->setFollowHostTempo(false);
        e->setSampleRate(8000.0f);
        return e;
    }();
    if (TQ::loadSong(*engine, path.c_str()) == TQ::kLoadFailed) return 0;
    engine->playSong(0, 0);
    for (int b = 0; b < 16; ++b) {
        engine->processBlock(512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                if (!std::isfinite(engine->output().channels[c][i])) std::abort();
    }
    engine->stop();
    return 0;
}
