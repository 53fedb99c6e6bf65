// Feeds arbitrary bytes to the speech translator as a text (digit runs, very long words, every
// byte value). Whatever the text, the translation ends with its pause character, uses only the
// characters a voice reads, stays within the capacity a caller reserves, and a reused translator
// gives the same result as a new one.
#include "engine/sound/speech/SpeechTranslator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool voiceCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '_' || c == '!'
           || c == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TQ::SpeechTranslator reused;
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first NUL

    std::string phonemes;
    phonemes.reserve(TQ::SpeechTranslator::kMaxPhonemeLength);
    const char* const buffer = phonemes.data();
    const bool translated = reused.translate(text.c_str(), phonemes);
    check(translated == (text.c_str()[0] != '\0'));
    if (!translated) return 0;

    check(!phonemes.empty() && phonemes.back() == '_');
    check(phonemes.size() <= TQ::SpeechTranslator::kMaxPhonemeLength);
    check(phonemes.data() == buffer);
    check(reused.faults() == 0);
    for (char c : phonemes) check(voiceCharacter(c));
    // '!' only ever opens a translation.
    check(phonemes.find('!', 1) == std::string::npos);

    TQ::SpeechTranslator fresh;
    std::string again;
    check(fresh.translate(text.c_str(), again));
    check(again == phonemes);
    return 0;
}
