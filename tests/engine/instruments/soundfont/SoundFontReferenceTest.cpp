// The SoundFont banks of three Debian packages (TimGM6mb, sf_GMbank, FluidR3_GS) as fluidsynth
// reads them: `qvtool presets` lists what fluidsynth's "inst 1" lists, `qvtool samples` every
// sample header but the terminal one.
#include "tests/engine/model/reference/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace TQ {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command, int& status) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) out += line;
        status = pclose(p);
    } else {
        status = -1;
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// fluidsynth's preset lines, "BBB-PPP name" without trailing spaces; its prompt may stand in
// front of the first.
std::vector<std::string> fluidsynthPresets(const fs::path& bank) {
    int status = 0;
    const std::string text = run("printf 'inst 1\\nquit\\n' | fluidsynth -q -n -a file -o audio.file.name=/dev/null '" +
                                     bank.string() + "' 2>/dev/null",
                                 status);
    std::vector<std::string> out;
    for (std::string line : lines(text)) {
        if (line.rfind("> ", 0) == 0) line.erase(0, 2);
        if (line.size() < 8 || line[3] != '-' || line[7] != ' ') continue;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    return out;
}

class SoundFontReference : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0) GTEST_SKIP() << "fluidsynth is not installed";
        const test::ReferenceFiles reference = test::fetchReferenceFiles(
            QV_FETCH_SOUNDFONTS, fs::path(QV_TEST_BUILD_DIR) / "reference-soundfonts", "SoundFont banks");
        if (reference.files.empty()) GTEST_SKIP() << reference.skipReason;
        for (const fs::path& f : reference.files) banks.push_back(f);
    }
    fs::path bank(const std::string& name) const {
        for (const fs::path& f : banks)
            if (f.filename() == name) return f;
        return {};
    }
    std::vector<fs::path> banks;
};

TEST_F(SoundFontReference, PresetAndSampleListingsMatchFluidsynth) {
    const struct {
        const char* file;
        std::size_t presets;
        std::size_t samples;
    } cases[] = {{"TimGM6mb.sf2", 136, 520}, {"sf_GMbank.sf2", 329, 488}, {"FluidR3_GS.sf2", 33, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = bank(c.file);
        ASSERT_FALSE(path.empty()) << "the packages no longer hold " << c.file;
        int status = 0;
        const std::vector<std::string> ours = lines(run(std::string(QV_QVTOOL) + " presets '" + path.string() + "'", status));
        EXPECT_EQ(status, 0);
        const std::vector<std::string> theirs = fluidsynthPresets(path);
        EXPECT_EQ(theirs.size(), c.presets);
        EXPECT_EQ(ours, theirs);
        const std::vector<std::string> samples = lines(run(std::string(QV_QVTOOL) + " samples '" + path.string() + "'", status));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(samples.size(), c.samples);
    }
}

}  // namespace
}  // namespace TQ
