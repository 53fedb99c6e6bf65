// Quorvenda.so as a host loads it: the whole life of an instance through the test host, the
// single-instance rule across entry calls, the chunk carried from one instance to the next, and
// Ardour's plug-in scanner indexing the library.
#include "engine/io/FileBuffer.h"
#include "tests/engine/sound/SineModules.h"
#include "tests/support/ReferenceSkip.h"
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace TQ {
namespace {

namespace fs = std::filesystem;
using test::VstHostStatus;
using test::VstTestHost;

const char* const kLibrary = QV_PLUGIN_LIBRARY;

// The library loaded, opened and resumed at 48 kHz, holding the song handed over as its chunk.
void startWithSong(VstTestHost& host, const std::vector<std::uint8_t>& song) {
    ASSERT_TRUE(host.load(kLibrary).ok());
    ASSERT_TRUE(host.open().ok());
    ASSERT_TRUE(host.setSampleRate(48000.0).ok());
    ASSERT_TRUE(host.resume().ok());
    ASSERT_NE(host.setChunk(song), 0);
}

// The song document of a chunk.
std::string documentOf(const std::vector<std::uint8_t>& chunk) {
    FileBuffer archive, document;
    if (!archive.allocate(static_cast<std::uint32_t>(chunk.size()))) return {};
    std::copy(chunk.begin(), chunk.end(), archive.data);
    if (!archive.extractZipEntry(document, "Module.xml")) return {};
    return std::string(document.data, document.size);
}

// The document without the library's instruments (numbers from 99 up): it lists those loaded
// so far, which grow while an instance's library loads in the background.
std::string songPartOf(const std::string& document) {
    static const std::regex libraryInstrument(R"re(^ *<instrument index="(\d+)".*/>$)re");
    std::istringstream lines(document);
    std::string kept, line;
    for (std::smatch m; std::getline(lines, line);) {
        if (std::regex_match(line, m, libraryInstrument) && std::stoi(m[1].str()) >= 99) continue;
        kept += line + '\n';
    }
    return kept;
}

TEST(PluginLibrary, AnInstanceLivesThroughAThousandBlocksAndItsChunkComesBack) {
    VstTestHost host;
    const auto loaded = host.load(kLibrary);
    ASSERT_TRUE(loaded.ok()) << loaded.message;
    const auto report = host.runSequence(1000);
    ASSERT_TRUE(report.result.ok()) << report.result.message;
    EXPECT_EQ(report.blocksRun, 1000);
    EXPECT_EQ(host.unwrittenSamples(), 0);
    EXPECT_EQ(host.nonFiniteSamples(), 0);
    EXPECT_EQ(report.setChunkAnswer, 2);
    EXPECT_NE(documentOf(report.chunk).find("<module"), std::string::npos);
    // Every time request names what block processing reads: position, tempo, bars, cycle, signature.
    for (const std::int32_t mask : host.timeRequests()) EXPECT_EQ(mask, 0x3E00);
}

TEST(PluginLibrary, OneInstanceAtATimeAndAClosedInstancesChunkLoadsIntoTheNextOne) {
    std::vector<std::uint8_t> chunk;
    {
        VstTestHost first;
        ASSERT_TRUE(first.load(kLibrary).ok());
        first.open();
        first.setSampleRate(44100.0);
        first.resume();
        ASSERT_TRUE(first.processBlocks(4, 512).ok());

        VstTestHost second;
        testing::internal::CaptureStderr();
        EXPECT_EQ(second.load(kLibrary).status, VstHostStatus::entryReturnedNull);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      "ERROR: You can only run one instance of Quorvenda at a time."),
                  std::string::npos);

        ASSERT_TRUE(first.getChunk(chunk).ok());
        first.close();
    }
    const std::string document = documentOf(chunk);
    ASSERT_FALSE(document.empty());

    VstTestHost next;
    ASSERT_TRUE(next.load(kLibrary).ok());
    next.open();
    EXPECT_EQ(next.setChunk(chunk), 2);
    std::vector<std::uint8_t> again;
    ASSERT_TRUE(next.getChunk(again).ok());
    EXPECT_EQ(songPartOf(documentOf(again)), songPartOf(document));
}

