// Builds the synthesizer's patch bank from our own text source (resources/synth/patches.txt) at
// build time; tests use it to write the older bank versions and single-patch files.
//
//   synthbank SOURCE OUTPUT [--version N] [--single PATCH]
//
// The source: "patch N "Name"" blocks (N the 1-based patch number) of "parameter value" lines
// (values are numbers or a selector's choice name), "mod SOURCE AMOUNT DESTINATION" lines and
// "mods clear"; a "globals" block of global "parameter value" lines. Every patch starts from the
// default patch; slots the source does not name stay default. "unpitched" marks patches without
// a pitch (noise, aux) for the tests; '#' starts a comment.
#include "engine/sound/synth/PatchBankFile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace TQ::V2;

namespace {

int line = 0;

// Ends the program with status 1. The output is opened only after the whole source has parsed, so
// a rejected source leaves an existing output file as it was.
[[noreturn]] void fail(const std::string& what) {
    std::cerr << "synthbank: line " << line << ": " << what << "\n";
    std::exit(1);
}

// tolower is undefined for negative values other than EOF, which a plain char above 127 can be,
// hence the cast to unsigned char.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts a word only when all of it is a decimal number within low..high. "12x" fails because
// strtol stops at the x. An empty word would pass as 0 with nothing left over, so it is tested
// separately. An overflowing number comes back clamped to the limits of long and fails the range
// test.
int number(const std::string& word, int low, int high) {
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != 0 || v < low || v > high)
        fail("not a number " + std::to_string(low) + ".." + std::to_string(high) + ": " + word);
    return static_cast<int>(v);
}

// A selector's choice by name ("Saw/Tri", "MoogL", ...) or a number.
int valueOf(const ParameterInfo& info, const std::string& word) {
    // A word that starts with a digit is read as the choice's index instead of being compared with
    // the names.
    if (info.kind == ParameterKind::selector && !word.empty() && !std::isdigit(static_cast<unsigned char>(word[0]))) {
        std::string text(info.text);
        // A leading '!' is not part of the first choice's name. With the text "!Off|Saw|Noise",
        // the word "saw" gives 1.
        if (!text.empty() && text[0] == '!') text.erase(0, 1);
        std::stringstream choices(text);
        std::string choice;
        for (int i = 0; std::getline(choices, choice, '|'); ++i)
            if (lower(choice) == lower(word)) return i;
        fail("no choice " + word + " for " + std::string(info.name));
    }
    return number(word, 0, 255);
}

