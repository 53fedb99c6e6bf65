// The file box: folder listings through the box itself, a SoundFont's presets against
// fluidsynth's listing, the keys with a fake editor (preview, release, search, focus moves),
// the folder chooser through a fake desktop and a box destroyed while its loader lists.
#include "ui/panels/FileBox.h"

#include "engine/instruments/Instrument.h"
#include "engine/model/Module.h"
#include "platform/Desktop.h"
#include "tests/engine/model/reference/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace TQ {
namespace {

namespace fs = std::filesystem;

// Only the virtual key and the modifiers are filled in, so `character` keeps its default and the
// fake editor, which compares it with 'z', finds no note in such a key.
KeyCode key(int virtualKey, int modifiers = 0) {
    KeyCode k;
    k.virtualKey = static_cast<std::uint8_t>(virtualKey);
    k.modifiers = static_cast<std::uint8_t>(modifiers);
    return k;
}
// The counterpart of key() for typed text: both character fields are set and the virtual key keeps
// its default. The cast through unsigned char keeps a code above 127 from being sign-extended into
// the wider field.
KeyCode character(char c, int modifiers = 0) {
    KeyCode k;
    k.character = static_cast<unsigned char>(c);
    k.translated = static_cast<std::uint8_t>(c);
    k.modifiers = static_cast<std::uint8_t>(modifiers);
    return k;
}

// Wipes whatever an earlier run left, so a listing holds exactly what the test creates. Each test
// must pass its own name, or one would delete another's files.
fs::path testFolder(const char* name) {
    const fs::path folder = fs::path(QV_TEST_BUILD_DIR) / "filebox" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

/// A WAV file of `frames` 16-bit mono frames at 22050 Hz.
void writeWav(const fs::path& path, int frames) {
    std::ofstream out(path, std::ios::binary);
    // The integers go out in the host's byte order, which has to be little-endian for the header
    // to be a valid RIFF one.
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    // The RIFF size counts everything after this field: 36 bytes of remaining header plus 2 per
    // frame, so 100 frames give 236.
    u32(36 + 2 * static_cast<std::uint32_t>(frames));
    out << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(22050);
    // Bytes per second: 22050 frames of one 2-byte sample. It has to change together with the rate
    // above and the block size below.
    u32(44100);
    u16(2);
    u16(16);
    out << "data";
    u32(2 * static_cast<std::uint32_t>(frames));
    // A sawtooth that climbs from 0 to 49 * 300 = 14700 and starts again every 50 frames; it stays
    // within the positive 16-bit range, so the cast loses nothing.
    for (int i = 0; i < frames; ++i) u16(static_cast<std::uint16_t>((i % 50) * 300));
}

/// The editor as the tests see it: "z" plays note 48, every note key's release is recorded.
struct FakeEditor : FileBoxEditor {
    int noteForKey(const KeyCode& k) override { return k.character == 'z' ? 48 : -1; }
    // Command 95 at octave 4 has to lead to key 95 + 12 * 4 - 95 = 48, the same note that
    // noteForKey gives, so press and release can be matched in the preview test.
    int noteCommandForKey(const KeyCode& k) override { return k.character == 'z' ? 95 : 0; }
    int baseOctave() override { return octave; }
    void setBaseOctave(int o) override { octave = o; }
    void repaintPanels() override { ++repaints; }
    // Copies the cell, so a test can check it after the call has returned, and marks the key as
    // held until releaseInstrumentKey clears the mark.
    bool auditionNote(const DUVorudSubrow& cell, Module*) override {
        played.push_back(cell);
        held = true;
        return true;
    }
    void releaseInstrumentKey(int instrument, int k) override {
        released.push_back({instrument, k});
        held = false;
    }
    // One flag stands for every key and instrument, which is enough while a test holds a single
    // key at a time.
    bool holdsKey(int, int) override { return held; }

    int octave = 4;
    int repaints = 0;
    bool held = false;
    std::vector<DUVorudSubrow> played;
    std::vector<std::pair<int, int>> released;
};

/// Waits until the start-up listing has ended.
void settle(DUVorudFileBox& box) {
    while (box.loading()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The rows' texts in list order, so that comparing two results checks the order and the number of
// rows as well as the names.
std::vector<std::string> texts(DUVorudFileBox& box) {
    std::vector<std::string> out;
    for (const auto& item : box.list.getItems()) out.push_back(item.text);
    return out;
}

TEST(FileBox, AFolderListsTheRootRowThenItsEntriesAndTheRootHasNeither) {
    const fs::path folder = testFolder("rows");
    fs::create_directories(folder / "sub");
    writeWav(folder / "a.wav", 100);
    DUVorudFileBox box({0, 20, 300, 200}, (folder.string() + "/").c_str(), nullptr, FileBoxMode::samples);
    settle(box);
    // The order is part of the check: the root row, the parent row, the subfolder, then the file.
    EXPECT_EQ(texts(box), (std::vector<std::string>{"/", "..", "sub", "a.wav"}));
    EXPECT_EQ(box.currentPath(), folder.string() + "/");

    ASSERT_TRUE(box.openPath("/", true));
    const auto root = texts(box);
    EXPECT_EQ(std::count(root.begin(), root.end(), "/"), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), ".."), 0);
    EXPECT_EQ(box.currentPath(), "/");
    // A path that does not exist is refused, and the box stays at the root it showed before.
    EXPECT_FALSE(box.openPath((folder / "no-such-thing").string(), true));
    EXPECT_EQ(box.currentPath(), "/");
}

TEST(FileBox, AContainerThatCannotBeReadLeavesThePathAndTheRowsAsTheyWere) {
    const fs::path folder = testFolder("unreadable");
    // The length is passed because the bytes contain NULs: built from the literal alone, the
    // string would end after "RIFF" and one byte. The temporary stream closes at the end of the
    // statement, so the file is complete before the box reads it.
    std::ofstream(folder / "bad.sf2", std::ios::binary) << std::string("RIFF\x10\0\0\0sfbkLIST", 16);
    std::ofstream(folder / "bad.zip", std::ios::binary) << std::string("PK\x03\x04 truncated");
    writeWav(folder / "a.wav", 10);
    DUVorudFileBox box({0, 20, 300, 200}, (folder.string() + "/").c_str(), nullptr, FileBoxMode::instruments);
    settle(box);
    // Taken before the first attempt and used for both containers, so rows changed by the first
    // failure would also show up in the second check.
    const auto before = texts(box);
    for (const char* name : {"bad.sf2", "bad.zip"}) {
        EXPECT_FALSE(box.openPath((folder / name).string(), true)) << name;
        EXPECT_EQ(box.currentPath(), folder.string() + "/") << name;
        EXPECT_EQ(texts(box), before) << name;
        EXPECT_TRUE(box.list.getMessage().empty()) << name;
    }
}

TEST(FileBox, ALongPathIsKeptWhole) {
    fs::path folder = testFolder("long");
    // Twelve nested names of 120 characters make more than 1440 in all, while each name stays
    // below the usual limit of 255 for a single component.
    for (int i = 0; i < 12; ++i) folder /= std::string(120, static_cast<char>('a' + i));
    fs::create_directories(folder);
    writeWav(folder / "deep.wav", 10);
    // The box starts at the root, so the long path arrives through openPath and not through the
    // constructor.
    DUVorudFileBox box({0, 20, 300, 200}, "/", nullptr, FileBoxMode::samples);
    settle(box);
    ASSERT_TRUE(box.openPath(folder.string(), true));
    EXPECT_EQ(box.currentPath(), folder.string() + "/");
    // Sends the keys to the list directly, without the Down press that moves the focus there in
    // the key tests.
    box.listFocus = 1;
    box.list.setSelected(2);  // deep.wav, after "/" and ".."
    const Control::Value v = box.onKey(key(VirtualKey::kReturn));
    ASSERT_EQ(v.which(), Control::Value::kText);
    EXPECT_EQ(std::string(v.asText()), (folder / "deep.wav").string());
}

TEST(FileBox, ANoteKeyLoadsTheSelectedSampleFirstAndItsReleaseReleasesIt) {
    const fs::path folder = testFolder("preview");
    writeWav(folder / "tone.wav", 2000);
    FakeEditor editor;
    DUVorudFileBox box({0, 20, 300, 200}, folder.c_str(), &editor, FileBoxMode::samples);
    settle(box);
    box.onKey(key(VirtualKey::kDown));  // the keys go to the list
    ASSERT_EQ(box.listFocus, 1);
    // The first Down only moved the focus and left row 0 selected. Two more pass "/" and ".." and
    // reach row 2, tone.wav.
    box.onKey(key(VirtualKey::kDown));
    box.onKey(key(VirtualKey::kDown));
    ASSERT_EQ(box.list.getSelected(), 2);
    // Selecting a row with the keys loads nothing; the preview appears only once a note key needs
    // it.
    ASSERT_EQ(box.preview, nullptr);
    box.onKey(character('z'));
    ASSERT_NE(box.preview, nullptr);
    EXPECT_GT(box.scratchSong()->instruments.sample(1)->audio.frames, 0);
    EXPECT_NE(box.list.getItems()[2].detail.find(" Sample 16"), std::string::npos) << "the row shows the loaded sample";
    ASSERT_EQ(editor.played.size(), 1u);
    EXPECT_EQ(editor.played[0].pitch, 48);
    // Cells number instruments from 1 while the preview's index counts from 0, hence the added 1.
    EXPECT_EQ(editor.played[0].instrument, box.preview->index + 1);
    EXPECT_STREQ(editor.played[0].effect.text(), "S74");
    box.onKey(character('z'));  // still held: not played again
    EXPECT_EQ(editor.played.size(), 1u);
    // A release is the same key with `released` set, so the box can find the note again from the
    // character.
    KeyCode release = character('z');
    release.released = 1;
    box.onKey(release);
    ASSERT_EQ(editor.released.size(), 1u);
    // The sum comes to 48, the pitch that was played: the key's command 95, plus twelve notes for
    // each of the 4 octaves, less 95.
    EXPECT_EQ(editor.released[0], (std::pair<int, int>{0, 95 + 12 * 4 - 95}));
}

TEST(FileBox, KeysMoveBetweenThePathFieldTheListAndTheSearch) {
    const fs::path folder = testFolder("keys");
    // Two of the three names contain "err", berry and cherry, which gives the search below its
    // count of 2.
    for (const char* name : {"berry.wav", "cherry.wav", "apple.wav"}) writeWav(folder / name, 10);
    FakeEditor editor;
    DUVorudFileBox box({0, 20, 300, 200}, folder.c_str(), &editor, FileBoxMode::samples);
    settle(box);
    box.onKey(key(VirtualKey::kDown));
    EXPECT_EQ(box.listFocus, 1);
    // Up moves the selection within the list except on the first row, where it hands the focus
    // back to the path field.
    box.onKey(key(VirtualKey::kUp));  // on the first row
    EXPECT_EQ(box.listFocus, 0);
    box.onKey(key(VirtualKey::kDown));
    EXPECT_EQ(box.listFocus, 1);

    box.onKey(character('f', KeyModifier::kControl));
    EXPECT_TRUE(box.list.getSearch().active);
    // While the search is active, typed characters extend its text and do not act as note keys.
    for (char c : std::string("err")) box.onKey(character(c));
    EXPECT_EQ(box.list.getMatchCount(), 2u);
    box.onKey(key(VirtualKey::kEscape));
    EXPECT_FALSE(box.list.getSearch().active);

    box.onKey(character('=', KeyModifier::kControl));
    EXPECT_EQ(editor.octave, 5);
    // Each press lowers the octave by one: the 5 left by Ctrl+= becomes 3 after two presses.
    box.onKey(key(39));  // NumPad /
    box.onKey(key(39));
    EXPECT_EQ(editor.octave, 3);
}

// Stands in for the system's folder dialog: it keeps the request for the test to inspect and at
// once answers with the prepared path, so no window opens.
struct ChoosingDesktop : System::Desktop {
    int fileDialog(const FileDialogRequest& request, std::string& path) override {
        asked = request;
        path = answer;
        return FileDialogAnswer::kChosen;
    }
    FileDialogRequest asked;
    std::string answer;
};

TEST(PathBox, BrowseListsTheChosenFolder) {
    const fs::path folder = testFolder("browse");
    fs::create_directories(folder / "chosen");
    writeWav(folder / "chosen" / "x.wav", 10);
    ChoosingDesktop desktop;
    desktop.answer = (folder / "chosen").string();
    // The previous desktop is kept and put back at the end, after the inner block has destroyed
    // the box, so later tests do not reach this local object.
    System::Desktop* before = System::setDesktop(&desktop);
    {
        DUVorudFileBox box({0, 20, 300, 200}, folder.c_str(), nullptr, FileBoxMode::samples);
        settle(box);
        const Rect field = box.pathBox.getRect();
        box.onMouse({field.right + 2, field.top + 3}, MouseFlags::kLeft | MouseFlags::kPress);  // the button
        EXPECT_EQ(desktop.asked.kind, FileDialogRequest::Kind::folder);
        EXPECT_EQ(desktop.asked.title, "Select a directory...");
        // The dialog's answer has no trailing slash; the box adds one, as it does for every folder
        // it shows in these tests.
        EXPECT_EQ(box.currentPath(), desktop.answer + "/");
        EXPECT_EQ(texts(box).back(), "x.wav");
    }
    System::setDesktop(before);
}

TEST(FileBoxLoader, ABoxDestroyedWhileItsLoaderListsEndsAtOnce) {
    // Kept between runs because creating 10000 files is slow, so testFolder, which wipes, is not
    // used here.
    const fs::path folder = fs::path(QV_TEST_BUILD_DIR) / "filebox" / "many";
    if (!fs::exists(folder / "done")) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (int i = 0; i < 10000; ++i) std::ofstream(folder / ("f" + std::to_string(i) + ".txt"));
        // Written last, as the mark of a complete set: a run interrupted earlier leaves no "done",
        // and the next one builds the folder anew.
        std::ofstream(folder / "done");
    }
    // The listing stops between two entries: the box goes at once, with nothing left running.
    { DUVorudFileBox box({0, 20, 300, 200}, folder.c_str(), nullptr, FileBoxMode::songs); }
    DUVorudFileBox second({0, 20, 300, 200}, folder.c_str(), nullptr, FileBoxMode::songs);
    settle(second);
    // Left alone, a listing ends whole: "/", "..", the 10000 files and "done".
    EXPECT_EQ(second.list.count(), 10003);
}

TEST(FileBoxModule, EachRowReachesTheSlotItsNumberNames) {
    const test::ReferenceFiles modules = test::fetchReferenceFiles(
        QV_FETCH_MODULES, fs::path(QV_TEST_BUILD_DIR) / "reference-modules", "tracker modules");
    fs::path module;
    for (const fs::path& m : modules.files)
        if (m.extension() == ".it" && module.empty()) module = m;
    if (module.empty()) GTEST_SKIP() << modules.skipReason;

    for (const FileBoxMode mode : {FileBoxMode::samples, FileBoxMode::instruments}) {
        // The module file itself is the path, so the box lists what the module contains as if it
        // were a folder.
        DUVorudFileBox box({0, 20, 300, 200}, module.c_str(), nullptr, mode);
        settle(box);
        const auto& rows = box.list.getItems();
        ASSERT_GT(rows.size(), 2u) << module;
        box.listFocus = 1;
        // Starts at 2 to pass the "/" and ".." rows, which belong to no slot.
        for (std::size_t k = 2; k < rows.size(); ++k) {
            // A row's text begins with its two-digit number, counted from 1, while `slot` counts
            // from 0: a row starting "03" must have slot 2.
            const std::string number = rows[k].text.substr(0, 2);
            ASSERT_EQ(std::atoi(number.c_str()), rows[k].slot + 1) << rows[k].text;
            box.list.setSelected(static_cast<int>(k));
            box.list.setDirty(true);
            box.selectItem(false);
            ASSERT_NE(box.preview, nullptr) << rows[k].text;
            // The preview's index is compared with the slot only for instruments; for samples the
            // test asks only that a preview was made.
            if (mode == FileBoxMode::instruments) {
                EXPECT_EQ(box.preview->index, rows[k].slot);
            }
            const Control::Value v = box.onKey(key(VirtualKey::kReturn));
            ASSERT_EQ(v.which(), Control::Value::kText);
            // The number is appended as the row shows it, leading zero included, so the third row
            // of the module answers with "::03" after the path.
            EXPECT_EQ(std::string(v.asText()), module.string() + "::" + number);
        }
    }
}

// fluidsynth's preset lines, "BBB-PPP name" without trailing spaces.
std::vector<std::string> fluidsynthPresets(const fs::path& bank) {
    int status = 0;
    // Feeds two commands to fluidsynth's shell: list the presets of the first bank, then quit. The
    // file driver writing to /dev/null removes the need for a sound device, and the quotes keep a
    // path with spaces in one piece.
    const std::string text = test::runCommand("printf 'inst 1\\nquit\\n' | fluidsynth -q -n -a file -o audio.file.name=/dev/null '" +
                                                  bank.string() + "' 2>/dev/null",
                                              status);
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The shell's prompt can stand in front of the first preset on the same line and would
        // shift the columns tested next.
        if (line.rfind("> ", 0) == 0) line.erase(0, 2);
        // Keeps lines shaped like "000-012 Name", with the dash at index 3 and the space at index
        // 7. The length is tested first, so neither index runs past a short line.
        if (line.size() < 8 || line[3] != '-' || line[7] != ' ') continue;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    return out;
}

TEST(FileBoxSoundFont, PresetsFollowFluidsynthsListingAndReturnNamesThePreset) {
    if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0) GTEST_SKIP() << "fluidsynth is not installed";
    const test::ReferenceFiles reference = test::fetchReferenceFiles(
        QV_FETCH_SOUNDFONTS, fs::path(QV_TEST_BUILD_DIR) / "reference-soundfonts", "SoundFont banks");
    fs::path bank;
    for (const fs::path& f : reference.files)
        if (f.filename() == "TimGM6mb.sf2") bank = f;
    if (bank.empty()) GTEST_SKIP() << reference.skipReason;

