#pragma once
// English letter-to-sound translation: a text becomes a phoneme string for the speech voices
// (names such as "DH" and "AX" run together, ' ' after every word, '_' at the end).
//
// The code language's speech built-in runs on the audio thread, so a translator allocates only in
// its constructor: the text is copied into a fixed buffer (longer texts are cut at
// kMaxTextLength characters) and the output is built in a buffer sized for the worst case of that
// text. Keep one translator per caller and reuse it; it is not shared between threads.

#include <cstddef>
#include <string>

namespace TQ {

class SpeechTranslator {
public:
    /// Characters of a text that are translated; the rest is cut off. A voice's phrase holds
    /// 1,024 characters, so longer texts could not be spoken anyway.
    static constexpr std::size_t kMaxTextLength = 1024;
    /// The longest output one input character can give (a spoken control character's name, a
    /// number word or a rule's output, whichever is longest), with room to spare.
    static constexpr std::size_t kMaxOutputPerCharacter = 32;
    /// Characters a translation can write, '_' included. A caller that reserves this capacity in
    /// its phoneme string once never has `translate` allocate.
    static constexpr std::size_t kMaxPhonemeLength = kMaxTextLength * kMaxOutputPerCharacter + 64;

    SpeechTranslator();

    /// Translates a NUL-terminated text into phonemes ending in '_'. Gives false, leaving
    /// `phonemes` as it was, for a null or empty text. Allocation-free when `phonemes` has a
    /// capacity of at least kMaxPhonemeLength.
    bool translate(const char* text, std::string& phonemes);

    /// Rule or table faults met by the last translation (a character no rule covers, a bad
    /// context symbol). They are counted rather than printed: translation runs on the audio thread.
    int faults() const { return faults_; }
    /// The message of the first such fault of the last translation, or "".
    const char* faultMessage() const { return faultMessage_; }

private:
    // Look-ahead window over the text: slot 0 is the current character; -1 past the end.
    void fillWindow();
    void advance();
    int readChar();

    void translateWord();
    void translateNumber();
    void translateMoney();
    void applyRules(const char* word, int length);

    void append(const char* s);
    void appendChar(char c);
    void appendName(int c);
    void appendCardinal(int n);
    void appendOrdinal(int n);
    void appendNumberWords(int n, bool ordinal);
    void fault(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::string text_;        // the text, reserved once (kMaxTextLength)
    std::size_t readPos_ = 0; // next character of text_ to read into the window
    int window_[4] = {'\n', '\n', '\n', '\n'};
    std::string out_;         // output, reserved once (kMaxPhonemeLength)
    int faults_ = 0;
    char faultMessage_[256] = {};
};

} // namespace TQ
