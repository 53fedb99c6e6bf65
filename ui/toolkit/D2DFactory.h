// The one process-wide graphics factory every off-screen ("Direct2D" kind) drawing context
// shares. On this platform it holds the private font configuration; its use count keeps it
// alive while any context (or the editor) uses it.
#pragma once

typedef struct _FcConfig FcConfig;

namespace DirectX {

class Factory {
public:
    /// Takes one use, making the factory when there is none (use count 1).
    static Factory* acquire();
    /// Drops one use; the last one shuts the factory down. A release without a use is a
    /// programming error and changes nothing.
    static void release();
    /// The factory, or null when none exists.
    static Factory* instance();

    int useCount() const { return uses; }
    FcConfig* fontConfig() const { return fonts; }

private:
    Factory();
    ~Factory();

    FcConfig* fonts = nullptr;
    int uses = 0;
};

}  // namespace DirectX
