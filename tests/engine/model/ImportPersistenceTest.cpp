// A tracker import saved as a song archive and loaded again keeps everything the import made:
// instruments, samples (their settings and their frames), speed and muted channels. The modules
// are built in memory by the same generators as the importer tests.
#include "engine/model/ImportFrame.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"

#include "tests/engine/model/ImportModules.h"
#include "tests/engine/model/SongArchiveTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <functional>

namespace TQ {
namespace {

using test::Bytes;

using test::ItOptions;
using test::makeIt;
using test::ModOptions;
using test::makeMod;
using test::S3mOptions;
using test::makeS3m;
using test::XmOptions;
using test::makeXm;

std::string dump(test::TestEngine& t) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* f = open_memstream(&text, &length);
    const int flags = DocumentFlags::kSongArchive & ~DocumentFlags::kCollectSamples;
    EXPECT_TRUE(ModuleDocument::writeDocument(*t.engine.module, &t.engine.guitars, f, nullptr, flags));
    std::fclose(f);
    std::string result(text, length);
    std::free(text);
    return result;
}

void expectSameSamples(const Module& a, const Module& b, const std::string& what) {
    int withFrames = 0;
    for (int s = 1; s <= a.instruments.sampleCount(); ++s) {
        const DUVorudSample& x = *a.instruments.sample(s);
        const DUVorudSample& y = *b.instruments.sample(s);
        SCOPED_TRACE(what + " sample " + std::to_string(s));
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.defaultVolume, y.defaultVolume);
        EXPECT_EQ(x.globalVolume, y.globalVolume);
        EXPECT_EQ(x.defaultPan, y.defaultPan);
        EXPECT_EQ(x.audio.speed, y.audio.speed);
        EXPECT_EQ(x.audio.pitch, y.audio.pitch);
        EXPECT_EQ(x.loop.type, y.loop.type);
        EXPECT_EQ(x.loop.begin, y.loop.begin);
        EXPECT_EQ(x.loop.end, y.loop.end);
        EXPECT_EQ(x.sustain.type, y.sustain.type);
        EXPECT_EQ(x.sustain.end, y.sustain.end);
        EXPECT_EQ(x.vibrato.depth, y.vibrato.depth);
        // Every audio reader closes a sound with a silent frame that is not part of it (and
        // that the writers leave out): an imported sound comes back with it.
        const auto soundFrames = [](const SampleData& d) { return d.frames - (d.header[0] != 0 && d.frames > 0); };
        ASSERT_EQ(soundFrames(x.audio), soundFrames(y.audio));
        if (x.audio.frames == 0) continue;  // a sound without frames has nothing more to keep
        if (y.audio.frames > soundFrames(y.audio)) {
            EXPECT_EQ(y.audio.value(0, y.audio.frames - 1), 0.0f);
        }
        ++withFrames;
        ASSERT_EQ(x.audio.channels, y.audio.channels);
        EXPECT_EQ(x.audio.bits, y.audio.bits);
        // Importers may keep integer-range values (scale 0); a loaded sound is scaled to full
        // scale at plus or minus 0.5. The same stored integers give exactly the same values.
        const auto normal = [](const SampleData& d, int c, int f) {
            const float v = d.value(c, f);
            return d.buffer.scale == 0.0f ? std::ldexp(v, -d.bits) : v;
        };
        for (int c = 0; c < x.audio.channels; ++c)
            for (int f = 0; f < soundFrames(x.audio); ++f)
                ASSERT_EQ(normal(x.audio, c, f), normal(y.audio, c, f)) << "channel " << c << " frame " << f;
    }
    EXPECT_GT(withFrames, 0) << what << ": the module should have audio";
}

struct ModuleCase {
    const char* file;
    std::function<Bytes()> make;
};

TEST(ImportPersistence, ImportedModulesSurviveASaveAndLoad) {
    const ModuleCase cases[] = {
        {"song.mod", [] { return makeMod().b; }},
        {"song.it", [] { return makeIt().b; }},
        {"song.xm", [] { return makeXm().b; }},
        {"song.s3m", [] { return makeS3m().b; }},
    };
    test::TestFolder folder;
    int muted = 0;
    for (const ModuleCase& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes image = c.make();
        const std::string source = folder / c.file;
        ASSERT_TRUE(test::writeFile(source, std::string(image.data.begin(), image.data.end())));
        test::TestEngine imported;
        ASSERT_NE(loadSong(imported.engine, source.c_str()), kImportFailed);
        const std::string before = dump(imported);

        const std::string archive = source + ".zq";
        ASSERT_TRUE(saveSong(imported.engine, archive.c_str(), DocumentFlags::kSongArchive));
        test::TestEngine loaded;
        ASSERT_EQ(loadSong(loaded.engine, archive.c_str()), 2);
        EXPECT_EQ(before, dump(loaded));

        const Module& a = *imported.song;
        const Module& b = *loaded.song;
        EXPECT_EQ(a.speed, b.speed);
        EXPECT_TRUE(b.speedMode);
        EXPECT_EQ(a.tempo, b.tempo);
        for (int ch = 0; ch < kChannels; ++ch) {
            EXPECT_EQ(a.channels[ch].active & 1, b.channels[ch].active & 1) << ch;
            muted += (a.channels[ch].active & 1) == 0;
        }
        for (int i = 0; i < a.instruments.instrumentCount(); ++i) {
            const Instrument& x = a.instruments.at(i);
            const Instrument& y = b.instruments.at(i);
            SCOPED_TRACE("instrument " + std::to_string(i));
            // A filled record comes back marked as taken (importers may leave its label empty).
            EXPECT_EQ(x.isDefault() && x.name.empty(), y.isDefault());
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.label[0] == '$', y.label[0] == '$');
            EXPECT_EQ(x.global, y.global);
            for (int k = 0; k < Instrument::kKeys; ++k)
                EXPECT_EQ(x.keymap.cellAt(k).instrument, y.keymap.cellAt(k).instrument) << "key " << k;
        }
        expectSameSamples(a, b, c.file);
    }
    EXPECT_GT(muted, 0) << "the modules should mute a channel";
}

}  // namespace
}  // namespace TQ
