// Storing a sample's sound in a song archive.
#include "engine/instruments/SampleData.h"
#include "engine/instruments/SongArchiveParts.h"
#include "engine/io/ZipEntryList.h"
#include "platform/FileInfo.h"
#include "platform/Files.h"
#include "platform/Folders.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace TQ {

namespace {

// The user's private data folder (created 0700 when missing), or the system's temporary folder
// when there is no home to put it in. Either way the file itself is made by mkstemp: a new name,
// opened exclusively with mode 0600, so that no planted file or link can take the data.
std::string privateFolder() {
    std::string folder;
    if (getUserDataPath(folder, "") && isWritable(folder.c_str())) {
        folder.pop_back();  // without its trailing "/"
        return folder;
    }
    return System::temporaryFolder();
}

}  // namespace

bool SampleData::storeInArchive(const char* archivePath, int index) const {
    if (frames <= 0) return true;
    if (!archivePath) return false;
    std::string entry;
    if (index == -1) {
        entry = filename;
        if (entry.empty()) return false;
        if (zipEntrySize(archivePath, entry.c_str()) > 0) return true;
    } else {
        char name[32];
        std::snprintf(name, sizeof name, "Sample %.3d.flac", index);
        entry = name;
    }
    std::string pattern = SongArchiveParts::processScratchPattern(privateFolder(), "~sample");
    const int fd = System::makePrivateFile(pattern);
    if (fd < 0) return false;
    System::closeFile(fd);
    // saveFlac writes beside this name and renames over it, so the result keeps mode 0600.
    const bool ok = saveFlac(pattern.c_str()) && addFileToZip(pattern.c_str(), archivePath, entry.c_str()) != 0;
    deleteFile(pattern.c_str());
    return ok;
}

}  // namespace TQ
