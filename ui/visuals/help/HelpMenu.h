// The Help menu's content: the help commands, the tutorials, the song course, the workshops'
// exercises, the examples and the etudes. Header only, so that the toolbar fills its menu from it
// without linking the help.
//
// Ids say what the toolbar does with a choice: 0 show or hide help, 2 the welcome page, 3 context
// help, 4 the keyboard shortcuts, 5 the code reference, 6 live control, 8 the video tutorials'
// web page, 9 and 10 load the archive named by the entry's data (tutorials and exercises, or
// examples), 11 the etudes' introduction, 12 load an etude; -1 separators, title lines ("-T") and
// submenu captions, which do nothing. Every data names a TUTORIAL resource of the library
// (resources/help/make_archives.py makes one for each from this table).
#pragma once

#include <memory>
#include <vector>

namespace TQ::Help::HelpMenu {

/// One entry as the tree view's addNodes takes it: id, caption, data and the submenu.
struct Item {
    int id = -1;
    const char* label = "";
    const char* value = "";
    std::unique_ptr<std::vector<Item>> children;
};

/// A row of the flat table: its depth below the top level, id, caption and data.
struct Row {
    int depth;
    int id;
    const char* label;
    const char* value;
};

inline constexpr int kVideoTutorials = 8;
/// Where the video tutorials' entry sends the system's browser.
inline constexpr const char* kVideoTutorialsAddress = "https://quorvenda.org/videos/";

// clang-format off
inline constexpr Row kRows[] = {
    {0, 0, "Show Help", ""},
    {0, -1, "-", ""},
    {0, 2, "Getting Started", ""},
    {0, 3, "Context Help (Ctrl-H)", ""},
    {0, 4, "Keyboard Shortcuts (Ctrl-K)", ""},
    {0, 5, "Code Reference", ""},
    {0, 6, "Live Control", ""},
    {0, -1, "-", ""},
    {0, -1, "Tutorials", ""},
    {1, 9, "1. The Pattern Editor *", "Tutorial1.zip"},
    {1, 9, "2. Entering Notes *", "Tutorial2.zip"},
    {1, 9, "3. Instruments and Samples *", "Tutorial3.zip"},
    {1, 9, "4. Effects", "Tutorial4.zip"},
    {1, 9, "5. Cell Code Basics *", "Tutorial5.zip"},
    {1, -1, "-", ""},
    {1, 9, "6. Labels and Ranges", "Tutorial6.zip"},
    {1, 9, "7. Playback Control *", "Tutorial7.zip"},
    {1, 9, "8. Randomness and Choice", "Tutorial8.zip"},
    {1, 9, "9. MIDI In and Out", "Tutorial9.zip"},
    {1, 9, "10. The Synthesizer", "Tutorial10.zip"},
    {1, -1, "-", ""},
    {1, 9, "11. The Guitars", "Tutorial11.zip"},
    {1, 9, "12. Channel Strips", "Tutorial12.zip"},
    {1, 9, "13. The Score View", "Tutorial13.zip"},
    {1, 9, "14. Live Control", "Tutorial14.zip"},
    {1, 9, "-T15. Going Further", "Tutorial15.zip"},
    {1, -1, "-", ""},
    {1, 8, "* Video Tutorials", ""},
    {0, -1, "Song Course", ""},
    {1, 9, "About the Course", "Introduction.zq"},
    {1, -1, "-", ""},
    {1, -1, "-T1 | Easy", ""},
    {1, 9, "Three Note Waltz", "CourseThreeNoteWaltz.zq"},
    {1, -1, "-", ""},
    {1, -1, "-T2 | Medium", ""},
    {1, 9, "Harbour Walk", "CourseHarbourWalk.zq"},
    {1, 9, "Kite Season", "CourseKiteSeason.zq"},
    {1, 9, "Slow Orbit", "CourseSlowOrbit.zq"},
    {1, -1, "-", ""},
    {1, -1, "-T3 | Hard", ""},
    {1, 9, "Glass Staircase", "CourseGlassStaircase.zq"},
    {1, 9, "Night Tram", "CourseNightTram.zq"},
    {1, 9, "Clockwork Garden", "CourseClockworkGarden.zq"},
    {0, -1, "Workshops", ""},
    {1, -1, "Rhythm Workshop", ""},
    {2, 9, "1. Steady Pulse", "ExerciseA1.zip"},
    {2, 9, "2. Off-Beats", "ExerciseA2.zip"},
    {2, 9, "3. Fills", "ExerciseA3.zip"},
    {2, 9, "4. Swing", "ExerciseA4.zip"},
    {1, -1, "Harmony Workshop", ""},
    {2, 9, "1. Triads", "ExerciseB1.zip"},
    {2, 9, "2. Inversions", "ExerciseB2.zip"},
    {2, 9, "3. Bass Lines", "ExerciseB3.zip"},
    {2, 9, "4. Cadences", "ExerciseB4.zip"},
    {0, -1, "-", ""},
    {0, -1, "Examples", ""},
    {1, -1, "Classical", ""},
    {2, 10, "Minuet for Two Flutes", "ExampleClassical1.zq"},
    {2, 10, "Fugue Sketch for Strings", "ExampleClassical2.zq"},
    {2, 10, "Chorale Study", "ExampleClassical3.zq"},
    {2, 10, "Theme and Variations", "ExampleClassical4.zq"},
    {2, 10, "Rondo for Harpsichord", "ExampleClassical5.zq"},
    {2, 10, "Nocturne Sketch", "ExampleClassical6.zq"},
    {1, -1, "Film / TV", ""},
    {2, 10, "Opening Titles", "ExampleFilm1.zq"},
    {2, 10, "Chase Scene", "ExampleFilm2.zq"},
    {2, 10, "Quiet Ending", "ExampleFilm3.zq"},
    {2, 10, "Newsroom Theme", "ExampleFilm4.zq"},
    {1, -1, "Rock / Pop", ""},
    {2, 10, "Garage Riff", "ExampleRock1.zq"},
    {2, 10, "Power Ballad", "ExampleRock2.zq"},
    {2, 10, "Four Chords", "ExampleRock3.zq"},
    {2, 10, "Backbeat Groove", "ExampleRock4.zq"},
    {2, 10, "Synth Pop Hook", "ExampleRock5.zq"},
    {2, 10, "Surf Guitar", "ExampleRock6.zq"},
    {1, -1, "Generative", ""},
    {2, 10, "Random Walk", "ExampleGenerative1.zip"},
    {2, 10, "Dice Melody", "ExampleGenerative2.zip"},
    {2, 10, "Euclidean Rhythms", "ExampleGenerative3.zip"},
    {2, 10, "Markov Chords", "ExampleGenerative4.zip"},
    {2, 10, "Growing Canon", "ExampleGenerative5.zip"},
    {2, 10, "Wandering Bass", "ExampleGenerative6.zip"},
    {1, -1, "Other", ""},
    {2, 10, "Bell Tower", "ExampleOther1.zq"},
    {2, 10, "Music Box", "ExampleOther2.zq"},
    {2, 10, "Drum Circle", "ExampleOther3.zq"},
    {0, -1, "Etudes", ""},
    {1, 11, "Introduction", ""},
    {1, -1, "-", ""},
    {1, -1, "Classical / Soundtrack", ""},
    {2, 12, "1. Broken Chords", "EtudeClassical01.zip"},
    {2, 12, "2. Alberti Bass", "EtudeClassical02.zip"},
    {2, 12, "3. Scales in Thirds", "EtudeClassical03.zip"},
    {2, 12, "4. Ostinato Strings", "EtudeClassical04.zip"},
    {2, 12, "5. Pedal Point", "EtudeClassical05.zip"},
    {2, 12, "6. Suspensions", "EtudeClassical06.zip"},
    {2, 12, "7. Arpeggiated Harp", "EtudeClassical07.zip"},
    {2, 12, "8. Walking Octaves", "EtudeClassical08.zip"},
    {2, 12, "9. Counterpoint in Two Voices", "EtudeClassical09.zip"},
    {2, 12, "10. Brass Fanfare", "EtudeClassical10.zip"},
    {2, 12, "11. Tremolo Strings", "EtudeClassical11.zip"},
    {2, 12, "12. Modal Theme", "EtudeClassical12.zip"},
    {2, 12, "13. Slow Crescendo", "EtudeClassical13.zip"},
    {1, -1, "Rock / Pop / Metal", ""},
    {2, 12, "1. Eighth Note Drive", "EtudeRock01.zip"},
    {2, 12, "2. Palm Muting", "EtudeRock02.zip"},
    {2, 12, "3. Power Chords", "EtudeRock03.zip"},
    {2, 12, "4. Double Kick", "EtudeRock04.zip"},
    {2, 12, "5. Half-Time Feel", "EtudeRock05.zip"},
    {2, 12, "6. Gallop Rhythm", "EtudeRock06.zip"},
    {2, 12, "7. Octave Riff", "EtudeRock07.zip"},
    {2, 12, "8. Drop Tuning", "EtudeRock08.zip"},
    {2, 12, "9. Shuffle Beat", "EtudeRock09.zip"},
    {2, 12, "10. Syncopated Chorus", "EtudeRock10.zip"},
    {2, 12, "11. Tom Fill", "EtudeRock11.zip"},
    {2, 12, "12. Ride Pattern", "EtudeRock12.zip"},
    {2, 12, "13. Stop-Time Break", "EtudeRock13.zip"},
    {2, 12, "14. Bend and Release", "EtudeRock14.zip"},
    {2, 12, "15. Chugging Verse", "EtudeRock15.zip"},
    {2, 12, "16. Big Ending", "EtudeRock16.zip"},
    {1, -1, "Synth / Electronic", ""},
    {2, 12, "1. Filter Sweep", "EtudeSynth01.zip"},
    {2, 12, "2. Sidechain Pump", "EtudeSynth02.zip"},
    {2, 12, "3. Acid Line", "EtudeSynth03.zip"},
    {2, 12, "4. Arpeggiator", "EtudeSynth04.zip"},
    {2, 12, "5. Four on the Floor", "EtudeSynth05.zip"},
    {2, 12, "6. Pad Swell", "EtudeSynth06.zip"},
    {2, 12, "7. Gated Chords", "EtudeSynth07.zip"},
    {2, 12, "8. Bit Crush", "EtudeSynth08.zip"},
    {2, 12, "9. Delay Echoes", "EtudeSynth09.zip"},
    {2, 12, "10. Build and Drop", "EtudeSynth10.zip"},
    {1, -1, "Jazz / Funk / Soul", ""},
    {2, 12, "1. Swung Eighths", "EtudeJazz01.zip"},
    {2, 12, "2. Ghost Notes", "EtudeJazz02.zip"},
    {2, 12, "3. Walking Bass", "EtudeJazz03.zip"},
    {2, 12, "4. Horn Stabs", "EtudeJazz04.zip"},
    {2, 12, "5. Slap Groove", "EtudeJazz05.zip"},
};
// clang-format on

/// The menu as a tree: the top level's 14 entries, each submenu under its caption.
inline std::vector<Item> buildItems() {
    std::vector<Item> top;
    std::vector<std::vector<Item>*> levels{&top};
    for (const Row& row : kRows) {
        levels.resize(static_cast<std::size_t>(row.depth) + 1);
        std::vector<Item>& into = *levels.back();
        into.push_back(Item{row.id, row.label, row.value, nullptr});
        Item& made = into.back();
        made.children = std::make_unique<std::vector<Item>>();
        levels.push_back(made.children.get());
    }
    // Entries without a submenu carry none.
    struct Prune {
        static void run(std::vector<Item>& items) {
            for (Item& item : items) {
                if (item.children->empty()) item.children.reset();
                else run(*item.children);
            }
        }
    };
    Prune::run(top);
    return top;
}

}  // namespace TQ::Help::HelpMenu
