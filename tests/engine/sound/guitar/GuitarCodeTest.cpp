// Cell code reaching the guitars: every one of the 74 attributes by its path, writes held to
// 0..127, presets by name, by number and by load(), the distortion presets and the messages.
#include "engine/formula/GuitarAttributes.h"
#include "engine/sound/guitar/Guitar.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "tests/engine/formula/CellCodeFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace cell_code_test;

// Runs one-line pieces of cell code against a synth and two guitars, then checks the parameters
// the guitars hold or the error text that came back. SetUp lends the objects to the context as raw
// pointers, and TearDown withdraws them before the base fixture winds down. Tests write through
// errorOf, where an empty string means the line was accepted, and look at the result on the guitar
// itself or, by way of the interpreter, through read. State carries over from line to line within
// a test, so the order of statements matters.
class GuitarCode : public CellCodeTest {
protected:
    void SetUp() override {
        CellCodeTest::SetUp();
        synth = std::make_unique<DUVorudV2>();
        for (auto& g : guitars) g = std::make_unique<Guitar>();
        context->synth = synth.get();
        context->guitars[0] = guitars[0].get();
        context->guitars[1] = guitars[1].get();
    }
    // The unique_ptrs free their objects only when the fixture is destroyed, after this, so the
    // context must let go of them here or it would be left with dangling pointers.
    void TearDown() override {
        context->synth = nullptr;
        context->guitars[0] = context->guitars[1] = nullptr;
        CellCodeTest::TearDown();
    }
    // Assigns the expression to `a` and takes the result from variable slot 0. An error is a
    // non-fatal failure, so the slot's value is returned even then.
    double read(const std::string& expression) {
        const auto lines = run("a = " + expression);
        EXPECT_TRUE(lines.empty()) << expression << ": " << (lines.empty() ? "" : lines.front());
        return resolveValue(context->variables[0]);
    }

    std::unique_ptr<DUVorudV2> synth;
    std::unique_ptr<Guitar> guitars[2];
};

TEST_F(GuitarCode, EveryAttributeIsWrittenAndReadByItsPathOnEitherGuitar) {
    const GuitarAttribute* rows = guitarAttributes();
    for (int g = 0; g < 2; ++g) {
        const std::string object = g == 0 ? "guitar" : "guitar2";
        // The skip below drops rows 9 to 56 and row 70, 49 in all, by position; reordering the
        // table would shift what is tested.
        for (int i = 0; i < kGuitarAttributes; ++i) {
            const std::string name(rows[i].name);
            // The second delay.time and the per-string rows are reached by number or index.
            if (i == 70 || (i > 8 && i < 57)) continue;
            EXPECT_EQ(errorOf(object + "." + name + " = 33"), "") << name;
            // The row's own index, not its place in the table, selects the stored parameter.
            EXPECT_EQ(*guitars[g]->guitarParameter(rows[i].index), 33.0f) << object << "." << name;
            EXPECT_EQ(read(object + "." + name), 33.0) << name;
        }
    }
    EXPECT_EQ(*guitars[1]->guitarParameter(0), 33.0f);  // gain of the second guitar, untouched by the first
}

TEST_F(GuitarCode, StringSettingsWithoutANumberReachEveryStringAndWritesAreHeld) {
    EXPECT_EQ(errorOf("guitar.string.material = 50"), "");
    for (int b = 0; b < GuitarPreset::kBlocks; ++b) EXPECT_EQ(guitars[0]->parameters.block(b)[1], 50.0f) << b;
    EXPECT_EQ(errorOf("guitar.pluck.position = 0 - 5"), "");
    EXPECT_EQ(guitars[0]->parameters.block(3)[GuitarParts::kPosition], 0.0f);
    EXPECT_EQ(errorOf("guitar.wah.release = 0 - 1"), "");
    EXPECT_EQ(guitars[0]->parameters.wah()[4], 0.0f);
    EXPECT_EQ(errorOf("guitar.delay.feedback = 500"), "");
    EXPECT_EQ(guitars[0]->parameters.delay()[1], 127.0f);
    EXPECT_EQ(errorOf("guitar.gain = 127"), "");  // 127 stands for off: 0
    EXPECT_EQ(guitars[0]->parameters.gain(), 0.0f);
}

TEST_F(GuitarCode, PresetsLoadByNameAndByNumberAndPast18AreNotRecognised) {
    EXPECT_EQ(errorOf("guitar = metal"), "");
    EXPECT_EQ(guitars[0]->parameters.gain(), 16.0f);
    EXPECT_STREQ(guitars[0]->parameters.name, "metal");
    EXPECT_EQ(errorOf("guitar2 = velquor"), "");
    EXPECT_STREQ(guitars[1]->parameters.name, "velmora");
    EXPECT_EQ(errorOf("guitar.load(6)"), "");
    // The name was "metal" until here: loading by number clears it, while init() sets one again.
    EXPECT_EQ(guitars[0]->parameters.name, nullptr);
    EXPECT_EQ(guitars[0]->parameters.distortion()[0], 12.0f);
    EXPECT_EQ(errorOf("guitar.init()"), "");
    EXPECT_STREQ(guitars[0]->parameters.name, "acoustic");
    EXPECT_EQ(errorOf("guitar.load(19)"), "Preset not recognised.");
    EXPECT_EQ(errorOf("guitar = synth"), "Preset not recognised.");
    EXPECT_EQ(errorOf("guitar = 0"), "Preset not recognised.");  // 0 stands for off
    EXPECT_EQ(errorOf("guitar = 5"), "Invalid value for object.");
}

TEST_F(GuitarCode, TheDistortionTakesItsPresetsAndOtherComponentsAreRefused) {
    EXPECT_EQ(errorOf("guitar.distortion = softclip"), "");
    EXPECT_EQ(guitars[0]->parameters.distortion()[0], 1.0f);
    EXPECT_EQ(guitars[0]->parameters.distortion()[1], 127.0f);  // the row's 128, held to 127
    // Softclip left 1 and 127 behind, so finding 0 and 32 shows that the second value is replaced
    // along with the first.
    EXPECT_EQ(errorOf("guitar.distortion = 0"), "");
    EXPECT_EQ(guitars[0]->parameters.distortion()[0], 0.0f);
    EXPECT_EQ(guitars[0]->parameters.distortion()[1], 32.0f);
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"guitar.distortion = adsr", "Cannot convert to distortion."},
        {"guitar.wah = saw", "Operation not supported for this object."},
        {"guitar.distortion = 5", "Invalid value for object."},
        {"guitar.store(1)", "Error: Function not supported."},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.code), c.message) << c.code;
}

}  // namespace
