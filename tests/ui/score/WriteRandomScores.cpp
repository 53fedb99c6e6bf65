// Writes the texts of seeded random patterns in the three layouts: `write_random_scores FOLDER
// COUNT` makes FOLDER/random-NNN-LAYOUT.gmn. Selections reach past the pattern's edges, channels
// are muted at random, rows are highlighted, and one format per layout writes every text (as a
// score pane does).
#include "ScoreSongs.h"

#include "engine/cells/Channel.h"
#include "ui/score/Layouts.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

// One generator feeds the patterns, channel states, selections and picture sizes in turn, so
// adding or moving a draw can change every text after it. FOLDER must already exist, since nothing
// here creates it, and the first file that cannot be written ends the run with 1.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: write_random_scores FOLDER COUNT\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    ScoreSongs::Random random{20261214u};
    TQ::Score::Full full;
    TQ::Score::Interactive interactive;
    TQ::Score::Piano piano;
    const std::pair<const char*, TQ::Score::Format*> layouts[] = {
        {"full", &full}, {"interactive", &interactive}, {"piano", &piano}};
    TQ::Score::Selection everything;
    std::array<TQ::Channel, 64> channels;
    auto pattern = std::make_unique<TQ::Pattern>();
    for (int n = 0; n < count; ++n) {
        ScoreSongs::randomPattern(*pattern, random);
        for (int i = 0; i < 64; ++i) {
            channels[static_cast<std::size_t>(i)].reset(i);
            // About one channel in five is muted (2), and about one in eight gets a fixed
            // instrument from 1 to 3.
            channels[static_cast<std::size_t>(i)].active = random.below(5) == 0 ? 2 : 1;
            channels[static_cast<std::size_t>(i)].instrument = random.below(8) == 0 ? 1 + random.below(3) : 0;
        }
        const int rows = pattern->rowCount();
        // The two corners are drawn independently: channels from -1 to 8 and rows from -4 to rows
        // + 3, so a 16-row pattern gets rows between -4 and 19.
        TQ::Selection selection = TQ::Selection::of(0, random.below(10) - 1, random.below(rows + 8) - 4,
                                                    random.below(10) - 1, random.below(rows + 8) - 4);
        selection.source = pattern.get();
        selection.channels = channels.data();
        const int highlight = random.below(3) == 0 ? -1 : random.below(rows);
        const bool playing = random.below(2) == 0;
        for (const auto& [name, format] : layouts) {
            format->filter = &everything;
            format->setSource(highlight, playing);
            TQ::Score::Stream out;
            // The size is drawn anew for each layout, 200 to 799 wide and 150 to 549 high.
            format->writeStaves(selection, 200 + random.below(600), 150 + random.below(400), out);
            char path[64];
            std::snprintf(path, sizeof path, "/random-%03d-%s.gmn", n, name);
            std::FILE* file = std::fopen((folder + path).c_str(), "wb");
            // fclose is checked too, because buffered bytes may only fail when it flushes them.
            if (!file || std::fwrite(out.str().data(), 1, out.str().size(), file) != out.str().size() ||
                std::fclose(file) != 0) {
                std::perror((folder + path).c_str());
                return 1;
            }
        }
    }
    return 0;
}