int sourceOf(const std::string& word) {
    // The position in this list is the number stored in the record, so the order must not change:
    // "velocity" gives 0, "cc1" gives 1 and "note" gives 12. The loop bound below has to match the
    // length.
    static const char* names[] = {"velocity", "cc1",  "cc2",  "cc3",  "cc4",  "cc5", "cc6",
                                  "cc7",      "env1", "env2", "lfo1", "lfo2", "note"};
    for (int i = 0; i < 13; ++i)
        if (lower(word) == names[i]) return i;
    return number(word, 0, 255);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: synthbank SOURCE OUTPUT [--version N] [--single PATCH]\n";
        return 2;
    }
    // single is a zero-based slot, and -1 means that the whole bank is written.
    int version = kVersion, single = -1;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--version") == 0) version = number(argv[i + 1], 0, kVersion);
        else if (std::strcmp(argv[i], "--single") == 0) single = number(argv[i + 1], 1, kPrograms) - 1;
        else fail(std::string("unknown option ") + argv[i]);
    }
    std::ifstream in(argv[1]);
    if (!in) fail(std::string("cannot read ") + argv[1]);

    // The vector is never resized after this, so the patch pointer into it stays valid for the
    // whole parse.
    std::vector<std::uint8_t> records(static_cast<std::size_t>(kPrograms) * kRecordSize);
    std::uint8_t defaultRecord[kRecordSize];
    writeDefaultRecord(defaultRecord);
    for (int i = 0; i < kPrograms; ++i)
        std::memcpy(&records[static_cast<std::size_t>(i) * kRecordSize], defaultRecord, kRecordSize);
    char names[kPrograms][32] = {};
    std::uint8_t globals[kGlobalParameters];
    std::copy(kDefaultGlobals.begin(), kDefaultGlobals.end(), globals);

    // At most one of patch and inGlobals is set at a time. Together they decide where a parameter
    // line is stored, and with neither set it is an error.
    std::uint8_t* patch = nullptr;
    bool inGlobals = false;
    std::string text;
    while (std::getline(in, text)) {
        ++line;
        // Comments are cut before quotes are looked at, so a name cannot contain '#': patch 3 "C#
        // Lead" is reduced to one quote and fails below.
        if (const auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        std::stringstream words(text);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "patch") {
            std::string n;
            words >> n;
            const int slot = number(n, 1, kPrograms) - 1;
            std::string rest;
            std::getline(words, rest);
            // The name runs from the first quote to the last, so quotes inside it are kept.
            const auto a = rest.find('"'), b = rest.rfind('"');
            if (a == std::string::npos || b <= a) fail("a patch needs a quoted name");
            const std::string name = rest.substr(a + 1, b - a - 1);
            if (name.size() > 31) fail("name longer than 31 bytes: " + name);
            // strncpy fills the rest of the 31 bytes with zeros, which wipes a longer name given
            // earlier for the same slot. Byte 32 stays zero as the terminator.
            std::strncpy(names[slot], name.c_str(), 31);
            // A second block for the same slot continues from what the first one stored; the
            // record is not reset to the default.
            patch = &records[static_cast<std::size_t>(slot) * kRecordSize];
            inGlobals = false;
        } else if (word == "globals") {
            inGlobals = true;
            patch = nullptr;
        } else if (word == "end") {
            // Optional between blocks, because patch and globals each close the block before them.
            patch = nullptr;
            inGlobals = false;
        } else if (word == "unpitched") {
            // Only its place is checked; nothing is stored in the record.
            if (!patch) fail("unpitched outside a patch");
        } else if (word == "mods") {
            if (!patch) fail("mods outside a patch");
            // The byte after the parameters is the modulation count. Only the count is cleared,
            // and later mod lines overwrite the old entries from the first one on. Without this
            // line they are appended to the modulations already in the record.
            patch[kPatchParameters] = 0;
        } else if (word == "mod") {
            if (!patch) fail("mod outside a patch");
            std::string s, a, d;
            if (!(words >> s >> a >> d)) fail("mod SOURCE AMOUNT DESTINATION");
            const int count = patch[kPatchParameters];
            if (count >= kModulations) fail("more than 16 modulations");
            const int dest = patchParameterIndex(d);
            if (!isModulatable(dest)) fail("not a modulation destination: " + d);
            // Entries are three bytes each (source, amount, destination) and start right after the
            // count byte. With a count of 2, the new entry takes bytes 7 to 9 after it.
            std::uint8_t* e = patch + kPatchParameters + 1 + 3 * count;
            e[0] = static_cast<std::uint8_t>(sourceOf(s));
            e[1] = static_cast<std::uint8_t>(number(a, 0, 128));
            e[2] = static_cast<std::uint8_t>(dest);
            patch[kPatchParameters] = static_cast<std::uint8_t>(count + 1);
        } else {
            std::string value;
            if (!(words >> value)) fail("a parameter needs a value: " + word);
            if (inGlobals) {
                int index = -1;
                // Parameter names have to match exactly, including case, unlike the names of
                // choices and sources.
                for (std::size_t i = 0; i < kGlobalTable.size(); ++i)
                    if (kGlobalTable[i].name == word) index = static_cast<int>(i);
                if (index < 0) fail("no global parameter " + word);
                globals[index] =
                    static_cast<std::uint8_t>(valueOf(kGlobalTable[static_cast<std::size_t>(index)], value));
            } else if (patch) {
                const int index = patchParameterIndex(word);
                if (index < 0) fail("no parameter " + word);
                patch[index] = static_cast<std::uint8_t>(valueOf(kPatchTable[static_cast<std::size_t>(index)], value));
            } else {
                fail("a parameter outside a patch: " + word);
            }
        }
    }
    const std::vector<std::uint8_t> out =
        single >= 0 ? writePatchFile(&records[static_cast<std::size_t>(single) * kRecordSize], names[single], version)
                    : writeBankFile(records.data(), names, globals, version);
    std::FILE* f = std::fopen(argv[2], "wb");
    // fclose is part of the test because buffered bytes may reach the disk, and fail, only then.
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::cerr << "synthbank: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
