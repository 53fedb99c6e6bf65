// Capture mode's outside data: the arguments after "-capture", the controller's command bytes and
// the floats of the shared block, over a recorder in memory. Whatever arrives, an accepted rate
// reads only the block's floats, every command read is traced and acknowledged in order, the
// file is finished exactly once, and each sample is the saturated conversion of its float.
#include "host/CaptureMode.h"
#include "tests/host/logic/MemoryCapture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Three parts split by zero bytes: the argument tokens (space-separated), the commands, the floats.
    const std::string all(reinterpret_cast<const char*>(data), size);
    const std::size_t first = all.find('\0');
    const std::size_t second = first == std::string::npos ? std::string::npos : all.find('\0', first + 1);
    const std::string arguments = all.substr(0, first);
    const std::string commands =
        first == std::string::npos
            ? std::string()
            : all.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const std::string floats = second == std::string::npos ? std::string() : all.substr(second + 1);

    std::vector<std::string> tokens{"Quorvenda", "-capture"};
    for (std::size_t at = 0; at < arguments.size();) {
        const std::size_t end = std::min(arguments.find(' ', at), arguments.size());
        if (end > at) tokens.push_back(arguments.substr(at, end - at));
        at = end + 1;
    }
    const TQ::Host::HostCommandLine line = TQ::Host::parseHostCommandLine(tokens, arguments);
    if (!line.capture) std::abort();
    const std::uint32_t rate = line.captureRequest.rate;
    if (!TQ::Host::captureRateAccepted(rate)) return 0;

    const std::size_t n = rate / 60;
    // The block exactly as long as one picture's audio: a read past it is an overflow.
    std::vector<float> block(2 * n, 0.0f);
    std::memcpy(block.data(), floats.data(), std::min(floats.size(), block.size() * sizeof(float)));

    TQ::test::MemoryCapture capture;
    if (!capture.startForWindow("memory.mp4", line.captureRequest.window, static_cast<int>(rate))) std::abort();
    std::size_t next = 0;
    std::string trace, acknowledged;
    TQ::Host::CaptureStreams streams;
    streams.readByte = [&] { return next < commands.size() ? static_cast<unsigned char>(commands[next++]) : -1; };
    streams.acknowledge = [&](char c) {
        acknowledged += c;
        return true;
    };
    streams.trace = [&](char c) { trace += c; };
    const int status =
        TQ::Host::runCaptureCommands(capture, block.data(), block.size(), rate, line.captureRequest.window, streams);
    if (status != 0 || capture.stops != 1) std::abort();

    // What was read of the commands, in order: each letter traced, then acknowledged.
    std::string expected, expectedAcks;
    for (std::size_t i = 0; i < next; ++i) {
        const char c = commands[i];
        if (c != 'a' && c != 'v' && c != 'q') continue;
        const char upper = static_cast<char>(c - 'a' + 'A');
        expected += c;
        expected += upper;
        expectedAcks += upper;
        if (c == 'q') break;
    }
    if (trace != expected || acknowledged != expectedAcks) std::abort();
    for (std::size_t b = 0; b < static_cast<std::size_t>(capture.blocks); ++b)
        for (std::size_t i = 0; i < n; ++i) {
            if (capture.samples[b * 2 * n + 2 * i] != TQ::DirectX::captureSample(block[i]) ||
                capture.samples[b * 2 * n + 2 * i + 1] != TQ::DirectX::captureSample(block[n + i]))
                std::abort();
        }
    return 0;
}
