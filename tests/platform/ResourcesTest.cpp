/*
 * Checks looking up resources by type and name or number, and writing one of them to disk. The
 * helpers turn a file and a resource into strings, so the two can be compared byte for byte. The
 * save tests work in a scratch home and count the entries of its root at the end, which shows that
 * neither success nor failure leaves anything extra behind.
 */
#include "platform/Resources.h"
#include "tests/platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace TQ;
namespace fs = std::filesystem;

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The size is passed along, so a zero byte in the data does not cut the string short.
std::string resourceText(const ResourceBytes& r) { return {reinterpret_cast<const char*>(r.data), r.size}; }

}  // namespace

TEST(Resources, AreFoundByTypeAndNameOrNumberWithoutRegardToCase) {
    const std::optional<ResourceBytes> copy = findResource("CURSOR", 382);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(fileText(std::string(QV_TEST_DATA_DIR) + "/../../resources/cursors/drag-copy.xpm"), resourceText(*copy));
    for (const char* name : {"382", "#382"})
        for (const char* type : {"cursor", "Cursor", "CURSOR"}) {
            const std::optional<ResourceBytes> r = findResource(type, name);
            ASSERT_TRUE(r.has_value()) << type << " " << name;
            // Addresses are compared, not contents: every spelling has to lead to the same stored
            // bytes.
            EXPECT_EQ(copy->data, r->data);
        }
    EXPECT_NE(copy->data, findResource("CURSOR", 383)->data);
    EXPECT_FALSE(findResource("CURSOR", 384).has_value());
    EXPECT_FALSE(findResource("OTHER", 382).has_value());
    // A number sign with no digits after it names no resource.
    EXPECT_FALSE(findResource("CURSOR", "#").has_value());
    EXPECT_FALSE(findResource("", "").has_value());
}

TEST(Resources, SaveWritesTheBytesAndReplacesAnOlderFile) {
    test::ScratchHome scratch;
    const std::string target = scratch.root + "/cursor.xpm";
    scratch.write("cursor.xpm", "older and longer text than the resource could ever be...");
    ASSERT_TRUE(saveResourceToFile(target.c_str(), 383, "cursor"));
    EXPECT_EQ(resourceText(*findResource("CURSOR", 383)), fileText(target));
    // The two entries are the home folder that ScratchHome makes and cursor.xpm itself.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(scratch.root), fs::directory_iterator()));  // no temporary left
}

TEST(Resources, SaveFailsAndKeepsWhatWasThereWhenTheTargetCannotBeWritten) {
    // By the end the root holds three entries: home, taken and old. A file left over from a failed
    // save would raise that count.
    test::ScratchHome scratch;
    // A folder where the file should go (root may write anywhere, but not replace a folder).
    const std::string folder = scratch.root + "/taken";
    scratch.write("taken/inside", "kept");
    EXPECT_FALSE(saveResourceToFile(folder.c_str(), 382, "CURSOR"));
    EXPECT_EQ("kept", fileText(folder + "/inside"));
    // A folder that does not exist.
    EXPECT_FALSE(saveResourceToFile((scratch.root + "/missing/file").c_str(), 382, "CURSOR"));
    // Saving does not make missing parent folders.
    EXPECT_FALSE(fs::exists(scratch.root + "/missing"));
    // No such resource: the old file stays.
    scratch.write("old", "old");
    EXPECT_FALSE(saveResourceToFile((scratch.root + "/old").c_str(), 999, "CURSOR"));
    EXPECT_EQ("old", fileText(scratch.root + "/old"));
    EXPECT_FALSE(saveResourceToFile("", 382, "CURSOR"));
    EXPECT_FALSE(saveResourceToFile(nullptr, 382, "CURSOR"));
    // Nothing but the test's own files is left behind.
    EXPECT_EQ(3, std::distance(fs::directory_iterator(scratch.root), fs::directory_iterator()));
}
