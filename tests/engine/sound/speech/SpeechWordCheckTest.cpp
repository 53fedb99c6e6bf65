// The translator's pronunciation of English words against espeak-ng's, run as a reference
// program: 1,000 words drawn with a fixed seed from the American English word list, all spoken by
// one espeak-ng process whose output is kept in the build folder for later runs.

#include "engine/sound/speech/SpeechTranslator.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kWordList = "/usr/share/dict/american-english";
constexpr int kWords = 1000;
// Floors just under the figures the rules reach today (60.1% of words, 90.9% of phonemes): a
// rule change that loses words fails here. The rules were weighed on 8,000 other words of the same
// list and checked on a further 1,000 held out (seed 31415926: 57.0% of words, 90.1% of phonemes),
// so that they do not fit these 1,000 words alone. Most words still missed differ only in an
// unstressed vowel, which spelling alone does not tell.
constexpr double kLeastWordShare = 0.600;
constexpr double kLeastPhonemeShare = 0.908;

// Lower-case words of plain letters only (no apostrophes, capitals or accents), drawn without
// repeats by a generator whose sequence the standard fixes.
std::vector<std::string> drawWords() {
    std::ifstream in(kWordList);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            all.push_back(line);
    std::vector<std::string> words;
    if (all.size() < static_cast<std::size_t>(kWords)) return words;
    std::mt19937 random(20261214u);
    std::set<std::size_t> taken;
    while (words.size() < static_cast<std::size_t>(kWords)) {
        const std::size_t index = random() % all.size();
        if (taken.insert(index).second) words.push_back(all[index]);
    }
    return words;
}

// espeak-ng's phonemes for each word, one line per word. Each word is a sentence of its own, so
// each gets its own output line. Kept in the build folder, keyed by the words.
std::vector<std::string> referencePhonemes(const std::vector<std::string>& words) {
    std::string key;
    for (const std::string& w : words) key += w + ".\n";
    const std::string folder = std::string(QV_TEST_BUILD_DIR) + "/tests";
    const std::string textFile = folder + "/speech-words.txt";
    const std::string cacheFile = folder + "/speech-words-espeak.txt";

    std::vector<std::string> lines;
    std::ifstream cachedText(textFile);
    std::stringstream previous;
    previous << cachedText.rdbuf();
    if (previous.str() == key) {
        std::ifstream cache(cacheFile);
        for (std::string line; std::getline(cache, line);) lines.push_back(line);
        if (lines.size() == words.size()) return lines;
        lines.clear();
    }
    std::ofstream(textFile) << key;
    const TQ::test::ProgramRun run = TQ::test::runProgram({"espeak-ng", "-q", "-x", "-v", "en-us", "-f", textFile});
    if (run.exitCode != 0) return lines;
    std::istringstream output(run.output);
    for (std::string line; std::getline(output, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        while (!line.empty() && line.front() == ' ') line.erase(line.begin());
        if (!line.empty()) lines.push_back(line);
    }
    if (lines.size() == words.size()) {
        std::ofstream cache(cacheFile);
        for (const std::string& line : lines) cache << line << '\n';
    }
    return lines;
}

// espeak-ng's American English symbols mapped once to our phoneme names (longest symbol first
// when reading). Its r-coloured vowels become our vowel and "r"; its reduced vowels our reduced
// ones. Stress and syllable marks carry no phoneme.
struct Symbol {
    const char* espeak;
    const char* ours;
};
const Symbol kSymbols[] = {
    // vowels
    {"a", "AE"},
    {"aa", "AE"},
    {"a#", "AX"},
    {"A:", "AA"},
    {"A", "AA"},
    {"0", "AA"},
    {"O:", "AO"},
    {"O2", "AO"},
    {"O", "AO"},
    {"V", "AH"},
    {"E", "EH"},
    {"e", "EH"},
    {"I", "IH"},
    {"I2", "IH"},
    {"I#", "IH"},
    {"i", "IY"},
    {"i:", "IY"},
    {"U", "UH"},
    {"u:", "UW"},
    {"u", "UW"},
    {"@", "AX"},
    {"@2", "AX"},
    {"@5", "AX"},
    {"3", "ER"},
    {"3:", "ER"},
    {"eI", "EY"},
    {"aI", "AY"},
    {"OI", "OY"},
    {"aU", "AW"},
    {"oU", "OW"},
    {"oU#", "OW"},
    {"o", "OW"},
    // a reduced i before another vowel ("deviate") is the vowel of "happy"
    {"I;", "IY"},
    {"I2;", "IY"},
    {"i;", "IY"},
    // r-coloured vowels; the r written again before a vowel is the same r
    {"A@", "AAr"},
    {"A@r", "AAr"},
    {"O@", "AOr"},
    {"O@r", "AOr"},
    {"o@", "AOr"},
    {"o@r", "AOr"},
    {"e@", "EHr"},
    {"e@r", "EHr"},
    {"i@3", "IYr"},
    {"i@3r", "IYr"},
    {"U@", "UHr"},
    {"U@r", "UHr"},
    {"3r", "ER"},
    {"3:r", "ER"},
    {"aI3", "AYER"},
    {"aI3r", "AYER"},
    {"aU3", "AWER"},
    {"aU3r", "AWER"},
    // vowel and schwa pairs
    {"i@", "IYAX"},
    {"aI@", "AYAX"},
    {"aU@", "AWAX"},
    {"@L", "AXl"},
    // consonants
    {"p", "p"},
    {"b", "b"},
    {"t", "t"},
    {"t#", "t"},
    {"t2", "t"},
    {"?", "t"},
    {"d", "d"},
    {"k", "k"},
    {"g", "g"},
    {"f", "f"},
    {"v", "v"},
    {"T", "TH"},
    {"D", "DH"},
    {"s", "s"},
    {"z", "z"},
    {"S", "SH"},
    {"Z", "ZH"},
    {"h", "h"},
    {"tS", "CH"},
    {"dZ", "j"},
    {"m", "m"},
    {"n", "n"},
    {"N", "NG"},
    {"l", "l"},
    {"L", "l"},
    {"r", "r"},
    {"w", "w"},
    {"W", "w"},
    {"j", "y"},
    {"x", "k"},
    // syllabic consonants ("button", "rhythm") are a reduced vowel and the consonant, as "@L" is
    // and as our rules write them
    {"n-", "AXn"},
    {"m-", "AXm"},
    {"l-", "AXl"},
    {"r-", "r"},
};

// Our phoneme names in a string: vowels and the upper-case consonants are two letters, the rest
// one. "WH" and "w" play the same target in a voice, so they count as one.
std::vector<std::string> splitOurs(const std::string& text) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z' && i + 1 < text.size()) {
            names.push_back(text.substr(i, 2));
            i += 2;
        } else {
            if (c != ' ' && c != '_') names.push_back(std::string(1, c));
            ++i;
        }
        if (!names.empty() && names.back() == "WH") names.back() = "w";
    }
    return names;
}

