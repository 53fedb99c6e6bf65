// qvtool scene box [--size WxH] [--fade A] OUT.png
//     a white box on a grey ground, lit by one white light above left, seen by a camera in front
//     and above; the 3-D picture drawn into a transparent drawing context and written as a PNG.
// qvtool scene boxes N [--size WxH] [--fade A] OUT.png
//     N white boxes in rows on the same ground.
// The default size is 320 x 240; A is the camera's fade (the picture's opacity, 1 by default).
// Exit code 1 without a 3-D device (the reason on stderr) or when the PNG cannot be written.
#include "tools/QvtoolScene.h"

#include "platform/gl/Device.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/D2DFactory.h"
#include "ui/toolkit/DrawInspection.h"
#include "ui/visuals/BuiltInScenes.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace Qvtool {

const char* const kSceneUsage = "       qvtool scene box|boxes N [--size WxH] [--fade A] OUT.png\n";

namespace {

bool readInt(const char* text, int& out, int most) {
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && p == end && out > 0 && out <= most;
}

bool readSize(const char* text, int& w, int& h) {
    const char* x = std::strchr(text, 'x');
    if (!x) return false;
    const std::string first(text, x);
    return readInt(first.c_str(), w, 4096) && readInt(x + 1, h, 4096);
}

bool readFloat(const char* text, float& out) {
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && p == end && out >= 0 && out <= 1;
}

}  // namespace

int scene(int argc, char** argv) {
    int i = 1;
    if (i >= argc) return 2;
    const std::string kind = argv[i++];
    int boxes = 1;
    if (kind == "boxes") {
        if (i >= argc || !readInt(argv[i++], boxes, 100000)) return 2;
    } else if (kind != "box") {
        return 2;
    }
    int width = 320, height = 240;
    float fade = 1;
    const char* out = nullptr;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (!readSize(argv[++i], width, height)) return 2;
        } else if (std::strcmp(argv[i], "--fade") == 0 && i + 1 < argc) {
            if (!readFloat(argv[++i], fade)) return 2;
        } else if (!out && argv[i][0] != '-') {
            out = argv[i];
        } else {
            return 2;
        }
    }
    if (!out) return 2;

    TQ::D2DDrawContext context(width, height, 0, 5);
    std::string why;
    if (!DirectX::Factory::instance()->graphics(&why)) {
        std::fprintf(stderr, "ERROR: no 3-D rendering: %s\n", why.c_str());
        return 1;
    }
    DirectX::Scene scene;
    if (kind == "box") DirectX::buildBoxScene(scene);
    else DirectX::buildBoxesScene(scene, boxes);
    // The first draw prepares the scene (placing the camera at its start); the picture drawn
    // is the second, with the scene's own camera.
    context.drawScene(&scene);
    if (!scene.isReady()) {
        std::fprintf(stderr, "ERROR: the scene could not be prepared\n");
        return 1;
    }
    DirectX::placeSceneCamera(scene, fade);
    context.clear(0);
    context.drawScene(&scene);
    if (!TQ::Inspection::savePng(&context, out)) {
        std::fprintf(stderr, "ERROR: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

}  // namespace Qvtool
