// Video export: a worker thread plays the engine itself, one picture's worth of audio at a
// time, and has the user-interface thread paint each picture before the capture takes it; then
// the capture is offered to the user and moved where they choose.
#include "engine/support/MessageSink.h"
#include "platform/Files.h"
#include "platform/Mutex.h"
#include "platform/media/Mp4Writer.h"
#include "ui/shell/PluginEditor.h"
#include "ui/shell/VideoCapture.h"
// Last: Xlib's macros (Status) clash with the engine's names.
#include "platform/x11/Connection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace TQ {

namespace DirectX {
namespace {
// The media layer's recorder until a test installs another.
std::atomic<CaptureFactory> gFactory{&makeWindowCapture};
}

std::unique_ptr<ExportCapture> makeCapture() {
    const CaptureFactory factory = gFactory.load();
    return factory ? factory() : nullptr;
}

CaptureFactory setCaptureFactory(CaptureFactory factory) { return gFactory.exchange(factory); }

}  // namespace DirectX

namespace {

constexpr int kFramesPerSecond = 60;
constexpr const char* kExportError = "File could not be saved.\nCheck location and file permissions and try again.";

void status(const char* text, float value) { postMessage(text, kStatusMessage, value); }

}  // namespace

bool PluginEditor::isExportingVideo() { return videoRunning.load(); }

void PluginEditor::startVideoWorker() {
    if (videoThread_.joinable()) {
        if (videoRunning.load()) return;
        videoThread_.join();
    }
    videoStop_ = false;
    videoFailed_ = false;
    videoFailure_ = nullptr;
    videoFrames = 0;
    videoRunning = true;
    // Read here, on the thread that owns the window: the worker never touches the frame.
    videoWindow_ = main_ ? static_cast<std::uint64_t>(main_->client().window().handle()) : 0;
    {
        std::lock_guard<std::mutex> lock(paintLock_);
        paintWanted_ = false;
        paintDone_ = false;
    }
    videoThread_ = std::thread([this] { videoExportWorker(); });
}

void PluginEditor::stopVideoWorker() {
    if (!videoThread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(paintLock_);
        videoStop_ = true;
    }
    painted_.notify_all();
    // Every wait of the worker is bounded, so this ends.
    videoThread_.join();
    // The engine is reset here, on the thread that otherwise drives it, never by the worker.
    engine().reset(true);
    // After the reset's own status line, so that the user sees why the export ended.
    if (const char* failure = videoFailure_.exchange(nullptr)) status(failure, -1.0f);
}

void PluginEditor::finishVideoExport() {
    stopVideoWorker();
    const std::string capture = engine().userPath() + ".mp4";
    if (!videoFailed_ && System::pathError(capture) == 0) exportVideo(capture);
    armExport(0);
}

void PluginEditor::serviceVideoWorker() {
    // A worker that ended on its own (the song is over, or it failed) is joined here.
    if (videoThread_.joinable() && !videoRunning.load()) stopVideoWorker();
    {
        std::lock_guard<std::mutex> lock(paintLock_);
        if (!paintWanted_) return;
    }
    // What each picture shows: the set list moved on by one picture, what code asked for.
    stepSetList(true);
    runCodeRequests();
    if (patternEditor) patternEditor->markDirty(true, -1);
    // Painted now: the worker grabs the window as soon as it is told the picture is done.
    if (main_) {
        main_->client().window().paintNow();
        // The worker grabs the screen on a connection of its own: the server must have drawn
        // this picture before it is told so.
        if (Display* display = X11::Connection::display()) X11::ErrorTrap(display).sync();
    }
    {
        std::lock_guard<std::mutex> lock(paintLock_);
        paintWanted_ = false;
        paintDone_ = true;
    }
    painted_.notify_all();
}

