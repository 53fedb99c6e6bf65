// The video capture the editor's video export drives: it starts a file, takes the engine's audio
// per picture and the main window's picture after each paint, and ends the file. The factory
// makes the recorder of the media layer (DirectX::Capture) unless a test installs another; it opens FFmpeg's
// libraries only at the first export, so without them a capture cannot start and the status
// line says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace TQ::DirectX {

class ExportCapture {
public:
    virtual ~ExportCapture() = default;
    /// The window whose picture grabFrame takes (the main frame's); before start.
    virtual void setWindow(std::uint64_t) {}
    /// Begins the file at `path` with audio at `sampleRate`; false (the user told why) when it
    /// cannot.
    virtual bool start(const std::string& path, int sampleRate) = 0;
    /// Whether the audio buffer of the next picture can be filled now.
    virtual bool lockAudioBuffer() = 0;
    /// Appends frames of the engine's left and right output to the locked buffer.
    virtual void writeAudioFrames(const float* left, const float* right, int frames) = 0;
    /// Hands the filled buffer over (and unlocks it).
    virtual void writeAudioSample() = 0;
    /// Takes the main window's current picture as the next video frame.
    virtual bool grabFrame() = 0;
    /// Ends the file.
    virtual void stop() = 0;
};

using CaptureFactory = std::unique_ptr<ExportCapture> (*)();

/// A capture of the installed encoder (tests install fakes).
std::unique_ptr<ExportCapture> makeCapture();
/// Installs the factory (null: none, captures fail) and answers the previous one.
CaptureFactory setCaptureFactory(CaptureFactory factory);
/// The factory's first value: a recorder of the window given to setWindow, or null when
/// FFmpeg's libraries or encoders are missing.
std::unique_ptr<ExportCapture> makeWindowCapture();

}  // namespace TQ::DirectX
