// What a caller of the speech built-in keeps: one translator and one phoneme string sized for
// the longest translation once, so that translating on the audio thread allocates nothing.
#pragma once

#include "engine/sound/speech/SpeechTranslator.h"

#include <memory>
#include <string>

namespace TQ::Speech {

class PhraseTranslator {
public:
    PhraseTranslator() : translator_(std::make_unique<SpeechTranslator>()) {
        phonemes_.reserve(SpeechTranslator::kMaxPhonemeLength);
    }

    /// The phonemes of `text`, or null for a missing or empty text (no phrase is set then).
    const char* translate(const char* text) {
        if (!translator_->translate(text, phonemes_)) return nullptr;
        return phonemes_.c_str();
    }

private:
    std::unique_ptr<SpeechTranslator> translator_;
    std::string phonemes_;
};

}  // namespace TQ::Speech
