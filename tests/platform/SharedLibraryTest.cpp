/*
 * Checks loading a shared library, looking up its symbols and finding the file an address was
 * loaded from. The failing loads use files in a scratch folder; the successful one reloads the C
 * library that the process already uses, so no library has to be built for the test.
 */
#include "platform/SharedLibrary.h"
#include "tests/platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace TQ::System {
namespace {

TEST(SharedLibrary, WhatIsNoLoadableLibraryIsRefusedWithTheLoadersReason) {
    test::ScratchHome scratch;
    scratch.write("text.so", "not a library");
    // Three ways to fail: no such file, a file that is not a library, and a folder.
    const std::string cases[] = {scratch.root + "/missing.so", scratch.root + "/text.so", scratch.root};
    for (const std::string& path : cases) {
        std::string why;
        void* library = loadLibrary(path, &why);
        EXPECT_EQ(nullptr, library) << path;
        EXPECT_NE(std::string::npos, why.find(path)) << path << ": " << why;
        unloadLibrary(library);  // null is ignored
    }
    // The reason is optional: leaving it out must not change the result.
    EXPECT_EQ(nullptr, loadLibrary(scratch.root + "/missing.so")) << "no reason asked for";
}

TEST(SharedLibrary, ALoadedLibraryGivesItsOwnSymbolsOnly) {
    // The C library, by the absolute path it is loaded from already.
    const std::string path = loadedFileOf(reinterpret_cast<const void*>(&std::qsort));
    ASSERT_FALSE(path.empty());
    ASSERT_EQ('/', path[0]);
    std::string why;
    void* library = loadLibrary(path, &why);
    ASSERT_NE(nullptr, library) << why;
    EXPECT_NE(nullptr, librarySymbol(library, "qsort"));
    EXPECT_EQ(nullptr, librarySymbol(library, "qvNoSuchSymbol"));
    EXPECT_EQ(nullptr, librarySymbol(library, nullptr));
    EXPECT_EQ(nullptr, librarySymbol(nullptr, "qsort"));
    unloadLibrary(library);
}

TEST(SharedLibrary, LoadedFileOfAnAddressNamesTheFileItCameFrom) {
    const std::string program = loadedFileOf(reinterpret_cast<const void*>(&loadedFileOf));
    ASSERT_FALSE(program.empty());
    // This compares the files themselves, not the spelling of their paths.
    EXPECT_TRUE(std::filesystem::equivalent(program, "/proc/self/exe"));
    EXPECT_EQ(program, std::filesystem::canonical(program).string()) << "links resolved";
    EXPECT_EQ("", loadedFileOf(nullptr));
}

}  // namespace
}  // namespace TQ::System
