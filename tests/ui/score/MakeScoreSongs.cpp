// Writes the score test songs with the song writer: `make_score_songs FOLDER` makes
// FOLDER/examples.xml (the worked examples, one pattern each), making FOLDER when missing.
#include "ScoreSongs.h"

#include "engine/model/ModuleDocument.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_score_songs FOLDER\n", stderr);
        return 2;
    }
    std::error_code failed;
    std::filesystem::create_directories(argv[1], failed);
    auto song = std::make_unique<TQ::Module>();
    ScoreSongs::buildExamples(*song);
    const std::string path = std::string(argv[1]) + "/examples.xml";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        return 1;
    }
    const bool written = TQ::ModuleDocument::writeDocument(*song, nullptr, file, nullptr, TQ::DocumentFlags::kRecovery);
    return std::fclose(file) == 0 && written ? 0 : 1;
}
