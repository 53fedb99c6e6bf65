/*
 * Reads the text patch source line by line, opening a record at a patch line and letting a later
 * unpitched line clear the newest record's pitched flag.
 */
#include "SynthRig.h"

#include <fstream>
#include <sstream>

namespace TQ::test {

std::vector<SourcePatch> sourcePatches() {
    std::vector<SourcePatch> out;
    std::ifstream in(QV_SYNTH_SOURCE);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "patch") {
            SourcePatch p;
            words >> p.number;
            // First and last quote, so a quote inside the name survives.
            const auto a = line.find('"'), b = line.rfind('"');
            p.name = line.substr(a + 1, b - a - 1);
            out.push_back(p);
        } else if (word == "unpitched" && !out.empty()) {
            out.back().pitched = false;
        }
    }
    return out;
}

}  // namespace TQ::test
