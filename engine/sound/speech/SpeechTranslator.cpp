// English letter-to-sound translation.
//
// The text is read through a window of four characters (the current one and three ahead) that
// never looks past a line end or the end of the text. Words are translated by context rules
// (SpeechRules.cpp); digits become number words, "$" amounts are read as money, and any other
// character is spoken by its name.
//
// Rule contexts: a left context is matched backwards from its last symbol, a right context
// forwards from its first. Symbols:
//   letter, ' ', '\''  that very character
//   '#'  one or more vowels (A E I O U)      ':'  zero or more consonants
//   '^'  one consonant                       '.'  one voiced consonant (B D G J L M N R V W Z)
//   '+'  one front vowel (E I Y)             '%'  (right only) a suffix: ING, ELY, ER, ES, ED, E

#include "engine/sound/speech/SpeechTranslator.h"

#include "engine/sound/speech/SpeechTables.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace TQ {

namespace {

// Character classes of the C library's default locale, spelled out so that a locale the host
// program sets changes nothing.
bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

bool isVowel(int c) { return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U'; }
bool isConsonant(int c) { return isUpper(c) && !isVowel(c); }
bool isVoiced(int c) { return c != 0 && std::strchr("BDGJLMNRVWZ", c) != nullptr; }
bool isFrontVowel(int c) { return c == 'E' || c == 'I' || c == 'Y'; }

// A word holds at most this many characters; the rest of a longer run of letters is read as the
// next word. The rules see it between two spaces.
constexpr int kMaxWordLength = 125;

} // namespace

SpeechTranslator::SpeechTranslator()
{
    text_.reserve(kMaxTextLength);
    out_.reserve(kMaxPhonemeLength);
}

bool SpeechTranslator::translate(const char* text, std::string& phonemes)
{
    if (text == nullptr || text[0] == '\0')
        return false;

    text_.assign(text, strnlen(text, kMaxTextLength));
    readPos_ = 0;
    out_.clear();
    faults_ = 0;
    faultMessage_[0] = '\0';
    fillWindow();

    if (window_[0] == '!') {
        appendChar('!');
        advance();
    }
    while (window_[0] != -1) {
        const int c = window_[0];
        if (isDigit(c)) {
            translateNumber();
        } else if (isLetter(c) || c == '\'') {
            translateWord();
        } else if (c == '$' && isDigit(window_[1])) {
            translateMoney();
        } else if (c == '\n') {
            appendChar('\n');
            advance();
        } else if (isSpace(c)) {
            advance();
        } else {
            appendName(c);
            advance();
        }
    }

    // A trailing hyphen joins the text to what the caller says next: no pause after it.
    if (text_.back() == '-' && !out_.empty())
        out_.back() = '_';
    else
        out_.push_back('_'); // room for it is always kept (see append)
    phonemes.assign(out_);
    return true;
}

int SpeechTranslator::readChar()
{
    if (readPos_ >= text_.size())
        return -1;
    return static_cast<unsigned char>(text_[readPos_++]);
}

void SpeechTranslator::fillWindow()
{
    for (int& slot : window_)
        slot = '\n';
    for (int& slot : window_) {
        slot = readChar();
        if (slot == '\n' || slot == -1)
            break;
    }
}

void SpeechTranslator::advance()
{
    if (window_[0] == '\n' && window_[1] == '\n' && window_[2] == '\n' && window_[3] == '\n') {
        fillWindow();
        return;
    }
    window_[0] = window_[1];
    window_[1] = window_[2];
    window_[2] = window_[3];
    if (window_[2] != '\n' && window_[2] != -1)
        window_[3] = readChar();
}

void SpeechTranslator::append(const char* s)
{
    // One character stays free for the closing '_'. The capacity covers the worst case of the
    // longest text, so this cut is only a guard.
    const std::size_t room = kMaxPhonemeLength - 1 - out_.size();
    out_.append(s, strnlen(s, room));
}

void SpeechTranslator::appendChar(char c)
{
    if (out_.size() + 1 < kMaxPhonemeLength)
        out_.push_back(c);
}

void SpeechTranslator::appendName(int c)
{
    append(speech::kCharacterNames[c & 127]);
}

void SpeechTranslator::fault(const char* format, ...)
{
    if (faults_++ != 0)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(faultMessage_, sizeof faultMessage_, format, args);
    va_end(args);
}

void SpeechTranslator::translateWord()
{
    char word[kMaxWordLength + 3];
    int length = 0;
    word[length++] = ' ';
    word[length++] = static_cast<char>(upper(window_[0]));
    advance();
    while ((isLetter(window_[0]) || window_[0] == '\'') && length <= kMaxWordLength) {
        word[length++] = static_cast<char>(upper(window_[0]));
        advance();
    }
    word[length++] = ' ';
    word[length] = '\0';

    if (isDigit(window_[0])) {
        // Letters run into digits ("MP3"): spell the letters; the digits are read next.
        for (int i = 1; i < length - 1; ++i)
            appendName(static_cast<unsigned char>(word[i]));
        return;
    }
    if (length == 3)
        appendName(static_cast<unsigned char>(word[1]));
    else
        applyRules(word, length);

    const int next = window_[1];
    if (window_[0] == '-' && (isLetter(next) || next == ' ' || next == '\n' || next == -1))
        advance();
}

namespace {

// The buffer's characters, 0 outside it, so no context reads past either end.
struct WordView {
    const char* word;
    int length;
    int at(int i) const { return (i >= 0 && i < length) ? static_cast<unsigned char>(word[i]) : 0; }
};

// Matches a left context backwards from position i; false with `bad` set for an unknown symbol.
bool matchLeft(const WordView& w, const char* context, int i, int& bad)
{
    for (int k = static_cast<int>(std::strlen(context)) - 1; k >= 0; --k) {
        const int symbol = static_cast<unsigned char>(context[k]);
        const int c = w.at(i);
        if (isUpper(symbol) || symbol == ' ' || symbol == '\'') {
            if (c != symbol)
                return false;
            --i;
        } else if (symbol == '#') {
            if (!isVowel(c))
                return false;
            while (isVowel(w.at(i)))
                --i;
        } else if (symbol == ':') {
            while (isConsonant(w.at(i)))
                --i;
        } else if (symbol == '^') {
            if (!isConsonant(c))
                return false;
            --i;
        } else if (symbol == '.') {
            if (!isVoiced(c))
                return false;
            --i;
        } else if (symbol == '+') {
            if (!isFrontVowel(c))
                return false;
            --i;
        } else {
            bad = symbol;
            return false;
        }
    }
    return true;
}

// Matches a right context forwards from position i; false with `bad` set for an unknown symbol.
bool matchRight(const WordView& w, const char* context, int i, int& bad)
{
    for (const char* p = context; *p != '\0'; ++p) {
        const int symbol = static_cast<unsigned char>(*p);
        const int c = w.at(i);
        if (isUpper(symbol) || symbol == ' ' || symbol == '\'') {
            if (c != symbol)
                return false;
            ++i;
        } else if (symbol == '#') {
            if (!isVowel(c))
                return false;
            while (isVowel(w.at(i)))
                ++i;
        } else if (symbol == ':') {
            while (isConsonant(w.at(i)))
                ++i;
        } else if (symbol == '^') {
            if (!isConsonant(c))
                return false;
            ++i;
        } else if (symbol == '.') {
            if (!isVoiced(c))
                return false;
            ++i;
        } else if (symbol == '+') {
            if (!isFrontVowel(c))
                return false;
            ++i;
        } else if (symbol == '%') {
            if (c == 'I' && w.at(i + 1) == 'N' && w.at(i + 2) == 'G') {
                i += 3;
            } else if (c == 'E') {
                const int next = w.at(i + 1);
                if (next == 'L' && w.at(i + 2) == 'Y')
                    i += 3;
                else if (next == 'R' || next == 'S' || next == 'D')
                    i += 2;
                else
                    i += 1;
            } else {
                return false;
            }
        } else {
            bad = symbol;
            return false;
        }
    }
    return true;
}

} // namespace

void SpeechTranslator::applyRules(const char* word, int length)
{
    const WordView w{word, length};
    int i = 1;
    while (i < length) {
        const int c = w.at(i);
        const speech::Rule* rule = speech::kRuleList[isUpper(c) ? c - 'A' + 1 : 0];
        bool applied = false;
        for (; rule->match != nullptr; ++rule) {
            const int matchLength = static_cast<int>(std::strlen(rule->match));
            if (i + matchLength > length || std::strncmp(rule->match, word + i, matchLength) != 0)
                continue;
            int bad = 0;
            if (!matchLeft(w, rule->left, i - 1, bad)) {
                if (bad != 0)
                    fault("Bad char in left rule: '%c'", bad);
                continue;
            }
            if (!matchRight(w, rule->right, i + matchLength, bad)) {
                if (bad != 0)
                    fault("Bad char in right rule:'%c'", bad);
                continue;
            }
            append(rule->output);
            i += matchLength;
            applied = true;
            break;
        }
        if (!applied) {
            fault("Error: Can't find rule for: '%c' in \"%s\"", c, word);
            ++i;
        }
    }
}

void SpeechTranslator::translateNumber()
{
    // Digits wrap modulo 2^32 and are read as a signed value: a run past the 32-bit range is
    // spoken as that value (possibly negative), never as undefined arithmetic.
    std::uint32_t value = 0;
    int last = '0';
    while (isDigit(window_[0])) {
        last = window_[0];
        value = value * 10u + static_cast<std::uint32_t>(last - '0');
        advance();
    }
    const auto n = static_cast<std::int32_t>(value);

    const char* suffix = last == '1' ? "ST" : last == '2' ? "ND" : last == '3' ? "RD" : "TH";
    const int after = window_[2];
    if (upper(window_[0]) == suffix[0] && upper(window_[1]) == suffix[1] && !isLetter(after)
        && !isDigit(after)) {
        appendOrdinal(n);
        advance();
        advance();
        return;
    }
    appendCardinal(n);
    if (window_[0] == '.' && isDigit(window_[1])) {
        append("pOYnt ");
        advance();
        while (isDigit(window_[0])) {
            appendName(window_[0]);
            advance();
        }
    }
    while (isLetter(window_[0])) {
        appendName(window_[0]);
        advance();
    }
}

void SpeechTranslator::translateMoney()
{
    advance(); // the '$'
    std::uint32_t value = 0;
    while (isDigit(window_[0]) || window_[0] == ',') {
        if (window_[0] != ',')
            value = value * 10u + static_cast<std::uint32_t>(window_[0] - '0');
        advance();
    }
    const auto n = static_cast<std::int32_t>(value);
    appendCardinal(n);
    const char* dollars = n == 1 ? "dAAlER " : "dAAlAArz ";
    if (window_[0] == '.' && isDigit(window_[1])) {
        advance();
        if (isDigit(window_[0]) && isDigit(window_[1]) && !isDigit(window_[2])) {
            append(dollars);
            if (window_[0] != '0' || window_[1] != '0') {
                const int cents = (window_[0] - '0') * 10 + (window_[1] - '0');
                append("AAnd ");
                appendCardinal(cents);
                append(cents == 1 ? "sEHnt " : "sEHnts ");
            }
            advance();
            advance();
        } else {
            append("pOYnt ");
            while (isDigit(window_[0])) {
                appendName(window_[0]);
                advance();
            }
            append("dAAlAArz ");
        }
        return;
    }
    append(dollars);
}

namespace {

struct NumberWords {
    const char* negative;
    const char* billion;
    const char* million;
    const char* thousand;
    const char* hundred;
    const char* const* units;
    const char* const* tens;
};

const NumberWords kCardinalWords{"mAYnAHs ", "bIHlIYAXn ", "mIHlIYAXn ", "THAWzAEnd ",
                                 "hAHndrEHd ", speech::kCardinals, speech::kCardinalTens};
// The ordinal's last word alone differs; its leading parts are cardinal.
const NumberWords kOrdinalWords{"mAHnAXs ", "bIHlIYAXnTH ", "mIHlIYAXnTH ", "THAWzAEndTH ",
                                "hAHndrEHdTH ", speech::kOrdinals, speech::kOrdinalTens};

} // namespace

void SpeechTranslator::appendCardinal(int n)
{
    appendNumberWords(n, false);
}

void SpeechTranslator::appendOrdinal(int n)
{
    appendNumberWords(n, true);
}

void SpeechTranslator::appendNumberWords(int n, bool ordinal)
{
    const NumberWords& last = ordinal ? kOrdinalWords : kCardinalWords;
    if (n < 0) {
        append(last.negative);
        if (n == INT_MIN) {
            append("IHnfIHnIHtIY ");
            return;
        }
        n = -n;
    }
    // Billions and millions: a remainder under 100 is joined with "and".
    bool joinTens = false;
    const struct {
        int scale;
        const char* cardinal;
        const char* ordinal;
    } large[] = {{1000000000, "bIHlIYAXn ", last.billion}, {1000000, "mIHlIYAXn ", last.million}};
    for (const auto& part : large) {
        if (joinTens || n < part.scale)
            continue;
        appendCardinal(n / part.scale);
        n %= part.scale;
        if (n == 0) {
            append(part.ordinal);
            return;
        }
        append(part.cardinal);
        if (n < 100) {
            append("AEnd ");
            joinTens = true;
        }
    }
    if (!joinTens) {
        bool hundreds = n >= 100;
        if ((n >= 1000 && n < 1100) || n >= 2000) {
            appendCardinal(n / 1000);
            n %= 1000;
            if (n == 0) {
                append(last.thousand);
                return;
            }
            append("THAWzAEnd ");
            hundreds = n >= 100;
            if (!hundreds)
                append("AEnd ");
        }
        // 1100..1999 are read as eleven hundred .. nineteen hundred.
        if (hundreds) {
            append(speech::kCardinals[n / 100]);
            n %= 100;
            if (n == 0) {
                append(last.hundred);
                return;
            }
            append("hAHndrEHd ");
        }
    }
    if (n >= 20) {
        if (n % 10 == 0) {
            append(last.tens[n / 10]);
            return;
        }
        append(speech::kCardinalTens[n / 10]);
        n %= 10;
    }
    append(last.units[n]);
}

} // namespace TQ
