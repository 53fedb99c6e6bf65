/*
 * Writes one help page to a file, or lists the Help menu while trying out each tutorial it names.
 * The argument count and first word choose between the two. The menu walk hands each entry's data
 * to a check that really loads the archive, and prints the resulting word at the line's end. A
 * failing entry sets the exit status but does not stop the list.
 */
#include "tools/QvtoolHelp.h"

#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ResourceBuffer.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"
#include "platform/Files.h"
#include "ui/visuals/help/HelpMenu.h"
#include "ui/visuals/help/HelpPages.h"
#include "ui/visuals/vision/ObjectDetections.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace Qvtool {

const char* const kHelpUsage = "       qvtool help page NAME OUT\n       qvtool help menu\n";

namespace {

int page(const char* name, const char* out) {
    const std::optional<TQ::Help::Page> served = TQ::Help::servePage(name, {});
    if (!served) {
        std::fprintf(stderr, "ERROR: The help has no page \"%s\".\n", name);
        return 1;
    }
    if (!TQ::System::replaceFile(out, served->bytes.data(), served->bytes.size())) {
        std::fprintf(stderr, "ERROR: Could not write \"%s\".\n", out);
        return 1;
    }
    return 0;
}

// Tests run from presence to a full load, and the first failure decides the word. The results are
// string literals, so the caller need not free them.
const char* archiveState(const char* data) {
    TQ::FileBuffer archive;
    if (!TQ::ResourceBuffer::load(archive, data, "TUTORIAL")) return "missing";
    // The length test keeps the offset inside the string and excludes a bare ".zip". The
    // comparison is case-sensitive.
    const bool withPage = std::strlen(data) > 4 && std::strcmp(data + std::strlen(data) - 4, ".zip") == 0;
    if (withPage && archive.zipEntrySize("readme.htm") == 0) return "broken";
    // A video tutorial's clip comes with its object detections, which must read whole.
    const bool video = archive.zipEntrySize("video.webm") != 0;
    TQ::FileBuffer stored;
    TQ::ObjectDetections detections;
    if (video &&
        (archive.extractZipEntry(stored, "video.obj") <= 0 || !detections.load(stored) || detections.frameCount() == 0))
        return "broken";
    TQ::Module song;
    TQ::SongHost host(&song);
    // Only the result 2 counts as loaded; any other is reported as broken.
    if (TQ::loadSongArchive(host, archive, &song) != 2) return "broken";
    return video ? "loads with video" : "loads";
}

int menu() {
    int status = 0;
    for (const TQ::Help::HelpMenu::Row& row : TQ::Help::HelpMenu::kRows) {
        std::printf("%d\t%d\t%s\t%s", row.depth, row.id, row.label, row.value);
        if (row.value[0]) {
            const char* state = archiveState(row.value);
            // Comparing five characters accepts both "loads" and "loads with video".
            if (std::strncmp(state, "loads", 5) != 0) status = 1;
            std::printf("\t%s", state);
        }
        std::printf("\n");
    }
    return status;
}

}  // namespace

int help(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "page") == 0) return page(argv[2], argv[3]);
    if (argc == 2 && std::strcmp(argv[1], "menu") == 0) return menu();
    std::fputs(kHelpUsage, stderr);
    return 2;
}

}  // namespace Qvtool
