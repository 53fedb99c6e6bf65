// Capture mode as a controller drives it: the program started with "-capture 0x<window> RATE",
// its standard streams on pipes, a window of the test's own on a private Xvfb and the shared
// block filled before each 'a'. The file is read back with ffprobe, ffmpeg, sox and ImageMagick.
#include "host/CaptureMode.h"
#include "tests/platform/media/MediaTestSupport.h"
#include "tests/platform/x11/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

// Starts the host program as a child process, feeds it one-letter commands through a pipe and
// checks its two output streams, its exit status and the recorded file. ClientWindow supplies the
// pictures, Block the sound through shared memory, and Recorder owns the child and its pipe ends.
// A test first waits until its window is viewable, then has the shared block made by Block or
// leaves that to the program, spawns a Recorder, sends commands and calls finish() before it reads
// the file. The shared block has one fixed name, so two of these tests running at once would
// unlink each other's block.
extern char** environ;

namespace TQ::test {
namespace {

using namespace std::chrono_literals;

// A window of the test client: left half red, right half blue, or all green; unmanaged, so it
// sits where it is put with no frame around it.
class ClientWindow {
public:
    // If the display can't be opened, the object stays empty: id() gives 0 and shown() gives
    // false, so the tests stop at their wait for a viewable window before they draw anything.
    ClientWindow(int width, int height, int x = 40) : display_(XOpenDisplay(nullptr)), width_(width), height_(height) {
        if (!display_) return;
        XSetWindowAttributes attributes{};
        // Keeps the map request from being redirected to a window manager. The server then maps
        // the window before it handles the fills that follow; drawing on an unmapped window would
        // be lost.
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, 30, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &attributes);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        XMapRaised(display_, window_);
        paint(false);
    }
    ~ClientWindow() {
        if (!display_) return;
        XFreeGC(display_, gc_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    unsigned long id() const { return window_; }
    void hide() {
        XUnmapWindow(display_, window_);
        // The program is another client of the X server. Waiting here until the server has handled
        // the unmap makes sure the next picture command meets a hidden window.
        XSync(display_, False);
    }
    bool shown() const { return display_ && viewable(window_); }
    void paint(bool green) {
        if (green) {
            fill(0, width_, 0x00FF00);
        } else {
            fill(0, width_ / 2, 0xFF0000);
            // The right part takes the odd column: a width of 321 gives 160 red columns and 161
            // blue ones, starting at x = 160.
            fill(width_ / 2, width_ - width_ / 2, 0x0000FF);
        }
        XSync(display_, False);
    }

private:
    void fill(int x, int w, unsigned long colour) {
        XSetForeground(display_, gc_, colour);
        XFillRectangle(display_, window_, gc_, x, 0, static_cast<unsigned>(w), static_cast<unsigned>(height_));
    }
    Display* display_;
    Window window_ = 0;
    GC gc_ = nullptr;
    int width_, height_;
};

// The controller's shared block, made before the program starts (the program then opens it).
class Block {
public:
    explicit Block(std::size_t bytes = Host::kSharedBlockBytes, mode_t mode = 0600) : bytes_(bytes) {
        // A block left by an earlier run would make the O_EXCL open below fail, so the name is
        // freed first.
        shm_unlink(Host::kSharedBlockName);
        const int fd = shm_open(Host::kSharedBlockName, O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd < 0) return;
        // shm_open masks the mode with the umask: under 077, a requested 0644 would become 0600
        // and the block would not be readable by others as its test case needs. fchmod sets the
        // exact bits.
        fchmod(fd, mode);
        if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
            void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (base != MAP_FAILED) base_ = static_cast<float*>(base);
        }
        // Kept even when sizing or mapping failed, so the destructor still closes the descriptor;
        // ready() reports the failure through base_.
        fd_ = fd;
    }
    ~Block() {
        if (base_) munmap(base_, bytes_);
        if (fd_ >= 0) close(fd_);
        shm_unlink(Host::kSharedBlockName);
    }
    bool ready() const { return base_ != nullptr; }
    int fd() const { return fd_; }
    /// One block of `frames` frames of a 440 Hz sine at 0.5 (or silence), from sample `first` on.
    void fill(std::int64_t first, int frames, int rate, bool tone) {
        for (int i = 0; i < frames; ++i) {
            // The phase comes from the absolute sample number, so successive blocks join without a
            // jump as long as the caller advances `first` by `frames`.
            const float v = tone ? 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * (first + i) / rate)) : 0.0f;
            base_[i] = v;
            // The channels lie one after the other, not interleaved: with 800 frames, the left is
            // at 0 to 799 and the right at 800 to 1599. Nothing checks the size here, so the block
            // must hold 2 * frames floats.
            base_[frames + i] = v;
        }
    }

private:
    std::size_t bytes_;
    int fd_ = -1;
    float* base_ = nullptr;
};

