// A test-only client of the platform frame: paints a solid body and records what reaches it.
#pragma once

#include "platform/x11/Frame.h"

#include <cstdio>
#include <string>
#include <vector>

namespace TQ::test {

class RecordingPanel : public X11::FrameClient {
public:
    explicit RecordingPanel(unsigned body = 0x404145) : body_(body) {}

    void paint(cairo_t* cr, int, int) override {
        cairo_set_source_rgb(cr, ((body_ >> 16) & 255) / 255.0, ((body_ >> 8) & 255) / 255.0, (body_ & 255) / 255.0);
        cairo_paint(cr);
        ++paints;
    }
    // Moves without a button are left out: the tables compare presses, drags and releases.
    void mouse(int, int, int flags) override {
        if (flags) events.push_back(hex("m", flags));
    }
    void wheel(int, int, float v, float h) override {
        char text[32];
        std::snprintf(text, sizeof text, "w%+g,%+g", v, h);
        events.emplace_back(text);
    }
    void key(const KeyCode& k) override { keys.push_back(k); }
    void resized(int w, int h) override {
        width = w;
        height = h;
    }

    std::vector<std::string> events;
    std::vector<KeyCode> keys;
    int paints = 0;
    int width = 0, height = 0;

private:
    static std::string hex(const char* prefix, int v) {
        char text[16];
        std::snprintf(text, sizeof text, "%s%x", prefix, v);
        return text;
    }
    unsigned body_;
};

}  // namespace TQ::test
