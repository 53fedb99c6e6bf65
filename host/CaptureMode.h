// Capture mode ("-capture"): the program records a window and audio that a controlling process
// places in shared memory into "Quorvenda.mp4" in the user's data folder, one command byte on
// standard input at a time: 'a' one picture's audio, 'v' the window's picture, 'q' the end.
// Standard output carries only the acknowledgements (each upper-case letter, flushed before it
// is echoed on standard error) and "Video Stop."; every problem goes to standard error.
#pragma once

#include "host/HostCommandLine.h"
#include "platform/media/Capture.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace TQ::Host {

/// The shared block the controller fills: left floats, then right floats, at its start.
inline constexpr const char* kSharedBlockName = "/QuorvendaShared";
inline constexpr std::size_t kSharedBlockBytes = 4'608'000;
/// The rates capture mode takes (a block of the highest lies well inside the shared block).
inline constexpr std::uint32_t kLowestCaptureRate = 8'000;
inline constexpr std::uint32_t kHighestCaptureRate = 384'000;

/// Whether capture mode records at `rate`.
inline bool captureRateAccepted(std::uint32_t rate) {
    return rate >= kLowestCaptureRate && rate <= kHighestCaptureRate;
}

/// The command loop's streams.
struct CaptureStreams {
    std::function<int()> readByte;          // the next command byte, or -1 at the end of input
    std::function<bool(char)> acknowledge;  // an upper-case letter to the controller; false: gone
    std::function<void(char)> trace;        // a letter on standard error
};

/// Runs commands on a started recorder until 'q', the end of input or a controller that no
/// longer reads; each of those finishes the file. `block` holds `blockFloats` floats (null: no
/// shared block, 'a' records silence). Answers the exit status: 0, or 1 when the file could not
/// be saved.
int runCaptureCommands(System::ICapture& capture, const float* block, std::size_t blockFloats, std::uint32_t rate,
                       std::uint64_t window, const CaptureStreams& streams);

/// Runs capture mode for the request to its end and answers the program's exit status: 1, with
/// one line on standard error and nothing on standard output, when the rate, the display, the
/// window, the shared block or the file is unusable.
int runCaptureMode(const CaptureRequest& request);

}  // namespace TQ::Host