// The program in capture mode with its three standard streams on pipes.
class Recorder {
public:
    Recorder(const std::vector<std::string>& args, const std::string& dataHome, bool withDisplay = true) {
        int in[2], output[2], errors[2];
        if (pipe(in) || pipe(output) || pipe(errors)) return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            // The inherited XDG_DATA_HOME is dropped, not just followed by a second entry, because
            // a lookup could find the old one first and the recording would land outside the
            // scratch folder.
            if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || (!withDisplay && entry.rfind("DISPLAY=", 0) == 0)) continue;
            env.push_back(entry);
        }
        env.push_back("XDG_DATA_HOME=" + dataHome);
        std::vector<char*> argv{const_cast<char*>(QV_HOST_PROGRAM)}, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Pointers are taken once `env` is complete: a later push_back could move the strings and
        // leave envp dangling. `env` and `args` must outlive the spawn call.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
        // After the dup2 steps the child needs none of the original ends. If it kept in[1], it
        // would hold its own input open and never see the end of it.
        for (int fd : {in[0], in[1], output[0], output[1], errors[0], errors[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        if (posix_spawn(&pid_, QV_HOST_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends; with output[1] or errors[1] still open here, the
        // streams would not reach their end when the child exits.
        close(in[0]);
        close(output[1]);
        close(errors[1]);
        in_ = in[1];
        out_ = output[0];
        err_ = errors[0];
    }
    ~Recorder() {
        closeInput();
        // A child that finish() has already reaped must not be signalled, since its pid may belong
        // to another process by now. Otherwise it is killed and then waited for, so no zombie
        // stays behind.
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_})
            if (fd >= 0) close(fd);
    }
    bool started() const { return pid_ > 0; }

    /// Sends one command and waits for its acknowledgement on standard output.
    ::testing::AssertionResult command(char c) {
        if (write(in_, &c, 1) != 1) return ::testing::AssertionFailure() << "the command '" << c << "' was not taken";
        const char wanted = static_cast<char>(c - 'a' + 'A');
        const bool got = waitFor(
            [&] {
                drain(10);
                return !out.empty() && out.back() == wanted;
            },
            20s);
        if (!got)
            return ::testing::AssertionFailure()
                   << "the acknowledgement '" << wanted << "' came within 20 s; standard output so far: " << out
                   << "; standard error: " << err;
        return ::testing::AssertionSuccess();
    }
    void closeInput() {
        if (in_ >= 0) close(in_);
        // Marks the input as closed, so that finish() and the destructor can both call this
        // without closing a reused descriptor.
        in_ = -1;
    }
    /// Waits for the exit (reading both streams to their end); its status, or -1.
    int finish() {
        closeInput();
        int status = 0;
        const bool ended = waitFor(
            [&] {
                // Reading goes on during the wait, because a child blocked on a full pipe could
                // not exit.
                drain(10);
                return waitpid(pid_, &status, WNOHANG) == pid_;
            },
            30s);
        if (!ended) return -1;
        ended_ = true;
        // What the child wrote just before it exited may still be in the pipes; each pass takes up
        // to 4096 bytes from each stream.
        drain(0);
        drain(0);
        // A death by signal becomes 128 plus its number, such as 137 for SIGKILL, and so can't be
        // mistaken for the 0 or 1 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Everything read since the start; nothing clears it, so tests can compare the whole
    // transcript.
    std::string out, err;

private:
    void drain(int waitMs) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (poll(fds, 2, waitMs) <= 0) return;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            // When the writer has closed its end, poll may report POLLHUP without POLLIN. The read
            // then returns 0 and nothing is appended.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    pid_t pid_ = 0;
    int in_ = -1, out_ = -1, err_ = -1;
    bool ended_ = false;
};

std::string hex(unsigned long id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lX", id);
    return text;
}

// GoogleTest builds a new fixture object for each test, so each has its own scratch folder and
// finds no recording from another.
class CaptureModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(XServer::get().running()) << "Xvfb could not be started (scripts/setup installs it)";
        ASSERT_FALSE(data.path.empty());
    }
    std::string file() const { return data / "Quorvenda/Quorvenda.mp4"; }
    ScratchFolder data;
};