    DUVorudFileBox box({0, 20, 300, 200}, bank.c_str(), nullptr, FileBoxMode::instruments);
    settle(box);
    const std::vector<std::string> expected = fluidsynthPresets(bank);
    // Fixes the size of the reference list first, so output that was empty or only partly parsed
    // cannot pass as agreement.
    ASSERT_EQ(expected.size(), 136u);
    ASSERT_EQ(box.list.getItems().size(), expected.size() + 2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& item = box.list.getItems()[i + 2];
        int index = 0, bankNumber = 0, program = 0;
        // A space in the format matches a run of any length, so the padding after a short index
        // does no harm: "@5   MIDI Bank 000 / Program 12 " gives 5, 0 and 12.
        ASSERT_EQ(std::sscanf(item.detail.c_str(), "@%d MIDI Bank %d / Program %d", &index, &bankNumber, &program), 3);
        char line[64];
        // Rebuilds fluidsynth's form from the row: bank 0, program 12 becomes "000-012 " and the
        // name. Trailing spaces are then dropped, as they were from the expected lines.
        std::snprintf(line, sizeof line, "%03d-%03d %s", bankNumber, program, item.text.c_str());
        std::string mine = line;
        while (!mine.empty() && mine.back() == ' ') mine.pop_back();
        EXPECT_EQ(mine, expected[i]) << i;
    }
    box.listFocus = 1;
    box.list.setSelected(7);
    const Control::Value v = box.onKey(key(VirtualKey::kReturn));
    ASSERT_EQ(v.which(), Control::Value::kText);
    int chosen = -1;
    // The member is named by the number after "@" in the detail, not by the row's position, so it
    // is read back from row 7 before comparing.
    ASSERT_EQ(std::sscanf(box.list.getItems()[7].detail.c_str(), "@%d", &chosen), 1);
    EXPECT_EQ(std::string(v.asText()), bank.string() + "::" + std::to_string(chosen));

    // Sample rows carry no preset index: Return names no member of the bank.
    DUVorudFileBox samples({0, 20, 300, 200}, bank.c_str(), nullptr, FileBoxMode::samples);
    settle(samples);
    ASSERT_GT(samples.list.count(), 7);
    samples.listFocus = 1;
    samples.list.setSelected(7);
    const Control::Value w = samples.onKey(key(VirtualKey::kReturn));
    // Passes for a value that is not text as well as for a text without "::", so only an answer
    // naming a member of the bank fails.
    EXPECT_FALSE(w.which() == Control::Value::kText && std::string(w.asText()).find("::") != std::string::npos);
}

}  // namespace
}  // namespace TQ
