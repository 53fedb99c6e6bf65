// The plug-in installer's folders and its copy: the folders come from VST_PATH or the usual
// places, and the copy replaces the plug-in by a new file, so a host that loaded the old one keeps
// calling it, a planted link is replaced rather than followed, and a failed copy changes nothing.
// The help browser beside the library goes with it, runnable.
#include "host/PluginInstaller.h"
#include "platform/vst/VstAbi.h"
#include "tests/platform/media/MediaTestSupport.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace TQ::test {
namespace {

// Sets an environment variable for one test, putting the old value back after it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedVariable() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

ino_t inodeOf(const std::string& path) {
    struct stat s {};
    return lstat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

TEST(PluginInstaller, TheFoldersAreThoseOfVstPathOrTheUsualPlacesThatExist) {
    ScratchFolder folder;
    runShell("mkdir -p '" + folder / "one" + "' '" + folder / "two" + "' '" + folder / "home/.vst" + "'");
    ScopedVariable home("HOME", (folder / "home").c_str());
    struct Case {
        std::string vstPath;  // "-": unset
        std::vector<std::string> found;
    } cases[] = {
        {folder / "one", {folder / "one"}},
        {folder / "one" + ":" + folder / "missing" + ";" + folder / "two", {folder / "one", folder / "two"}},
        {folder / "missing", {}},
        {"-", {folder / "home/.vst"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vstPath);
        ScopedVariable path("VST_PATH", c.vstPath == "-" ? nullptr : c.vstPath.c_str());
        std::vector<std::string> found = Host::existingVstFolders();
        // The usual system folders count where this machine has them.
        std::erase_if(found, [](const std::string& f) { return f == "/usr/lib/vst" || f == "/usr/local/lib/vst"; });
        EXPECT_EQ(found, c.found);
    }
}

TEST(PluginInstaller, AReinstallIsANewFileAndAHostThatLoadedTheOldOneKeepsCallingIt) {
    ScratchFolder folder;
    runShell("mkdir '" + folder / "vst" + "'");
    std::string target, why;
    ASSERT_TRUE(Host::installPluginFile(QV_TEST_PLUGIN, folder / "vst", target, &why)) << why;
    EXPECT_EQ(target, folder / "vst/Quorvenda.so");
    int status = -1;
    runShell("cmp '" + std::string(QV_TEST_PLUGIN) + "' '" + target + "'", &status);
    EXPECT_EQ(status, 0);
    const ino_t first = inodeOf(target);

    // The test plug-in logs beside itself unless told otherwise.
    ScopedVariable log("QV_TEST_PLUGIN_LOG", (folder / "plugin.log").c_str());
    void* loaded = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(loaded, nullptr) << dlerror();
    auto entry = reinterpret_cast<Vst::AEffect* (*)(Vst::HostCallback)>(dlsym(loaded, Vst::kEntryName));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(Host::installPluginFile(QV_TEST_PLUGIN, folder / "vst", target, &why)) << why;
    EXPECT_NE(inodeOf(target), first);
    Vst::AEffect* effect = entry([](Vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                                    float) -> std::intptr_t { return opcode == 1 ? 2400 : 0; });
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->magic, Vst::kEffectMagic);
    effect->dispatcher(effect, 1, 0, 0, nullptr, 0.0f);  // closed: the plug-in frees itself
    dlclose(loaded);
    EXPECT_EQ(folder.listing(), "plugin.log\nvst\n");
    EXPECT_EQ(runShell("ls -A '" + folder / "vst" + "'"), "Quorvenda.so\n");
}

TEST(PluginInstaller, APlantedLinkIsReplacedAndWhatItNamesIsUntouched) {
    ScratchFolder folder;
    runShell("mkdir '" + folder / "vst" + "'");
    { std::ofstream(folder / "victim") << "keep me"; }
    ASSERT_EQ(symlink((folder / "victim").c_str(), (folder / "vst/Quorvenda.so").c_str()), 0);
    std::string target;
    ASSERT_TRUE(Host::installPluginFile(QV_TEST_PLUGIN, folder / "vst", target));
    struct stat s {};
    ASSERT_EQ(lstat(target.c_str(), &s), 0);
    EXPECT_TRUE(S_ISREG(s.st_mode));
    EXPECT_EQ(runShell("cat '" + folder / "victim" + "'"), "keep me");
}

TEST(PluginInstaller, AFailedCopyLeavesTheFolderAsItWas) {
    ScratchFolder folder;
    runShell("mkdir '" + folder / "vst" + "'");
    { std::ofstream(folder / "vst/Quorvenda.so") << "installed before"; }
    std::string target, why;
    EXPECT_FALSE(Host::installPluginFile(folder / "no-such-library.so", folder / "vst", target, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(Host::installPluginFile(QV_TEST_PLUGIN, folder / "no-such-folder", target, &why));
    EXPECT_FALSE(why.empty());
    // A folder is no library: its read fails midway, and the copy is dropped.
    EXPECT_FALSE(Host::installPluginFile(folder.path, folder / "vst", target, &why));
    EXPECT_EQ(runShell("cat '" + folder / "vst/Quorvenda.so" + "'"), "installed before");
    EXPECT_EQ(runShell("ls -A '" + folder / "vst" + "'"), "Quorvenda.so\n");
}

TEST(PluginInstaller, TheHelpBrowserBesideTheLibraryGoesWithItRunnable) {
    ScratchFolder folder;
    runShell("mkdir '" + folder / "build" + "' '" + folder / "vst" + "'");
    runShell("cp '" + std::string(QV_TEST_PLUGIN) + "' '" + folder / "build/Quorvenda.so" + "'");
    // Made without its execute bits: the installed copy gets them all the same.
    { std::ofstream(folder / "build/quorvenda-help") << "#!/bin/sh\necho help\n"; }
    ASSERT_EQ(chmod((folder / "build/quorvenda-help").c_str(), 0644), 0);
    { std::ofstream(folder / "vst/quorvenda-help") << "an older helper"; }
    std::string target, why;
    ASSERT_TRUE(Host::installPluginFile(folder / "build/Quorvenda.so", folder / "vst", target, &why)) << why;
    EXPECT_EQ(runShell("ls -A '" + folder / "vst" + "'"), "Quorvenda.so\nquorvenda-help\n");
    EXPECT_EQ(runShell("'" + folder / "vst/quorvenda-help" + "'"), "help\n");
    struct stat s {};
    ASSERT_EQ(stat((folder / "vst/quorvenda-help").c_str(), &s), 0);
    // Whoever may read it may run it.
    EXPECT_EQ(s.st_mode & 0111, (s.st_mode & 0444) >> 2) << std::oct << s.st_mode;
    EXPECT_NE(s.st_mode & 0100, 0u) << std::oct << s.st_mode;

    // A helper that cannot be read stops the install before the library is touched.
    { std::ofstream(folder / "vst/Quorvenda.so") << "installed before"; }
    runShell("rm '" + folder / "build/quorvenda-help" + "' && mkdir '" + folder / "build/quorvenda-help" + "'");
    EXPECT_FALSE(Host::installPluginFile(folder / "build/Quorvenda.so", folder / "vst", target, &why));
    EXPECT_NE(why.find("quorvenda-help"), std::string::npos) << why;
    EXPECT_EQ(runShell("cat '" + folder / "vst/Quorvenda.so" + "'"), "installed before");
    EXPECT_EQ(runShell("ls -A '" + folder / "vst" + "'"), "Quorvenda.so\nquorvenda-help\n");
}

}  // namespace
}  // namespace TQ::test