TEST_F(CaptureModeTest, EachCommandIsEchoedAndAcknowledgedInOrderAndQuitEndsTheFile) {
    ClientWindow window(321, 241);
    ASSERT_TRUE(waitUntil(
        "the client window is viewable", [&] { return window.shown(); }, 10s));
    Block block;
    ASSERT_TRUE(block.ready());
    Recorder recorder({"-capture", hex(window.id()), "48000"}, data.path);
    ASSERT_TRUE(recorder.started());
    std::int64_t sample = 0;
    for (char c : std::string("aaavq")) {
        // 800 samples are one sixtieth of a second at 48000 Hz. The comma ties both steps to the
        // `if`, so `sample` moves on for 'a' alone.
        if (c == 'a') block.fill(sample, 800, 48000, true), sample += 800;
        ASSERT_TRUE(recorder.command(c));
    }
    EXPECT_EQ(recorder.finish(), 0);
    // Standard error carries each command's letter and then its capital; standard output has the
    // capitals, with the stop message ahead of the final Q.
    EXPECT_EQ(recorder.err, "aAaAaAvVqQ");
    EXPECT_EQ(recorder.out, "AAAVVideo Stop.\nQ");
    // The odd width of 321 comes out as 322, since 4:2:0 video stores colour at half the width and
    // height and needs even sizes.
    EXPECT_EQ(probe(file())["stream0.width"], "322");
    // The block this run opened is the controller's: it stays.
    struct stat status {};
    EXPECT_EQ(fstat(block.fd(), &status), 0);
}

