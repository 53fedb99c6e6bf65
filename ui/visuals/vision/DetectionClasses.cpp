/*
 * Gives a detection class number its name and drawing colour. makeTable joins kNames and colourOf
 * into kTable at compile time, and both lookups read that constant table after a range check, so
 * they need no setup call and share no changing state.
 */
#include "ui/visuals/vision/DetectionClasses.h"

#include <array>

namespace TQ::AI {

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFF;

struct DetectionClass {
    const char* name;
    std::uint32_t colour;
};

// A name's position is its class number: the third row starts at 16, Dog. colourOf tests these
// positions as plain numbers, so inserting or moving a name shifts colours onto other classes.
constexpr std::array<const char*, kDetectionClasses> kNames = {
    "Person",     "Bicycle",       "Car",          "Motorbike", "Plane",         "Bus",       "Train",     "Truck",
    "Boat",       "Traffic light", "Fire hydrant", "Stop sign", "Parking meter", "Bench",     "Bird",      "Cat",
    "Dog",        "Horse",         "Sheep",        "Cow",       "Elephant",      "Bear",      "Zebra",     "Giraffe",
    "Backpack",   "Umbrella",      "Handbag",      "Tie",       "Suitcase",      "Frisbee",   "Skis",      "Snowboard",
    "Ball",       "Kite",          "Bat",          "Glove",     "Skateboard",    "Surfboard", "Racket",    "Bottle",
    "Wine glass", "Cup",           "Fork",         "Knife",     "Spoon",         "Bowl",      "Banana",    "Apple",
    "Sandwich",   "Orange",        "Broccoli",     "Carrot",    "Hot dog",       "Pizza",     "Donut",     "Cake",
    "Chair",      "Sofa",          "Plant",        "Bed",       "Diningtable",   "Toilet",    "Screen",    "Laptop",
    "Mouse",      "Remote",        "Keyboard",     "Phone",     "Microwave",     "Oven",      "Toaster",   "Sink",
    "Fridge",     "Book",          "Clock",        "Vase",      "Scissors",      "Teddy",     "Hairdryer", "Toothbrush",
};

// The classes that are not drawn white: people, the vehicles the stored scenes list, animals,
// bags, food and screens each in a colour of their own.
constexpr std::uint32_t colourOf(int kind) {
    if (kind == 0) return 0xFF00FFFF;
    if (kind == 1) return 0x0000FFFF;
    if (kind == 6) return 0x0080FFFF;
    if ((kind >= 14 && kind <= 23) || kind == 28) return 0xFF0000FF;
    if (kind == 24) return 0xFF8000FF;
    if (kind == 26) return 0xFF0080FF;
    // Both ends count: Banana (46) to Cake (55), while Bowl (45) falls through to white.
    if (kind >= 46 && kind <= 55) return 0x80FF80FF;
    if (kind >= 62 && kind <= 72) return 0x00FFFFFF;
    return kWhite;
}

constexpr std::array<DetectionClass, kDetectionClasses> makeTable() {
    // The empty braces are needed before C++20, where a constexpr function may not leave a local
    // uninitialised.
    std::array<DetectionClass, kDetectionClasses> table{};
    for (int i = 0; i < kDetectionClasses; ++i) table[i] = {kNames[i], colourOf(i)};
    return table;
}

constexpr std::array<DetectionClass, kDetectionClasses> kTable = makeTable();

}  // namespace

std::uint32_t classColour(int kind) { return kind >= 0 && kind < kDetectionClasses ? kTable[kind].colour : kWhite; }

// An unknown number gives an empty string, not null, so the result can always be read as text: 2
// gives "Car", -1 gives "".
const char* className(int kind) { return kind >= 0 && kind < kDetectionClasses ? kTable[kind].name : ""; }

}  // namespace TQ::AI