void PluginEditor::videoExportWorker() {
    Engine& e = engine();
    const int rate = static_cast<int>(e.sampleRate());
    // Pictures take floor((n + 1) * rate / 60) - floor(n * rate / 60) frames each, as the file's
    // audio blocks do: at rates 60 does not divide, a fixed rate / 60 would leave a silent frame
    // in every few blocks.
    const int longest = Media::maxBlockFrames(rate);
    const int chunk = std::max(1, longest / 5);
    const std::int32_t hostBlock = plugin_.blockSize();
    plugin_.setBlockSize(longest);
    std::unique_ptr<DirectX::ExportCapture> capture = DirectX::makeCapture();
    if (capture) capture->setWindow(videoWindow_);
    bool running = rate >= kFramesPerSecond && capture && capture->start(e.userPath() + ".mp4", rate);
    const char* failure = capture ? nullptr : "Exporting... failed: no video encoder is available.";
    const std::vector<float> silence(static_cast<std::size_t>(chunk), 0.0f);
    for (std::int64_t picture = 0; running && !videoStop_.load(); ++picture) {
        const int perPicture = Media::blockFrames(picture, rate);
        if (capture->lockAudioBuffer()) {
            for (int done = 0; done < perPicture;) {
                const int n = std::min(chunk, perPicture - done);
                // The bus is read under the song's lock that rendered it; a block not rendered
                // (lock busy, refused) is written as silence, never as the previous block again.
                MutexLock lock(*e.module, Engine::kBlockWaitMs);
                if (lock.taken() && e.processBlock(n) == Engine::kBlockDone)
                    capture->writeAudioFrames(e.output().channels[0], e.output().channels[1], n);
                else
                    capture->writeAudioFrames(silence.data(), silence.data(), n);
                done += n;
            }
            capture->writeAudioSample();
        }
        // The picture is painted on the user-interface thread; a thread that no longer paints
        // (a closed editor) ends the export instead of holding it forever.
        std::unique_lock<std::mutex> lock(paintLock_);
        paintWanted_ = true;
        paintDone_ = false;
        const bool painted = painted_.wait_for(lock, std::chrono::milliseconds(kPaintWaitMs),
                                               [this] { return paintDone_ || videoStop_.load(); });
        paintWanted_ = false;
        lock.unlock();
        if (videoStop_.load()) break;
        if (!painted || !paintDone_) {
            videoFailed_ = true;
            failure = "Exporting... failed.";
            break;
        }
        capture->grabFrame();
        ++videoFrames;
        bool listed = false;
        {
            std::lock_guard<std::mutex> listLock(setListLock);
            listed = !setList.entries.empty();
        }
        running = e.captureMode() != 0 && (listed || e.isPlaying());
    }
    if (capture) capture->stop();
    plugin_.setBlockSize(hostBlock);
    // The user-interface thread resets the engine and shows this once it has joined the worker.
    videoFailure_ = failure;
    videoRunning = false;
}

void PluginEditor::exportVideo(const std::string& capturePath) {
    void* owner = main_ ? reinterpret_cast<void*>(main_->client().window().handle()) : nullptr;
    for (;;) {
        FileDialogRequest request;
        request.kind = FileDialogRequest::Kind::save;
        request.title = "Export video...";
        request.folder = projectFolder;
        request.filters.emplace_back("MPEG 4 Video", "*.mp4");
        request.owner = owner;
        request.confirmOverwrite = false;
        std::string chosen;
        if (fileDialog(request, chosen) != FileDialogAnswer::kChosen ||
            (System::pathError(chosen) == 0 && ask("File already exists. Overwrite?", "Export to Video...",
                                                   MessageBoxType::kYesNo) != MessageBoxAnswer::kYes)) {
            status("Export... cancelled.", -1.0f);
            std::remove(capturePath.c_str());
            return;
        }
        status("Exporting...", 0.0f);
        // The capture is moved, or copied when the choice lies on another file system.
        if (System::replaceFileByMoving(chosen, capturePath)) {
            status("Exporting... complete.", -1.0f);
            return;
        }
        status("Exporting... failed.", -1.0f);
        ask(kExportError, "ERROR", MessageBoxType::kOk);
    }
}

}  // namespace TQ