TEST_F(CaptureModeTest, TwoSecondsOfPicturesAndToneLineUpFrameByFrame) {
    ClientWindow window(321, 241);
    ASSERT_TRUE(waitUntil(
        "the client window is viewable", [&] { return window.shown(); }, 10s));
    // Without a block of the controller's, the program makes its own and removes it at the end.
    shm_unlink(Host::kSharedBlockName);
    Recorder recorder({"-capture", hex(window.id()), "48000"}, data.path);
    ASSERT_TRUE(recorder.started());
    ASSERT_TRUE(recorder.command('a'));  // the block exists once the first command is answered
    const int fd = shm_open(Host::kSharedBlockName, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    auto* base = static_cast<float*>(mmap(nullptr, Host::kSharedBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    close(fd);
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_TRUE(recorder.command('v'));
    // Frame 0 was the 'a' sent before the block was mapped and the 'v' after it. With 119 more
    // rounds the file has 120 pictures and 96000 samples, two seconds of each.
    for (int frame = 1; frame < 120; ++frame) {
        const bool late = frame >= 60;
        // Picture and sound change on the same frame: 60 pictures at 60 a second and 60 * 800 =
        // 48000 samples both end at 1.0 s.
        if (frame == 60) window.paint(true);
        for (int i = 0; i < 800; ++i) {
            const float v =
                late ? 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * (frame * 800 + i) / 48000)) : 0.0f;
            base[i] = base[800 + i] = v;
        }
        ASSERT_TRUE(recorder.command('a'));
        ASSERT_TRUE(recorder.command('v'));
    }
    munmap(base, Host::kSharedBlockBytes);
    ASSERT_TRUE(recorder.command('q'));
    EXPECT_EQ(recorder.finish(), 0);
    std::string trace;
    for (int i = 0; i < 120; ++i) trace += "aAvV";
    EXPECT_EQ(recorder.err, trace + "qQ");
    EXPECT_LT(shm_open(Host::kSharedBlockName, O_RDONLY, 0), 0) << "the block this run made is gone";

    auto p = probe(file());
    EXPECT_EQ(p["stream0.codec_name"], "h264");
    EXPECT_EQ(p["stream0.pix_fmt"], "yuv420p");
    EXPECT_EQ(p["stream0.width"], "322");
    EXPECT_EQ(p["stream0.height"], "242");
    EXPECT_EQ(p["stream0.r_frame_rate"], "60/1");
    EXPECT_EQ(p["stream1.codec_name"], "aac");
    EXPECT_EQ(p["stream1.sample_rate"], "48000");
    EXPECT_EQ(p["stream1.channels"], "2");
    EXPECT_NEAR(std::atof(p["stream0.duration"].c_str()), 2.0, 1.0 / 60 + 1e-6);
    // AAC codes 1024 samples to a packet, so the length may round up: 96000 samples need 94
    // packets, or 2.0053 s, still within one picture's time.
    EXPECT_NEAR(std::atof(p["stream1.duration"].c_str()), 2.0, 1.0 / 60 + 1e-6);

    int status = -1;
    const std::string wav = data / "sound.wav";
    runShell("ffmpeg -v error -y -i '" + file() + "' -vn '" + wav + "'", &status);
    ASSERT_EQ(status, 0);
    // -12.04 dB is an amplitude of 0.25, half the 0.5 written to the block: the recording is
    // expected at half the block's level.
    EXPECT_NEAR(20 * std::log10(soxStat(wav, "Maximum amplitude")), -12.04, 0.5);
    // sox derives this from the ratio of the sample-to-sample change to the level. The silent
    // first second adds to neither, so it doesn't shift the result.
    EXPECT_NEAR(soxStat(wav, "Rough   frequency"), 440.0, 2.0);
    // Where the tone begins: the first sample above a tenth of its level, against picture 60.
    const std::string raw = data / "sound.raw";
    runShell("ffmpeg -v error -y -i '" + file() + "' -vn -ac 1 -f s16le '" + raw + "'", &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::int16_t> samples;
    for (std::int16_t s; in.read(reinterpret_cast<char*>(&s), sizeof s);) samples.push_back(s);
    // The recorded peak is about 0.25 * 32767 = 8192, so 800 is roughly a tenth. A 440 Hz sine
    // passes it within two samples of its start. With no tone at all, `first` ends at the sample
    // count, near 2 s, and the check fails.
    std::size_t first = 0;
    while (first < samples.size() && std::abs(samples[first]) < 800) ++first;
    EXPECT_NEAR(static_cast<double>(first) / 48000.0, 1.0, 1.0 / 60);

    // The first picture, the last before the repaint and the first after it: a shift by a single
    // picture would show.
    for (int frame : {0, 59, 60}) {
        const std::string png = data / ("frame" + std::to_string(frame) + ".png");
        // The backslash reaches ffmpeg, where a bare comma would end the select filter and start
        // another.
        runShell("ffmpeg -v error -y -i '" + file() + "' -vf 'select=eq(n\\," + std::to_string(frame) +
                     ")' -frames:v 1 '" + png + "'",
                 &status);
        ASSERT_EQ(status, 0);
        if (frame < 60) {
            EXPECT_TRUE(near(pixelAt(png, 80, 120), 255, 0, 0, 8)) << "frame " << frame;
            EXPECT_TRUE(near(pixelAt(png, 240, 120), 0, 0, 255, 8)) << "frame " << frame;
        } else {
            EXPECT_TRUE(near(pixelAt(png, 160, 120), 0, 255, 0, 8));
        }
    }
}

TEST_F(CaptureModeTest, UnusableRequestsExitWithOneLineOnStandardErrorAndLeaveTheOlderFile) {
    ClientWindow window(64, 48);
    ASSERT_TRUE(waitUntil(
        "the client window is viewable", [&] { return window.shown(); }, 10s));
    std::filesystem::create_directories(data / "Quorvenda");
    { std::ofstream(file()) << "older"; }
    // Each row spoils one thing in an otherwise usable request, so the refusal can be put down to
    // that thing.
    struct Case {
        const char* what;
        std::string window;
        const char* rate;
        bool display;
        std::size_t blockBytes;  // 0: no block of the controller's
        mode_t mode;
        bool foreign;
    } cases[] = {
        {"a rate above 384 kHz", hex(window.id()), "1000000", true, 0, 0600, false},
        {"a rate below 8 kHz", hex(window.id()), "7999", true, 0, 0600, false},
        {"an unknown window", "0x7777777", "48000", true, 0, 0600, false},
        {"no display", hex(window.id()), "48000", false, 0, 0600, false},
        {"a 4 KiB block", hex(window.id()), "48000", true, 4096, 0600, false},
        {"a block others may read", hex(window.id()), "48000", true, Host::kSharedBlockBytes, 0644, false},
        {"a block of another user", hex(window.id()), "48000", true, Host::kSharedBlockBytes, 0600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the recorder and so destroyed after it: the child is gone before the
        // block is unlinked, and the next case starts without it.
        std::unique_ptr<Block> block;
        if (c.blockBytes) {
            block = std::make_unique<Block>(c.blockBytes, c.mode);
            ASSERT_TRUE(block->ready());
            if (c.foreign && fchown(block->fd(), 65534, 65534) != 0) continue;  // only root can give it away
        } else {
            shm_unlink(Host::kSharedBlockName);
        }
        Recorder recorder({"-capture", c.window, c.rate}, data.path, c.display);
        ASSERT_TRUE(recorder.started());
        // No command is sent, and finish() closes the input. A usable request would end with 0
        // that way, so 1 shows the refusal.
        EXPECT_EQ(recorder.finish(), 1);
        EXPECT_EQ(recorder.out, "");
        EXPECT_EQ(std::count(recorder.err.begin(), recorder.err.end(), '\n'), 1) << recorder.err;
        EXPECT_EQ(recorder.err.back(), '\n');
        EXPECT_EQ(runShell("cat '" + file() + "'"), "older");
        if (!c.blockBytes) {
            EXPECT_LT(shm_open(Host::kSharedBlockName, O_RDONLY, 0), 0) << "no block is left";
        }
    }
    EXPECT_EQ(data.listing(), "Quorvenda\n");
    // The older recording is the sole entry, so a refused start must leave no partial or temporary
    // file beside it.
    EXPECT_EQ(runShell("ls -A '" + data / "Quorvenda" + "'"), "Quorvenda.mp4\n");
}

TEST_F(CaptureModeTest, TheEndOfInputFinishesAReadableFile) {
    ClientWindow window(64, 48);
    ASSERT_TRUE(waitUntil(
        "the client window is viewable", [&] { return window.shown(); }, 10s));
    // Never filled: ftruncate gives zeroed memory, so the three blocks of sound are silence.
    Block block;
    Recorder recorder({"-capture", hex(window.id()), "44100"}, data.path);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(recorder.command('a'));
    EXPECT_EQ(recorder.finish(), 0);
    EXPECT_EQ(recorder.out, "AAAVideo Stop.\n");
    // No picture was asked for: the file holds the sound (ffprobe lists only streams with data).
    auto p = probe(file());
    const std::string sound = p["stream0.codec_name"] == "aac" ? "stream0." : "stream1.";
    EXPECT_EQ(p[sound + "codec_name"], "aac");
    EXPECT_EQ(p[sound + "sample_rate"], "44100");
    // At 44100 Hz a sixtieth of a second is 735 samples; three commands give 2205, or 0.05 s.
    EXPECT_NEAR(std::atof(p[sound + "duration"].c_str()), 3.0 / 60, 1.0 / 60);
}

TEST_F(CaptureModeTest, WhatIsOffTheScreenUnmappedOrGoneIsRecordedBlackAndTheRecordingGoesOn) {
    // Half off the screen: its red half is not on it and comes out black, its blue half shows.
    auto window = std::make_unique<ClientWindow>(64, 48, -32);
    ASSERT_TRUE(waitUntil(
        "the client window is viewable", [&] { return window->shown(); }, 10s));
    Block block;
    Recorder recorder({"-capture", hex(window->id()), "48000"}, data.path);
    ASSERT_TRUE(recorder.command('v'));
    window->hide();
    ASSERT_TRUE(recorder.command('v'));
    // Closing the display makes the server finish the destroy request first, so the next 'v' meets
    // an id that no longer exists, not just an unmapped window.
    window.reset();
    ASSERT_TRUE(recorder.command('v'));
    ASSERT_TRUE(recorder.command('q'));
    EXPECT_EQ(recorder.finish(), 0);
    EXPECT_EQ(recorder.err, "vVvVvVqQ");
    for (int frame : {0, 1, 2}) {
        int status = -1;
        const std::string png = data / ("gone" + std::to_string(frame) + ".png");
        runShell("ffmpeg -v error -y -i '" + file() + "' -vf 'select=eq(n\\," + std::to_string(frame) +
                     ")' -frames:v 1 '" + png + "'",
                 &status);
        ASSERT_EQ(status, 0);
        if (frame == 0) {
            // At x = -32 the columns 0 to 31, the whole red half, lie left of the screen. Column
            // 12 is among them, while 48 is in the visible blue half.
            EXPECT_TRUE(near(pixelAt(png, 12, 24), 0, 0, 0, 8)) << "the part off the screen";
            EXPECT_TRUE(near(pixelAt(png, 48, 24), 0, 0, 255, 8));
        } else {
            EXPECT_TRUE(near(pixelAt(png, 16, 24), 0, 0, 0, 8)) << "frame " << frame;
        }
    }
}

}  // namespace
}  // namespace TQ::test
