// Spoken character names and number words of the speech translator.

#include "engine/sound/speech/SpeechTables.h"

namespace TQ::speech {

// Indexed by character code AND 127; lower-case letters share the upper-case names.
const char* const kCharacterNames[128] = {
    // control characters 0..31
    "nUWl ", "stAArt AXv hEHdER ", "stAArt AXv tEHkst ", "EHnd AXv tEHkst ",
    "EHnd AXv trAEnsmIHSHAXn", "EHnkwAYr ", "AEk ", "bEHl ",
    "bAEkspEYs ", "tAEb ", "lIHnIYfIYd ", "vERtIHkAXl tAEb ",
    "fAOrmfIYd ", "kAErAYj rIYtERn ", "SHIHft AWt ", "SHIHft IHn ",
    "dIHlIYt ", "dIHvIHs kAAntrAAl wAHn ", "dIHvIHs kAAntrAAl tUW ", "dIHvIHs kAAntrAAl THrIY ",
    "dIHvIHs kAAntrAAl fOWr ", "nAEk ", "sIHnk ", "EHnd tEHkst blAAk ",
    "kAEnsEHl ", "EHnd AXv mEHsIHj ", "sUWbstIHtUWt ", "EHskEYp ",
    "fAYEHld sIYpERAEtER ", "grUWp sIYpERAEtER ", "rIYkAOrd sIYpERAEtER ", "yUWnIHt sIYpERAEtER ",
    // punctuation and digits 32..63
    "spEYs ", "EHksklAEmEYSHAXn mAArk ", "dAHbl kwOWt ", "nUWmbER sAYn ",
    "dAAlER sAYn ", "pERsEHnt ", "AEmpERsAEnd ", "kwOWt ",
    "OWpEHn pEHrEHn ", "klOWz pEHrEHn ", "AEstEHrIHsk ", "plAHs ",
    "kAAmmAX ", "mIHnAHs ", "pIYrIYAAd ", "slAESH ",
    "zIHrOW ", "wAHn ", "tUW ", "THrIY ",
    "fOWr ", "fAYv ", "sIHks ", "sEHvAXn ",
    "EYt ", "nAYn ", "kAAlAXn ", "sEHmIHkAAlAXn ",
    "lEHs DHAEn ", "EHkwAXl sAYn ", "grEYtER DHAEn ", "kwEHsCHAXn mAArk ",
    // 64..95: at sign, upper-case letters, brackets
    "AEt sAYn ", "EY ", "bIY ", "sIY ",
    "dIY ", "IY ", "EHf ", "jIY  ",
    "EYtCH ", "AY ", "jEY ", "kEY ",
    "EHl ", "EHm ", "EHn ", "AA ",
    "pIY ", "kw ", "AAr ", "EHz ",
    "tIY ", "AHw ", "vIY ", "dAHblyUWw ",
    "EHks ", "wAYIY ", "zIY ", "lEHft brAEkEHt ",
    "bAEkslAESH ", "rAYt brAEkEHt ", "kAErEHt ", "AHndERskAOr ",
    // 96..127: grave accent, lower-case letters, braces, DEL
    "AEpAAstrAAfIH ", "EY ", "bIY ", "sIY ",
    "dIY ", "IY ", "EHf ", "jIY  ",
    "EYtCH ", "AY ", "jEY ", "kEY ",
    "EHl ", "EHm ", "EHn ", "AA ",
    "pIY ", "kw ", "AAr ", "EHz ",
    "tIY ", "AHw ", "vIY ", "dAHblyUWw ",
    "EHks ", "wAYIY ", "zIY ", "lEHft brEYs ",
    "vERtIHkAXl bAAr ", "rAYt brEYs ", "tAYld ", "dEHl ",
};

// Indexed by the number itself, 0 to 19. From 20 on, a number needs a tens word as well: 42 is
// kCardinalTens[4] followed by kCardinals[2], "fAOrtIY tUW ". Each entry ends in a space, so words
// can be appended one after another without a separator; a new entry must keep it.
const char* const kCardinals[20] = {
    "zIHrOW ", "wAHn ", "tUW ", "THrIY ", "fOWr ",
    "fAYv ", "sIHks ", "sEHvAXn ", "EYt ", "nAYn ",
    "tEHn ", "IYlEHvAXn ", "twEHlv ", "THERtIYn ", "fOWrtIYn ",
    "fIHftIYn ", "sIHkstIYn ", "sEHvEHntIYn ", "EYtIYn ", "nAYntIYn ",
};

// Same index as kCardinals. Only the last word of a number takes the ordinal form, so 21st is the
// cardinal tens word and then this table's entry 1: "twEHntIY fERst ".
const char* const kOrdinals[20] = {
    "zIHrOWEHTH ", "fERst ", "sEHkAHnd ", "THERd ", "fOWrTH ",
    "fIHfTH ", "sIHksTH ", "sEHvEHnTH ", "EYtTH ", "nAYnTH ",
    "tEHnTH ", "IYlEHvEHnTH ", "twEHlvTH ", "THERtIYnTH ", "fAOrtIYnTH ",
    "fIHftIYnTH ", "sIHkstIYnTH ", "sEHvEHntIYnTH ", "EYtIYnTH ", "nAYntIYnTH ",
};

// Index n / 10; 0 and 10 are never used as tens words.
const char* const kCardinalTens[10] = {
    "", "", "twEHntIY ", "THERtIY ", "fAOrtIY ",
    "fIHftIY ", "sIHkstIY ", "sEHvEHntIY ", "EYtIY ", "nAYntIY ",
};

// Index n / 10, for ordinals that end on a round ten: 30th is entry 3 alone, "THERtIYEHTH ". With
// a units digit the tens word stays cardinal and the ordinal form moves to the units, as in 31st:
// kCardinalTens[3], then kOrdinals[1]. Ordinals below 20 come from kOrdinals.
const char* const kOrdinalTens[10] = {
    "", "", "twEHntIYEHTH ", "THERtIYEHTH ", "fOWrtIYEHTH ",
    "fIHftIYEHTH ", "sIHkstIYEHTH ", "sEHvEHntIYEHTH ", "EYtIYEHTH ", "nAYntIYEHTH ",
};

} // namespace TQ::speech
