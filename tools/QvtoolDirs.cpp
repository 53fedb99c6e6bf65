// qvtool dirs: where the system keeps its files, as the library finds the folders (creating
// them as it does).
//   data PATH        the private data folder
//   documents PATH   the folder in the user's documents
#include "tools/QvtoolSystem.h"

#include "platform/Folders.h"

#include <cstdio>
#include <string>

namespace Qvtool {

namespace {

bool print(const char* label, bool found, std::string path) {
    if (!found) {
        std::fprintf(stderr, "ERROR: The %s folder cannot be made.\n", label);
        return false;
    }
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    std::printf("%s %s\n", label, path.c_str());
    return true;
}

}  // namespace

int dirs() {
    std::string data, documents;
    const bool dataFound = TQ::getUserDataPath(data, "");
    const bool dataOk = print("data", dataFound, data);
    const bool documentsFound = TQ::getDocumentsPath(documents, "");
    const bool documentsOk = print("documents", documentsFound, documents);
    return dataOk && documentsOk && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace Qvtool