std::vector<std::string> splitReference(const std::string& text, std::string& unknown) {
    std::string ours;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t best = 0;
        const char* mapped = nullptr;
        for (const Symbol& s : kSymbols) {
            const std::size_t n = std::char_traits<char>::length(s.espeak);
            if (n > best && text.compare(i, n, s.espeak) == 0) {
                best = n;
                mapped = s.ours;
            }
        }
        if (mapped != nullptr) {
            ours += mapped;
            i += best;
            continue;
        }
        if (std::string("',%=;_:|#- ").find(text[i]) == std::string::npos) unknown += text[i];
        ++i;
    }
    return splitOurs(ours);
}

std::size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += n + ' ';
    return text;
}

TEST(SpeechWordCheck, WordsAgreeWithTheReferenceSpeaker) {
    if (TQ::test::findProgram("espeak-ng").empty()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<std::string> words = drawWords();
    if (words.empty()) GTEST_SKIP() << kWordList << " (wamerican) is not installed";
    const std::vector<std::string> reference = referencePhonemes(words);
    ASSERT_EQ(reference.size(), words.size()) << "espeak-ng gave another number of lines";

    TQ::SpeechTranslator translator;
    std::string phonemes;
    std::size_t wordsAgreeing = 0, referenceCount = 0, edits = 0;
    std::string unknown;
    std::ostringstream misses;
    for (std::size_t i = 0; i < words.size(); ++i) {
        ASSERT_TRUE(translator.translate(words[i].c_str(), phonemes));
        const std::vector<std::string> ours = splitOurs(phonemes);
        const std::vector<std::string> theirs = splitReference(reference[i], unknown);
        const std::size_t distance = editDistance(ours, theirs);
        wordsAgreeing += distance == 0 ? 1 : 0;
        referenceCount += theirs.size();
        edits += distance;
        if (distance != 0)
            misses << words[i] << "\t" << joined(ours) << "\t" << joined(theirs) << "\t" << reference[i] << "\n";
    }
    EXPECT_EQ(unknown, "") << "espeak-ng symbols without a mapping";

    const double wordShare = static_cast<double>(wordsAgreeing) / static_cast<double>(words.size());
    const double phonemeShare = 1.0 - static_cast<double>(edits) / static_cast<double>(referenceCount);
    std::printf("speech words: %zu of %zu words agree (%.1f%%); phonemes %.1f%% (%zu edits over %zu)\n", wordsAgreeing,
                words.size(), 100.0 * wordShare, 100.0 * phonemeShare, edits, referenceCount);
    if (const char* dump = std::getenv("QV_SPEECH_MISSES")) std::ofstream(dump) << misses.str();
    EXPECT_GE(wordShare, kLeastWordShare);
    EXPECT_GE(phonemeShare, kLeastPhonemeShare);
}

// The share above weighs every word alike, but users hear common words far more often than rare
// ones: rows that say these right must not give way to rows that win more rare words.
TEST(SpeechWordCheck, CommonWordsKeepTheirSound) {
    const struct {
        const char* word;
        const char* phonemes;
    } cases[] = {
        {"sign", "sAYn _"},
        {"design", "dIHzAYn _"},
        {"align", "AXlAYn _"},
        {"boxes", "bAAksIHz _"},
        {"oxen", "AAksAXn _"},
        {"toxic", "tAAksIHk _"},
        {"medium", "mIYdIYAXm _"},
        {"completion", "kAXmplIYSHAXn _"},
        {"now", "nAW _"},
        {"virus", "vAYrAXs _"},
        {"local", "lOWkAXl _"},
        // the silent l of could, would and should is one row of the o list
        {"could", "kUHd _"},
        {"would", "wUHd _"},
        {"should", "SHUHd _"},
        {"buy", "bAY _"},
        {"sure", "SHUHr _"},
        {"health", "hEHlTH _"},
        {"human", "hyUWmAXn _"},
        {"cost", "kAOst _"},
        {"post", "pOWst _"},
        {"wood", "wUHd _"},
    };
    TQ::SpeechTranslator translator;
    std::string phonemes;
    for (const auto& c : cases) {
        ASSERT_TRUE(translator.translate(c.word, phonemes));
        EXPECT_EQ(phonemes, c.phonemes) << c.word;
    }
}

}  // namespace
