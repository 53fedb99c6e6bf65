#include "host/CaptureMode.h"

#include "platform/Folders.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace TQ::Host {

namespace {

// The controller's block: ours only (this user, no access for others) and large enough, so a
// block of another user or a small object (whose reads past its end would be SIGBUS) is refused.
// One this run made is removed again at the end.
class SharedBlock {
public:
    ~SharedBlock() {
        if (base_) munmap(base_, kSharedBlockBytes);
        if (made_) shm_unlink(kSharedBlockName);
    }

    bool open(std::string& why) {
        int fd = shm_open(kSharedBlockName, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            made_ = true;
            // The creation mode passed the umask; this makes it exactly ours.
            if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(kSharedBlockBytes)) != 0) {
                why = std::string("cannot size the shared block: ") + std::strerror(errno);
                ::close(fd);
                return false;
            }
        } else if (errno == EEXIST) {
            fd = shm_open(kSharedBlockName, O_RDWR, 0);
            if (fd < 0) {
                why = std::string("cannot open the shared block: ") + std::strerror(errno);
                return false;
            }
            struct stat status {};
            const bool statted = fstat(fd, &status) == 0;
            if (!statted || status.st_uid != geteuid() || (status.st_mode & 077) != 0 ||
                static_cast<std::size_t>(status.st_size) < kSharedBlockBytes) {
                why = !statted                      ? std::string("cannot read the shared block")
                      : status.st_uid != geteuid()  ? std::string("the shared block belongs to another user")
                      : (status.st_mode & 077) != 0 ? std::string("the shared block is open to other users")
                                                    : "the shared block holds " + std::to_string(status.st_size) +
                                                          " bytes, fewer than " + std::to_string(kSharedBlockBytes);
                ::close(fd);
                return false;
            }
        } else {
            why = std::string("cannot create the shared block: ") + std::strerror(errno);
            return false;
        }
        void* base = mmap(nullptr, kSharedBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (base == MAP_FAILED) {
            why = std::string("cannot map the shared block: ") + std::strerror(errno);
            return false;
        }
        base_ = base;
        // The controller fills it for each 'a' from now on.
        std::memset(base_, 0, kSharedBlockBytes);
        return true;
    }

    const float* floats() const { return static_cast<const float*>(base_); }

private:
    void* base_ = nullptr;
    bool made_ = false;
};

int refuse(const std::string& why) {
    std::fprintf(stderr, "Quorvenda: capture mode: %s\n", why.c_str());
    return 1;
}

}  // namespace

int runCaptureCommands(System::ICapture& capture, const float* block, std::size_t blockFloats, std::uint32_t rate,
                       std::uint64_t window, const CaptureStreams& streams) {
    const std::size_t n = rate / static_cast<std::uint32_t>(DirectX::captureFrameRate);
    const bool readable = block && 2 * n <= blockFloats;
    // A copy of the block: the recorder never reads memory another process may be writing.
    std::vector<float> audio(2 * n, 0.0f);
    for (;;) {
        const int command = streams.readByte();
        if (command < 0) break;
        if (command == 'a') {
            streams.trace('a');
            if (readable) std::memcpy(audio.data(), block, 2 * n * sizeof(float));
            capture.writeAudio(audio.data(), audio.data() + n, static_cast<int>(n));
            if (!streams.acknowledge('A')) break;
            streams.trace('A');
        } else if (command == 'v') {
            streams.trace('v');
            capture.grabWindow(window);
            if (!streams.acknowledge('V')) break;
            streams.trace('V');
        } else if (command == 'q') {
            streams.trace('q');
            const bool saved = capture.stop();
            if (streams.acknowledge('Q')) streams.trace('Q');
            return saved ? 0 : 1;
        }
    }
    // The end of input, or a controller that stopped reading: the file is finished all the same.
    return capture.stop() ? 0 : 1;
}

int runCaptureMode(const CaptureRequest& request) {
    if (!captureRateAccepted(request.rate))
        return refuse("the sample rate " + std::to_string(request.rate) + " Hz is outside " +
                      std::to_string(kLowestCaptureRate) + " to " + std::to_string(kHighestCaptureRate) + " Hz");
    // A controller that closed its end makes a write fail, not end the process unfinished.
    signal(SIGPIPE, SIG_IGN);
    std::string path;
    if (!TQ::getUserDataPath(path, "Quorvenda.mp4")) return refuse("there is no user data folder");
    SharedBlock shared;
    std::string why;
    if (!shared.open(why)) return refuse(why);
    DirectX::Capture capture;
    if (!capture.startForWindow(path, request.window, static_cast<int>(request.rate)))
        return refuse("cannot record window 0x" + [&] {
            char hex[32];
            std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(request.window));
            return std::string(hex);
        }() + ": " + capture.lastError());

    CaptureStreams streams;
    streams.readByte = [] {
        unsigned char byte = 0;
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
            if (got == 1) return static_cast<int>(byte);
            if (got < 0 && errno == EINTR) continue;
            return -1;
        }
    };
    streams.acknowledge = [](char letter) { return std::fputc(letter, stdout) != EOF && std::fflush(stdout) == 0; };
    streams.trace = [](char letter) {
        std::fputc(letter, stderr);
        std::fflush(stderr);
    };
    return runCaptureCommands(capture, shared.floats(), kSharedBlockBytes / sizeof(float), request.rate, request.window,
                              streams);
}

}  // namespace TQ::Host
