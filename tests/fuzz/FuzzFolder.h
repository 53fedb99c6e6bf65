// A folder of the fuzzer's own for the files a reader leaves (temporary files, the readme page):
// made once on a memory file system where there is one, the program's data folder pointed into
// it, removed when the fuzzer ends.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace TQ::fuzz {

/// Makes the folder ("<prefix>-XXXXXX") and answers its path; aborts when it cannot be made.
inline const std::string& makeFuzzFolder(const char* prefix) {
    static std::string folder;
    std::string pattern =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    std::atexit([] {
        const std::string command = "rm -rf '" + folder + "'";
        if (std::system(command.c_str()) != 0) std::fputs("could not remove the fuzzer's folder\n", stderr);
    });
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    return folder;
}

}  // namespace TQ::fuzz
