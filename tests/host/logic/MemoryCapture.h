// A recorder that keeps what it is given in memory, through the recorder's own conversion: what
// capture mode's command loop does is seen without an encoder or a display.
#pragma once

#include "platform/media/Capture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TQ::test {

class MemoryCapture final : public System::ICapture {
public:
    bool start(const std::string&, int width, int height, int sampleRate) override {
        recording = width > 0 && height > 0 && sampleRate > 0;
        rate = sampleRate;
        return recording;
    }
    bool startForWindow(const std::string& path, std::uint64_t, int sampleRate) override {
        return start(path, 4, 4, sampleRate);
    }
    bool writeAudio(const float* left, const float* right, int count) override {
        if (!recording) return true;
        const int block = rate / DirectX::captureFrameRate;
        const std::size_t at = samples.size();
        samples.resize(at + static_cast<std::size_t>(block) * 2, 0);
        DirectX::convertCaptureAudio(left, right, count < block ? count : block, samples.data() + at);
        ++blocks;
        return true;
    }
    bool grabWindow(std::uint64_t) override {
        if (recording) ++pictures;
        return true;
    }
    bool stop() override {
        ++stops;
        recording = false;
        return saves;
    }
    const std::string& lastError() const override { return error; }

    bool recording = false;
    bool saves = true;
    int rate = 0;
    int blocks = 0;
    int pictures = 0;
    int stops = 0;
    std::vector<std::int16_t> samples;
    std::string error;
};

}  // namespace TQ::test
