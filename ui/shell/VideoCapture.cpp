// The editor's capture over the media layer's recorder: the capture factory's first value.
#include "ui/shell/VideoCapture.h"

#include "engine/support/MessageSink.h"
#include "platform/media/Capture.h"

namespace TQ::DirectX {

namespace {

class WindowCapture final : public ExportCapture {
public:
    void setWindow(std::uint64_t window) override { window_ = window; }
    bool start(const std::string& path, int sampleRate) override {
        if (recorder_.startForWindow(path, window_, sampleRate)) return true;
        postMessage("Exporting... failed: " + recorder_.lastError(), kStatusMessage, -1.0f);
        return false;
    }
    bool lockAudioBuffer() override {
        cursor_ = recorder_.lockAudioBuffer();
        return cursor_ != nullptr;
    }
    void writeAudioFrames(const float* left, const float* right, int frames) override {
        if (cursor_) recorder_.writeAudioFrames(cursor_, left, right, frames);
    }
    void writeAudioSample() override {
        recorder_.writeAudioSample();
        cursor_ = nullptr;
    }
    bool grabFrame() override { return recorder_.grabWindow(window_); }
    void stop() override {
        if (recorder_.recording() && !recorder_.stop())
            postMessage("Exporting... failed: " + recorder_.lastError(), kStatusMessage, -1.0f);
    }

private:
    Capture recorder_;
    std::uint64_t window_ = 0;
    std::uint8_t* cursor_ = nullptr;
};

}  // namespace

std::unique_ptr<ExportCapture> makeWindowCapture() {
    // The first export loads FFmpeg's libraries; a host that never exports loads no codecs.
    if (!Media::encodersAvailable()) return nullptr;
    return std::make_unique<WindowCapture>();
}

}  // namespace TQ::DirectX
