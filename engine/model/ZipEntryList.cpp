#include "engine/model/ZipEntryList.h"

#include <strings.h>
#include <unzip.h>

namespace TQ {

ZipEntryList* ZipEntryList::load(const char* path, ZipEntryList& list) {
    list.entries.clear();
    if (!path) return nullptr;
    unzFile archive = unzOpen64(path);
    if (!archive) return nullptr;
    bool ok = true;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        char name[kMaxName + 1] = {};
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            ok = false;
            break;
        }
        list.entries.push_back({name});
    }
    unzClose(archive);
    if (!ok) {
        list.entries.clear();
        return nullptr;
    }
    return &list;
}

bool ZipEntryList::contains(const char* name) const {
    if (!name) return false;
    for (const Entry& e : entries)
        if (strcasecmp(e.name.c_str(), name) == 0) return true;
    return false;
}

}  // namespace TQ
