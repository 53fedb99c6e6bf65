/*
 * Lays out the whole city as one mesh of named, numbered groups and keeps the animation curves
 * beside it, matched by the same numbers. The curves do not touch the mesh by themselves: setTop
 * and setColour write a height or colour into a group's vertices. build has to come first, because
 * restart only resets groups it finds in the mesh. Both draw random numbers in cell order, so
 * changing the order of the loops changes the city a seed gives.
 */
#include "ui/visuals/City.h"

#include "platform/Random.h"

#include <cmath>
#include <numbers>

namespace DirectX {

const char* const SplashCity::kGround = "Shadow Surface";
const char* const SplashCity::kBuilding = "Building";
const char* const SplashCity::kLogo = "m";
const char* const SplashCity::kSuburb = "Suburb";

namespace {

using A = TQ::Anim<float>;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr double kBeat = 1.667;  // the city's timings are multiples of about 5/3 s
constexpr double kTwoBeats = 3.334;
constexpr double kThreeBeats = 5.001;

// Upper corners among the first 32 vertices of a box as Mesh::addBox lays them out (back, front,
// left, right, top): bit i set for vertex i.
constexpr std::uint32_t kTopCorners = 0xFC66C;

float random01() { return static_cast<float>(TQ::System::rand()) / 32767.0f; }

// The keys of a hold: the last value again after the seconds (a flat spline segment).
void hold(A& a, double seconds) {
    // Repeating the last value makes the next key's change start only after the wait; a zero wait
    // or an empty curve adds nothing.
    if (seconds != 0 && !a.keys.empty()) a.addKey(a.keys[a.keys.size() - 1].value, seconds, A::spline);
}

struct LightPath {
    Float4 start, end;
    float spin;
};
// The middle light starts and ends at the same point, so its position curve stands still and only
// its spin value changes.
constexpr LightPath kLightPaths[SplashCity::kLights] = {
    {{-45, 10, -40, 0}, {-8, 8, -8, 0}, -0.005f},
    {{0, 6, -8, 0}, {0, 6, -8, 0}, 0.01f},
    {{45, 10, -40, 0}, {-8, 6, -8, 0}, -0.02f},
};

// The logo: floor quads and fans at y = 0.
struct LogoPiece {
    FloorRect quad;
    float cx, cz, width, depth, from, to;
};
// Each piece pairs a rectangle with an arc given in radians: the first three and the last sweep
// half a turn, the fourth a quarter.
const LogoPiece kLogoPieces[] = {
    {{-2.35f, 1.55f, -1.85f, -0.3f}, -2.1f, -0.3f, 0.5f, 0.4f, kPi / 2, 3 * kPi / 2},
    {{-0.95f, 1.3f, -0.45f, -0.3f}, -0.7f, -0.3f, 0.5f, 0.4f, kPi / 2, 3 * kPi / 2},
    {{0.45f, 1.55f, 0.95f, -0.3f}, 0.7f, -0.3f, 0.5f, 0.4f, kPi / 2, 3 * kPi / 2},
    {{-2.1f, 1.8f, -1.85f, 1.55f}, -2.1f, 1.55f, 0.5f, 0.5f, 3 * kPi / 2, 2 * kPi},
    {{-1.85f, 1.8f, 0.7f, 1.3f}, 0.7f, 1.55f, 0.5f, 0.5f, 0, kPi},
};

// Camera position curves: from high above the block down in front of it, then to the side.
void descend(Camera& camera, float x, double firstHold) {
    camera.setTarget({x, 0, 0, 0});
    // The z of -0.1 keeps the eye from being exactly above the target, so Camera::update goes on
    // using the y axis as up. The curve is set directly, without the view update that setPosition
    // makes.
    camera.position.set({x, 50, -0.1f, 0});
    camera.position.hold(kBeat);
    camera.position.addKey({x, 30, -14, 0}, kBeat, A::spline);
    camera.position.addKey({-10, 10, -10, 0}, kTwoBeats, A::spline);
    // The eye orbits the target once a minute after the hold; the loop from 65 to 125 s makes
    // the turn seamless.
    camera.rotation.set({0, 0, 0, 0});
    // With restart's hold of 5.001 s the turns end at about 65, 125 and 185 s, so the looped
    // stretch is one whole turn.
    camera.rotation.hold(firstHold);
    for (int turn = 1; turn <= 3; ++turn)
        camera.rotation.addKey({0, 2 * kPi * static_cast<float>(turn), 0, 0}, 60, A::spline);
    for (auto& e : camera.rotation.element) {
        e.loopStart = 65;
        e.loopEnd = 125;
    }
}

}  // namespace

SplashCity::SplashCity() {
    // build's hold repeats the last value of this curve, and these keys make that value 0.
    title.progress.addKey(0, 0, A::linear);
    title.progress.addKey(0, 0, A::spline);
    title.text = std::make_unique<TQ::Rich::Text>();
}

bool SplashCity::occupied(int cell) {
    if (cell < 0 || cell >= 20) return false;
    const int r = cell / 5, c = cell % 5;
    // Row 0 is full and the other three rows use columns 0, 2 and 4, which gives 5 + 3 x 3 = 14
    // buildings. Cell 6 (row 1, column 1) is free, cell 7 is built.
    return r == 0 || c % 2 == 0;
}

void SplashCity::setAmbient() {
    scene.ambientColour.set({0, 0, 0, 1});
    scene.ambientColour.addKey({0.03f, 0.03f, 0.03f, 1}, kBeat, A::smootherstep);
}

void SplashCity::setTitleFade() {
    titleFade = TQ::animConstant(0);
    // The fade starts at 6.668 s and is complete at 11.669 s, in step with the title's progress
    // curve set in build.
    hold(titleFade, 6.668);
    titleFade.addKey(1, kThreeBeats, A::smootherstep);
}

void SplashCity::setLights() {
    // Each light waits one beat, then moves and narrows its falloff until 6.668 s, while its
    // colour has dimmed to half by 5.001 s. The spin has no hold and reaches its full value at
    // 3.334 s, before the light arrives.
    for (int i = 0; i < kLights; ++i) {
        Light& l = scene.lights[i];
        const LightPath& p = kLightPaths[i];
        l.position.set(p.start);
        l.position.hold(kBeat);
        l.position.addKey(p.end, kThreeBeats, A::smootherstep);
        l.setTarget({0, 1, 0, 0});
        l.colour.set({1, 1, 1, 1});
        l.colour.hold(kBeat);
        l.colour.addKey({0.5f, 0.5f, 0.5f, 1}, kTwoBeats, A::smootherstep);
        l.distanceFalloff.set({0.1f, 100});
        l.distanceFalloff.hold(kBeat);
        l.distanceFalloff.addKey({5, 25}, kThreeBeats, A::smootherstep);
        lightSpin[i] = TQ::animConstant(0);
        lightSpin[i].addKey(p.spin, kTwoBeats, A::smootherstep);
    }
}

void SplashCity::riseBuilding(int cell) {
    A& h = buildingHeight[cell];
    h = TQ::animConstant(kBuildingStart);
    hold(h, kBeat);
    // Takes one random number per call, so the order of calls decides which building gets which
    // height. A draw of 0.5 ends at 0.25 + 1 = 1.25, reached 6.668 s after the start.
    h.addKey(0.25f + 2 * random01(), kThreeBeats, A::smootherstep);
}

void SplashCity::build() {
    scene.camera.setPosition({0, 0, -10, 0});
    scene.camera.setTarget({0, 0, 0, 0});
    scene.camera.fade.element[0] = TQ::animRamp(0, 1.667f, 1, TQ::easeInCubic);
    setAmbient();
    setTitleFade();
    hold(title.progress, 6.668);
    title.progress.addKey(1, kThreeBeats, A::smootherstep);
    title.onFrame = TQ::fadeInText;
    cityFade = TQ::animRamp(0, 1, kTwoBeats, A::smootherstep);
    setLights();
    descend(scene.camera, -0.35f, 101.667);

    Mesh mesh;
    const Float4 up{0, 1, 0, 0};
    mesh.beginGroup(kGround, 0, MeshGroup::kAlways);
    mesh.addQuad(
        {{-100, kGroundY, -100, 0}, {-100, kGroundY, 100, 0}, {100, kGroundY, 100, 0}, {100, kGroundY, -100, 0}},
        {0, 0, 0, 1}, up);
    // The vertices get the alpha the fade has at this moment; later values reach them only through
    // setColour.
    const float cityAlpha = cityFade.valueAt(cityFade.clock.elapsed);
    for (int cell = 0; cell < 20; ++cell) {
        if (!occupied(cell)) continue;
        riseBuilding(cell);
        // Boxes 0.5 wide at a pitch of 0.7 leave gaps of 0.2, and five columns span -1.65 to 1.65.
        // The suburb continues the same grid: houseX(-2) is also -1.65.
        const float x = -1.65f + 0.7f * static_cast<float>(cell % 5);
        const float z = -1.1f + 0.6f * static_cast<float>(cell / 5);
        mesh.beginGroup(kBuilding, cell);
        mesh.addBox({x, 0, z, 0}, {0.5f, kBuildingStart, 0.4f, 0}, {1, 1, 1, cityAlpha}, false);
    }
    mesh.beginGroup(kLogo, 0);
    const Float4 logoColour{1, 1, 1, cityAlpha};
    for (const LogoPiece& p : kLogoPieces) {
        mesh.addFloorQuad(p.quad, logoColour, 0, up);
        mesh.addArc({p.cx, 0, p.cz, 0}, p.width, p.depth, logoColour, p.from, p.to);
    }
    // House numbers are taken from the size of this list, so it must be empty before the loop.
    suburbHeight.clear();
    suburbColour.clear();
    for (int i = kFirstI; i <= kLastI; ++i) {
        for (int j = kFirstJ; j <= kLastJ; ++j) {
            if (inCentre(i, j)) continue;
            // Always a house near the centre, almost never at the rim.
            const double w = 1 - TQ::gaussianWeight(i, j, 9.97);
            // A random number is drawn for each cell outside the centre, even if no house results.
            // At w = 0.5 a house is left out for draws below 0.25, so about three in four cells
            // are built.
            if (static_cast<double>(random01()) < w * w) continue;
            // The count is read before the lists grow, so group n belongs to entry n of both
            // lists; adding to them earlier would shift the numbering.
            mesh.beginGroup(kSuburb, houseCount());
            // A box of zero height still has its vertices, so setTop can raise the house later
            // without a rebuild.
            mesh.addBox({houseX(i), 0, houseZ(j), 0}, {0.5f, 0, 0.4f, 0}, {0, 0, 0, 0}, false);
            suburbHeight.push_back(TQ::animConstant(0));
            suburbColour.push_back({0, 0, 0, 0});
        }
    }
    // The scene makes the buffers at its first draw; until then nothing is on the device.
    scene.model.releaseBuffers();
    scene.model.mesh = std::move(mesh);

    title.text = std::make_unique<TQ::Rich::Text>("QUORVENDA", TQ::FontInfo{}, 0xFFFFFF00);
}

void SplashCity::restart() {
    setAmbient();
    scene.camera.fade.element[0] = TQ::animRamp(0, 1.667f, 1, TQ::easeInCubic);
    setTitleFade();
    cityFade = TQ::animRamp(0, 1, kTwoBeats, A::smootherstep);
    const float a = cityFade.valueAt(cityFade.clock.elapsed);
    // Every building starts low again: the whole block rises at each show.
    for (int cell = 0; cell < kGridCells; ++cell) {
        // Free cells have no group and draw no random number, just as in build.
        if (!scene.model.mesh.findGroup(kBuilding, cell)) continue;
        riseBuilding(cell);
        // riseBuilding resets only the curve; without this write the mesh would keep the height
        // last written to it.
        setTop(kBuilding, cell, kBuildingStart);
        setColour(kBuilding, cell, {1, 1, 1, a});
    }
    for (int n = 0; n < houseCount(); ++n) {
        if (!scene.model.mesh.findGroup(kSuburb, n)) continue;
        suburbHeight[static_cast<std::size_t>(n)] = TQ::animConstant(0);
        suburbColour[static_cast<std::size_t>(n)] = {0, 0, 0, 0};
        setTop(kSuburb, n, 0);
        setColour(kSuburb, n, {0, 0, 0, 0});
    }
    setLights();
    // The circling starts after about 5 s here, against 101.667 s after build.
    descend(scene.camera, -0.45f, kThreeBeats);
}

namespace {
// The vertex range of a group clipped to the mesh.
std::pair<std::size_t, std::size_t> vertexSpan(const Mesh& mesh, const GroupRange& g) {
    const std::size_t n = mesh.vertices.size();
    const std::size_t first = std::min(static_cast<std::size_t>(std::max(g.firstVertex, 0)), n);
    // A negative end means the group runs to the end of the mesh. Start and end are both clipped
    // and the end is never below the start, so an odd range yields an empty loop, not a wrong
    // index.
    const std::size_t end = g.vertexEnd < 0 ? n : std::min(static_cast<std::size_t>(g.vertexEnd), n);
    return {first, std::max(first, end)};
}
}  // namespace

bool SplashCity::setTop(const std::string& name, int number, float height) {
    Mesh& mesh = scene.model.mesh;
    const auto g = mesh.findGroup(name, number);
    if (!g) return false;
    const auto [first, end] = vertexSpan(mesh, *g);
    // The mask has 32 bits, and shifting by 32 or more would be undefined, so later vertices are
    // left alone.
    for (std::size_t v = first; v < end && v - first < 32; ++v)
        if (kTopCorners & (1u << (v - first))) mesh.vertices[v].position[1] = height;
    return true;
}

bool SplashCity::setColour(const std::string& name, int number, const Float4& colour) {
    Mesh& mesh = scene.model.mesh;
    const auto g = mesh.findGroup(name, number);
    if (!g) return false;
    const auto [first, end] = vertexSpan(mesh, *g);
    for (std::size_t v = first; v < end; ++v) mesh.vertices[v].colour = colour;
    return true;
}

float SplashCity::top(const std::string& name, int number) const {
    const Mesh& mesh = scene.model.mesh;
    const auto g = mesh.findGroup(name, number);
    if (!g) return -1;
    const auto [first, end] = vertexSpan(mesh, *g);
    // Vertex 16 is the first of the top face in the layout kTopCorners describes; a group of 16
    // vertices or fewer answers -1 as well.
    return end > first + 16 ? mesh.vertices[first + 16].position[1] : -1;
}

}  // namespace DirectX
