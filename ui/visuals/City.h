// The splash's 3-D city: a block of fourteen tall buildings on a black ground, a flat logo beside
// them and a suburb of low houses whose density falls off with the distance from the block; three
// lights that swing in and orbit, a camera that descends and later circles. `build` makes the
// geometry and every animation; `restart` rewinds the animations of a built city for the next
// show without building it again. The houses stay flat and transparent until the splash raises
// them with the library's progress.
//
// Everything here runs on the thread that draws the splash (the user-interface thread); random
// numbers come from that thread's project generator, so a seeded generator gives the same city.
#pragma once

#include "engine/draw/RichText.h"
#include "ui/visuals/Scene.h"

#include <string>
#include <vector>

namespace DirectX {

class SplashCity {
public:
    static constexpr int kGridCells = 25;  // 5 x 5 cells, 20 of them (4 rows) used
    static constexpr int kLights = 3;
    // The suburb's candidate cells: i across (x), j along (z); the centre block is left free.
    static constexpr int kFirstI = -47, kLastI = 47;
    static constexpr int kFirstJ = -48, kLastJ = 47;
    static constexpr float kGroundY = -0.01f;
    static constexpr float kBuildingStart = 0.001f;

    static const char* const kGround;    // "Shadow Surface"
    static const char* const kBuilding;  // "Building"
    static const char* const kLogo;      // "m"
    static const char* const kSuburb;    // "Suburb"

    SplashCity();

    /// Whether a cell of the central grid (5 r + c) holds a building.
    static bool occupied(int cell);
    /// Whether the suburb cell lies in the centre block that no house takes.
    static bool inCentre(int i, int j) { return j >= -4 && j <= 4 && i >= -4 && i <= 3; }
    /// The corner of a suburb cell's house on the ground.
    static float houseX(int i) { return -33.15f + 0.7f * static_cast<float>(i + 47); }
    static float houseZ(int j) { return -28.7f + 0.6f * static_cast<float>(j + 48); }

    /// Builds the mesh (handed to the scene's model, whose buffers the scene makes at its first
    /// draw) and sets every animation: one random number per building, then one per suburb
    /// candidate cell.
    void build();
    /// Rewinds the animations of a built city: the buildings start low and rise again (a new
    /// random height each), the houses are flat and transparent, lights and camera start over.
    void restart();

    int houseCount() const { return static_cast<int>(suburbHeight.size()); }
    /// Writes the height into the upper corners of a box group; false when there is no group.
    bool setTop(const std::string& name, int number, float height);
    /// Colours every vertex of a group; false when there is no group.
    bool setColour(const std::string& name, int number, const Float4& colour);
    /// The height of a box group's top, or -1 without the group.
    float top(const std::string& name, int number) const;

    Scene scene;
    TQ::Anim<float> cityFade;   // the tall buildings' alpha
    TQ::Anim<float> titleFade;  // the title card's alpha
    TQ::Anim<float> buildingHeight[kGridCells];
    TQ::Anim<float> lightSpin[kLights];  // radians per frame about the y axis once settled
    std::vector<TQ::Anim<float>> suburbHeight;
    std::vector<Float4> suburbColour;
    TQ::AnimText title;  // the product title

private:
    void setAmbient();
    void setLights();
    void setTitleFade();
    void riseBuilding(int cell);
};

}  // namespace DirectX