// Runs a command with the environment given, its output into `log`; its exit status.
int run(const std::vector<std::string>& command, const std::vector<std::string>& environment, const fs::path& log) {
    const pid_t child = fork();
    if (child == 0) {
        for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
        std::freopen(log.c_str(), "w", stdout);
        dup2(fileno(stdout), 2);
        std::vector<char*> args;
        for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of attribute `name` in an element's text (attributes are preceded by a space).
std::string attribute(const std::string& element, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t start = element.find(key);
    if (start == std::string::npos) return "";
    const std::size_t from = start + key.size();
    const std::size_t end = element.find('"', from);
    return end == std::string::npos ? "" : element.substr(from, end - from);
}

TEST(PluginLibrary, ArdoursScannerIndexesAnInstrumentWithNoInputsAndTwoOutputs) {
    const fs::path folder = fs::path(QV_TEST_BUILD_DIR) / "ardour-scanner";
    ASSERT_EQ(std::system((std::string("bash '") + QV_FETCH_PACKAGE_FILES + "' '" + folder.string() +
                           "' ardour -- ardour-vst-scanner")
                              .c_str()),
              0);
    if (fs::exists(folder / "status")) QV_SKIP_COMPARISON(readText(folder / "status"));
    std::string scanner = readText(folder / "manifest.txt");
    scanner = scanner.substr(0, scanner.find('\n'));
    ASSERT_FALSE(scanner.empty()) << "the package ardour holds no ardour-vst-scanner";
    // The scanner's own libraries sit beside it.
    const std::string libraries = fs::path(scanner).parent_path().string();

    // A cache of this run's own, so that nothing of the user's is read or written.
    const fs::path home = folder / ("home-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path log = home / "scan.log";
    const int status = run({scanner, "-f", kLibrary},
                           {"LD_LIBRARY_PATH=" + libraries, "HOME=" + home.string(),
                            "XDG_CACHE_HOME=" + (home / "cache").string()},
                           log);
    ASSERT_EQ(status, 0) << readText(log) << "\n(the scanner needs libglibmm-2.4-1v5: scripts/setup installs it)";

    std::string index;
    for (const auto& entry : fs::recursive_directory_iterator(home / "cache"))
        if (entry.path().extension() == ".v2i") index = readText(entry.path());
    ASSERT_FALSE(index.empty()) << "no scan result was written:\n" << readText(log);
    const std::size_t open = index.find("<VST2Info ");
    ASSERT_NE(open, std::string::npos) << index;
    const std::string info = index.substr(open, index.find('>', open) - open);
    EXPECT_EQ(attribute(info, "name"), "Quorvenda") << info;
    EXPECT_EQ(attribute(info, "category"), "Instrument") << info;
    EXPECT_EQ(attribute(info, "is_instrument"), "1") << info;
    EXPECT_EQ(attribute(info, "n_inputs"), "0") << info;
    EXPECT_EQ(attribute(info, "n_outputs"), "2") << info;
    // The editor flag is set; scanning opens no window.
    EXPECT_EQ(attribute(info, "has_editor"), "1") << info;
    fs::remove_all(home);
}

// The volume of a cell in a song document (-1 when the row holds none).
int volumeAt(const std::string& document, int pattern, int track, int row) {
    const std::size_t p = document.find("<pattern index=\"" + std::to_string(pattern) + "\"");
    if (p == std::string::npos) return -1;
    const std::size_t t = document.find("<track index=\"" + std::to_string(track) + "\"", p);
    const std::size_t end = document.find("</track>", t);
    if (t == std::string::npos) return -1;
    const std::size_t r = document.find("<row index=\"" + std::to_string(row) + "\"", t);
    if (r == std::string::npos || r > end) return -1;
    const std::string volume = attribute(document.substr(r, document.find('>', r) - r), "volume");
    return volume.empty() ? -1 : std::stoi(volume);
}

// Code that runs nested code (formulas applied to ranges, run() of another cell, a formula
// tuning) plays in the product as it evaluates in the editor: the engine brings the parser it needs.
TEST(PluginLibrary, CellCodeRunsFormulasOverRangesOtherCellsCodeAndTuningFormulasAsRowsPlay) {
    const fs::path archive = fs::path(QV_TEST_BUILD_DIR) / "plugin-nested-code.zq";
    fs::remove(archive);
    ASSERT_EQ(run({QV_QVTOOL, "convert", QV_NESTED_CODE_SONG, archive.string()}, {}, archive.string() + ".log"), 0)
        << readText(archive.string() + ".log");
    std::ifstream in(archive, std::ios::binary);
    const std::vector<std::uint8_t> song((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(song.empty());

    VstTestHost host;
    ASSERT_NO_FATAL_FAILURE(startWithSong(host, song));
    testing::internal::CaptureStderr();
    host.time().flags |= Vst::TimeInfoFlags::transportPlaying | Vst::TimeInfoFlags::transportChanged;
    // Eight rows at 120 beats a minute, speed 6: well within a second.
    ASSERT_TRUE(host.processBlocks(100, 512).ok());
    const std::string log = testing::internal::GetCapturedStderr();
    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(host.getChunk(chunk).ok());
    const std::string document = documentOf(chunk);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

    struct Cell {
        int track, row, volume;
    };
    const Cell cells[] = {
        {1, 0, 11}, {1, 1, 11},                          // f("c + 10"): c is the track index
        {2, 0, 2},  {2, 1, 2},  {2, 2, 2},               // f("r"): r is the track index too
        {3, 0, 0},  {3, 1, 5},  {4, 0, 38}, {4, 1, 43},  // f("30*x + y + 4*i")
        {5, 0, 42},                                      // [1:5].run() gives that cell's last result
    };
    for (const Cell& c : cells) EXPECT_EQ(volumeAt(document, 0, c.track, c.row), c.volume) << c.track << ":" << c.row;
}

// A song handed over as the chunk plays through the host's block calls as loud as qvtool play
// renders it: the mean power of both channels over ten seconds agrees within 0.5 dB.
TEST(PluginLibrary, ASongChunkSoundsAtTheLevelQvtoolPlayRendersIt) {
    const fs::path work = fs::path(QV_TEST_BUILD_DIR) / "plugin-song-level";
    fs::create_directories(work);
    const fs::path module = work / "sine.it", archive = work / "sine.zq", wav = work / "sine.wav";
    test::Bytes{test::sineOctavesIt(2)}.write(module);  // 15.4 s
    fs::remove(archive);
    ASSERT_EQ(run({QV_QVTOOL, "convert", module.string(), archive.string()}, {}, work / "convert.log"), 0)
        << readText(work / "convert.log");
    ASSERT_EQ(run({QV_QVTOOL, "play", archive.string(), wav.string(), "--rate", "48000"}, {}, work / "play.log"), 0)
        << readText(work / "play.log");

    constexpr int kBlock = 512, kBlocks = 10 * 48000 / kBlock;
    constexpr std::size_t kFrames = std::size_t{kBlocks} * kBlock;
    // qvtool's float WAV: a 44-byte header, then the stereo frames.
    std::ifstream in(wav, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 44 + kFrames * 8) << "qvtool rendered less than ten seconds";
    double rendered = 0;
    for (std::size_t i = 0; i < 2 * kFrames; ++i) {
        float x;
        std::memcpy(&x, bytes.data() + 44 + 4 * i, 4);
        rendered += double{x} * x;
    }

    std::ifstream songIn(archive, std::ios::binary);
    const std::vector<std::uint8_t> song((std::istreambuf_iterator<char>(songIn)), std::istreambuf_iterator<char>());
    VstTestHost host;
    ASSERT_NO_FATAL_FAILURE(startWithSong(host, song));
    // A host runs a resumed plug-in's blocks whether its transport plays or not: by the time it
    // starts, the master level has glided from silence to its target (1% a block).
    ASSERT_TRUE(host.processBlocks(1000, kBlock).ok());
    // The host's transport plays at the song's own tempo, so both play the same rows.
    host.time().tempo = 125.0;
    host.time().flags |= Vst::TimeInfoFlags::transportPlaying | Vst::TimeInfoFlags::transportChanged;
    double played = 0;
    host.onBlockOutput([&](const float* const* outputs, std::int32_t count, std::int32_t frames) {
        for (int c = 0; c < std::min(count, 2); ++c)
            for (int i = 0; i < frames; ++i) played += double{outputs[c][i]} * outputs[c][i];
    });
    ASSERT_TRUE(host.processBlocks(kBlocks, kBlock).ok());
    EXPECT_EQ(host.nonFiniteSamples(), 0);
    ASSERT_GT(rendered, 0.0);
    EXPECT_NEAR(10.0 * std::log10(played / rendered), 0.0, 0.5);
}

// Standard output through a pipe filled to the brim, so that whatever writes to it next waits
// until `drainUntil` reads. The library's worker ends by announcing "Instrument library loaded."
// there: until then it has not finished.
class HeldStandardOutput {
public:
    HeldStandardOutput() {
        std::fflush(stdout);
        if (pipe(fds_) != 0) return;
        fcntl(fds_[1], F_SETFL, O_NONBLOCK);
        const std::vector<char> block(4096, '.');
        for (ssize_t n = 1; n > 0;) n = write(fds_[1], block.data(), block.size());
        fcntl(fds_[1], F_SETFL, 0);
        saved_ = dup(1);
        dup2(fds_[1], 1);
    }
    ~HeldStandardOutput() {
        restore();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    bool held() const { return saved_ >= 0; }
    // Reads what was written until `text` has come (at most `seconds`), then gives standard
    // output back; false when the text did not come.
    bool drainUntil(const std::string& text, int seconds) {
        std::string seen;
        char buffer[4096];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd readable{fds_[0], POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0) continue;
            const ssize_t n = read(fds_[0], buffer, sizeof buffer);
            if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
            // Only the tail can hold the start of the text.
            if (seen.size() > 8192) seen.erase(0, seen.size() - 4096);
        }
        restore();
        return seen.find(text) != std::string::npos;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

// A host hands the song over while the library still loads: setChunk returns without waiting
// for the library's worker, and the song's library notes sound once the library is in.
TEST(PluginLibrary, SetChunkReturnsWhileTheLibraryLoadsAndTheSongsLibraryNotesSoundOnceItIsIn) {
    const fs::path archive = fs::path(QV_TEST_BUILD_DIR) / "plugin-library-drums.zq";
    fs::remove(archive);
    const std::string source = std::string(QV_TEST_DATA_DIR) + "/plugin/library-drums-moved.xml";
    ASSERT_EQ(run({QV_QVTOOL, "convert", source, archive.string()}, {}, archive.string() + ".log"), 0)
        << readText(archive.string() + ".log");
    std::ifstream in(archive, std::ios::binary);
    const std::vector<std::uint8_t> song((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(song.empty());

    VstTestHost host;
    ASSERT_TRUE(host.load(kLibrary).ok());  // the live link's greeting goes out before the hold
    // Failures are reported on standard output: only once it is given back.
    bool held = false, opened = false, returned = false, libraryEnded = false;
    std::future<std::intptr_t> answer;
    {
        HeldStandardOutput output;
        held = output.held();
        opened = held && host.open().ok() && host.setSampleRate(48000.0).ok() && host.resume().ok();
        if (opened) {
            // open started the library's worker, which cannot end while standard output is held:
            // a setChunk that waited for it would not return.
            answer = std::async(std::launch::async, [&] { return host.setChunk(song); });
            returned = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        }
        libraryEnded = output.drainUntil("Instrument library loaded.", 120);
    }
    ASSERT_TRUE(held);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(returned) << "setChunk waited for the library";
    EXPECT_EQ(answer.get(), 2);
    ASSERT_TRUE(libraryEnded) << "the library's worker did not end";

    // The master level glides up from silence (1% a block) while the song plays: blocks until
    // the drums are heard, at most twenty seconds of them.
    host.time().flags |= Vst::TimeInfoFlags::transportPlaying | Vst::TimeInfoFlags::transportChanged;
    float peak = 0.0f;
    host.onBlockOutput([&](const float* const* outputs, std::int32_t count, std::int32_t frames) {
        for (int c = 0; c < std::min(count, 2); ++c)
            for (int i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(outputs[c][i]));
    });
    for (int batch = 0; batch < 40 && peak <= 0.01f; ++batch) ASSERT_TRUE(host.processBlocks(50, 512).ok());
    EXPECT_GT(peak, 0.01f);
}

}  // namespace
}  // namespace TQ
