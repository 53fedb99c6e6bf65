// Letter-to-sound rules for English words.
//
// One list per letter (list 0 for the spaces and punctuation inside a word). Within a list the
// rules are tried in order, so specific spellings (whole words, suffixes, letter groups) come
// first and each list ends with its letter's usual sound. Rows are
//   {left context, match, right context, output}
// with the context symbols described in SpeechTranslator.cpp. The outputs use the voice's
// phoneme names, vowels in upper case ("AE", "IY"), most consonants in lower case.

#include "engine/sound/speech/SpeechTables.h"

namespace TQ::speech {

// The tables keep one row per line.
// clang-format off
namespace {

constexpr Rule kEnd{"", nullptr, "", ""};

// Punctuation, spaces and apostrophes inside a word.
const Rule kPunctuation[] = {
    {"", " ", "", " "},
    {"", "-", "", ""},
    {".", "'S", "", "z"},      // possessive after a voiced consonant
    {"#:.E", "'S", "", "z"},
    {"#", "'S", "", "z"},      // after a vowel
    {"", "'", "", ""},
    {"", ",", "", " "},
    {"", ".", "", " "},
    {"", "?", "", " "},
    {"", "!", "", " "},
    kEnd,
};

const Rule kA[] = {
    {"", "ARY", "", "EHrIY"},  // -ary: vary, dictionary
    {"", "A", "TOR", "EY"},    // -ator: operator, dictator
    {" ", "AN", "^", "AEn"},   // and, answer, ankle
    // whole words and word-final a
    {"", "A", " ", "AX"},
    {"#:", "A", "S ", "AX"},   // plurals of words in -a: dramas, vistas
    {"#:M", "A", "N ", "AX"},  // -man: fireman, showman, human
    {" ", "ARE", " ", "AAr"},
    // a before r
    {"", "ARR", "", "AEr"},
    {"", "AR", "#", "EHr"},
    {"", "AR", "", "AAr"},
    {"", "AIR", "", "EHr"},
    // unstressed a in suffixes
    {"#:", "AG", "%", "IHj"},  // -age, -aging, -ages
    {"#:", "ANT", "", "AXnt"},
    {"#:", "AB", "L", "AXb"},  // -ably
    {" ", "A", "^#", "AX"},    // about, amend, avert
    // long a: digraphs, silent e and open syllables
    {"", "AI", "", "EY"},
    {"", "AY", "", "EY"},
    {"", "AW", "", "AO"},
    {"", "AU", "", "AO"},
    {"", "A", "^+#", "EY"},
    {"^", "ALM", "", "AAm"},   // palm, calm (not almost)
    {"", "A", "^%", "EY"},
    {"", "ANG", "+", "EYnj"},
    // a before l, w, u
    {"#:", "ALLY", "", "AXlIY"},
    {"#:", "AL", " ", "AXl"},
    {"", "ALK", "", "AOk"},
    {"", "AL", "S ", "AXl"},   // -als: signals, animals
    {"", "AL", "^", "AOl"},
    {"", "A", "^LE", "EY"},    // table, maple, cradle
    // a stressed before -ity, -ite, -itude: capacity, gratitude
    {"#:^", "A", "^IT", "AE"},
    {"#:^", "A", "^#", "AX"},  // unstressed a between later syllables
    {" ", "A", "^^", "AX"},    // apply, attack, allow (at, as, an are full)
    {"", "A", "", "AE"},
    kEnd,
};

const Rule kB[] = {
    {" ", "BE", "^#", "bIH"},  // be- prefix: become, begin
    {" ", "BUS", "Y", "bIHz"}, // busy
    {"", "BUIL", "", "bIHl"},
    {"M", "B", " ", ""},       // climb, bomb
    {"", "B", "B", ""},
    {"", "B", "", "b"},
    kEnd,
};

const Rule kC[] = {
    {" ", "COST", "", "kAOst"}, // cost, costly, costume
    {"X", "C", "+", ""},       // exceed, excite: the x already says s
    {"", "CIA", "", "SHAX"},   // special, musician
    {"", "CIO", "", "SH"},     // precious
    {"", "CC", "+", "ks"},     // accept, success
    {"", "CC", "", "k"},
    {"", "C", "+", "s"},       // soft c before e, i, y
    {"", "CK", "", "k"},
    {"", "COM", "%", "kAHm"},  // come, coming
    {"", "CH", "", "CH"},
    {"", "C", "", "k"},
    kEnd,
};

const Rule kD[] = {
    {" ", "DO", " ", "dUW"},   // do
    // the -ed ending: d after voiced sounds, t after voiceless ones
    {"#:", "DED", " ", "dIHd"},
    {"", "D", "D", ""},
    {".E", "D", " ", "d"},
    {"YE", "D", " ", "d"},
    {"#:^E", "D", " ", "t"},
    // prefixes and letter groups
    {" ", "DE", "^", "dIH"},
    {" ", "DIS", "#", "dIHs"},  // dis- before a vowel keeps its s (before a consonant: dish)
    {"", "DG", "", "j"},       // edge, judge
    {"", "D", "", "d"},
    kEnd,
};

const Rule kE[] = {
    {"#:L", "ESS", "", "AXs"}, // -less anywhere: carelessly, hopelessness
    {"", "EA", "TH", "EH"},    // death, health, weather
    {" :", "E", " ", "IY"},    // be, he, she, we, me
    {"#:", "ESS", " ", "AXs"}, // -ness, -less at the end
    {"#:", "EL", "S ", "AXl"}, // funnels, shekels
    {"#:", "ET", "S ", "IHt"}, // budgets, trumpets
    // silent e at the end and before endings
    {"#:", "E", " ", ""},
    {"#:", "E", "D ", ""},
    {"#:S", "ES", " ", "IHz"},
    {"#:C", "ES", " ", "IHz"},
    {"#:G", "ES", " ", "IHz"},
    {"#:Z", "ES", " ", "IHz"},
    {"#:X", "ES", " ", "IHz"},
    {"#:H", "ES", " ", "IHz"},
    {"#:", "E", "S ", ""},
    {"#:", "ELY", " ", "lIY"},
    {"#:", "EMENT", "", "mAXnt"},
    {"#:", "E", "LESS", ""},
    // unstressed e in suffixes
    {"#:", "ENT", " ", "AXnt"},
    {"#:", "ENT", "^", "AXnt"},
    {"#:", "ENCE", "", "AXns"},
    {"#:", "EST", " ", "IHst"},
    {"#:M", "EN", " ", "EHn"}, // -men: firemen, laymen
    {"#:", "EN", " ", "AXn"},
    {"#:", "EN", "%", "AXn"},  // -ening, -ened
    {"#:", "EL", "%", "AXl"},  // -eling, -eled
    {"#:", "ET", " ", "IHt"},
    // vowel pairs
    {" R", "E", "I^^", "IY"},  // re- before in-, im-: reinstall, reimburse
    {"", "EE", "", "IY"},
    {"", "EARN", "", "ERn"},
    {"", "EA", "D", "EH"},
    {"", "EA", "", "IY"},
    {"", "EIGH", "", "EY"},
    {"", "EI", "", "IY"},
    {" ", "EYE", "", "AY"},
    {"", "EY", "", "IY"},
    // e before r
    {"", "EV", "ER", "EHv"},
    {" :", "ERR", "", "EHr"},  // error, merry, terrible
    {"#:", "ER", "#", "ER"},
    {"", "ER", "#", "EHr"},
    {"", "ER", "", "ER"},
    // prefixes
    {" ", "EX", "#", "EHgz"},  // exact, exist, example
    {" ", "E", "^#", "IH"},
    {" R", "E", "^", "IH"},
    {" PR", "E", "^", "IH"},
    {"#^", "E", "^#", ""},     // silent e inside a word: hopeful, nineteen, homebody
    {"", "EW", "", "UW"},      // new, grew (after the silent e of gateway, spacewalk)
    // long e
    {".", "E", "^I#", "IY"},   // medium, completion
    {"#:^", "E", "^#", "IH"},
    {"", "E", "#", "IY"},      // e before another vowel: create, video, reuse
    {"", "E", "L ", "AX"},     // -el: towel, vessel, barrel
    {"", "E", "", "EH"},
    kEnd,
};

const Rule kF[] = {
    {"", "F", "F", ""},
    {"", "F", "", "f"},
    kEnd,
};

const Rule kG[] = {
    {" A", "GAI", "N", "gEH"}, // again, against
    {"", "GIV", "", "gIHv"},
    {"", "GET", "", "gEHt"},
    {"", "GIRL", "", "gERl"},
    {"", "GG", "", "g"},
    {"#", "GH", "", ""},       // high, night, weigh
    {"", "GH", "", "g"},       // ghost
    {"E", "G", "IN", "g"},     // begin, beginner
    {"", "G", "+", "j"},       // soft g before e, i, y
    {"", "G", "", "g"},
    kEnd,
};

const Rule kH[] = {
    {" ", "HAV", "", "hAEv"},
    {" ", "HERE", "", "hIYr"},
    {" ", "HOUR", "", "AWER"},
    {"", "HEA", "LTH", "hEH"}, // health, healthy
    {"", "H", "#", "h"},       // h is heard only before a vowel
    {"", "H", "", ""},
    kEnd,
};

const Rule kI[] = {
    {"#^", "IE", "N", "IYAX"}, // -ient, -ience: convenient, audience
    {"", "IE", "ND", "EH"},    // friend
    {" :", "IE", "S ", "AY"},  // dries, lies, tries
    // prefixes and suffixes
    {"IF", "IE", "", "AY"},    // -ified, -ifies (not field)
    {"#:^", "IED", " ", "IYd"},
    {"", "IED", " ", "AYd"},
    {"#:", "IER", "", "IYER"}, // happier, earlier (not crier)
    {"#:", "IVE", "", "IHv"},
    {"", "I", "^EN", "IH"},    // short before -en: driven, citizen, linen
    {"", "IA", ".", "IYAX"},   // -ial, -ian, -iar (not -iac)
    {"", "IE", "T", "AYAX"},   // quiet, diet, society
    // long i spellings
    {"", "IGH", "", "AY"},
    {"", "I", "^D ", "AY"},    // find, mind, child, wild (not window, children)
    {"", "IGN", " ", "AYn"},   // sign, design, align
    {"", "IGN", "%", "AYn"},
    {"", "IR", "%", "AYER"},   // fire, firing, desire
    {"", "IR", "#", "AYr"},
    {"", "I", "X", "IH"},      // x is two consonants: fixed, mixes
    {"", "I", "EST", "IY"},    // -iest
    {"", "I", "NESS", "IY"},   // -iness
    {"", "IE", "^", "IY"},     // field, believe
    {"", "I", "%", "IY"},
    {"#:", "I", "C", "IH"},    // -ic before an ending: publicity, basically
    {"", "I", "^E^A", "IH"},   // short before a weak syllable and -a-: liberal, iterate
    {"", "I", "^%", "AY"},
    {"", "I", "#", "IY"},      // radio, medium
    // i before r
    {"", "IR", "", "ER"},
    {"", "I", "", "IH"},
    kEnd,
};

const Rule kJ[] = {
    {"", "J", "", "j"},
    kEnd,
};

const Rule kK[] = {
    {" ", "K", "N", ""},       // know, knife
    {"", "K", "", "k"},
    kEnd,
};

const Rule kL[] = {
    {"L", "L", "", ""},
    {"#:^", "L", "E ", "AXl"}, // little, table
    {"#:^", "L", "ER ", "l"},  // -ler: peddler, stapler
    {"#:^", "L", "E^ ", "AXl"}, // tables, handled
    {"", "L", "", "l"},
    kEnd,
};

const Rule kM[] = {
    {"", "M", "M", ""},
    {"", "M", "", "m"},
    kEnd,
};

const Rule kN[] = {
    {"N", "N", "", ""},
    {"", "NG", "E", "nj"},     // change, danger
    {"", "N", "C+", "n"},
    {"", "N", "CH", "n"},
    {"", "N", "C", "NG"},      // n before a hard c: uncle, concave
    {"", "NG", "", "NG"},
    {"", "NK", "", "NGk"},
    {"", "N", "", "n"},
    kEnd,
};

const Rule kO[] = {
    {"", "OFF", "", "AOf"},    // off, offer, coffee: one f heard
    {"", "O", "X", "AA"},      // x is two consonants: boxes, oxen, toxic
    // whole words and prefixes
    {"", "OF", " ", "AXv"},
    {"", "OF", "^", "AOf"},
    {" ", "ONE", "", "wAHn"},
    {" ", "OVER", "", "OWvER"},
    {" ", "OW", "", "OW"},
    // ou and ough
    {"", "OUL", "D", "UH"},    // could, would, should
    {"", "OUGHT", "", "AOt"},
    {"", "OUGH", "", "AHf"},
    {"", "OUR", "", "AOr"},
    {"", "OUS", "+", "AWs"},   // house, mouse, blouse
    {"#:", "OUS", "", "AXs"},  // the -ous suffix after a syllable (not arousal, trousers)
    {"", "OUBLE", "", "AHbAXl"},
    {"", "OU", "", "AW"},
    // ow, oy, oi
    {"", "O", "^#^A", "AA"},   // stressed two syllables before -ate, -able, -al: dominate, tolerable
    {"", "OE", "", "OW"},      // oe: toe, foe, hoeing
    {"^^", "OW", "", "OW"},    // ow after two consonants: snow, throw, arrow
    {"", "OW", "", "AW"},
    {"", "OY", "", "OY"},
    {"", "OI", "", "OY"},
    // oo, oa, oe
    {"", "OOK", "", "UHk"},
    {"", "OOD", " ", "UHd"},
    {"", "OOR", "", "AOr"},
    {"", "OO", "", "UW"},
    {"", "OAR", "", "AOr"},
    {"", "OA", "", "OW"},
    // o before l, n, s, th, g
    {"", "OLD", "", "OWld"},
    {"", "OLOG", "", "AAlAXj"},
    {"", "ONG", "", "AONG"},
    {"", "OST", " ", "OWst"},
    {" PR", "O", "^#^", "AX"}, // pro- before a stressed syllable: provide, protective
    {"", "OV", "E", "AHv"},    // love, above, glove
    {"", "OTHER", "", "AHDHER"},// other, mother, another
    // o before r
    {"#:", "OR", " ", "ER"},
    {"#:", "ORS", " ", "ERz"},
    {"#:", "ORY", "", "ERIY"},
    {"", "OR", "", "AOr"},
    // unstressed endings
    {"#:", "ON", " ", "AXn"},
    {"#:^", "ON", "^", "AXn"}, // cannonball, imprisonment
    {" C", "O", "N^", "AX"},   // con-, com- before a consonant
    {" C", "O", "M^", "AX"},
    // long o
    {"", "O", "^%", "OW"},
    {"", "O", " ", "OW"},
    {"", "O", "S ", "OW"},     // plurals of -o
    {"#:^", "O", "^#", "AX"},  // unstressed o between later syllables
    {"", "O", "^#", "OW"},     // o in an open first syllable: photo, total
    {"", "O", "", "AA"},
    kEnd,
};

const Rule kP[] = {
    {"", "PH", "", "f"},
    {"", "P", "P", ""},
    {"", "POST", "", "pOWst"}, // post, postal, signpost
    {"", "PUT", " ", "pUHt"},
    {"", "P", "", "p"},
    kEnd,
};

const Rule kQ[] = {
    {"", "QUA", "^^", "kwAA"}, // squash, squander, quadrant
    {"", "QU", "", "kw"},
    {"", "Q", "", "k"},
    kEnd,
};

const Rule kR[] = {
    {"R", "R", "", ""},
    {"", "R", "", "r"},
    kEnd,
};

const Rule kS[] = {
    {"#", "SIS", "", "sIHs"},  // -sis: crisis, analysis, emphasis
    {" BE", "S", "#", "s"},    // beside, besiege
    {"A", "S", "%", "s"},      // base, case, chased
    {"Y", "S", " ", "z"},      // plurals after y: days, keys, toys
    {"", "SH", "", "SH"},
    {"#", "SION", "", "ZHAXn"},
    {"^", "SION", "", "SHAXn"},
    {"", "SOME", "", "sAHm"},
    {"", "SURE", "", "SHUHr"}, // sure, assure, insured
    {"#", "SUA", "", "ZHUWAX"},// usual, visual
    {"", "SCH", "", "sk"},
    {"", "SCIOUS", "", "SHAXs"},
    {"", "SC", "+", "s"},      // science, scene
    {"", "SIDE", "", "sAYd"},  // aside, inside, sidewalk
    {"", "SM", " ", "zAXm"},   // -ism
    {"", "S", "S", ""},
    // plural and verb -s: z after voiced sounds
    {".", "S", " ", "z"},
    {"#:.E", "S", " ", "z"},
    {"#:^E", "S", " ", "s"},
    {"#", "S", " ", "z"},
    {"#", "S", "IVE", "s"},    // -sive
    {"#", "S", "#", "z"},      // between vowels: rose, music
    {"", "S", "", "s"},
    kEnd,
};

const Rule kT[] = {
    // whole words with th
    {" ", "THE", " ", "DHAX"},
    {" ", "TO", " ", "tUW"},
    {" ", "THAT", " ", "DHAEt"},
    {" ", "THIS", " ", "DHIHs"},
    {" ", "THEY", "", "DHEY"},
    {" ", "THERE", "", "DHEHr"},
    {"", "THER", "", "DHER"},
    {"", "THEIR", "", "DHEHr"},
    {" ", "THEM", " ", "DHEHm"},
    {"", "THESE", " ", "DHIYz"},
    {" ", "THEN", "", "DHEHn"},
    {"", "THROUGH", "", "THrUW"},
    {"", "THOSE", "", "DHOWz"},
    {"", "THOUGH", " ", "DHOW"},
    {"", "TH", "", "TH"},
    // -ted, -tion, -ture and their kin
    {"#:", "TED", "", "tIHd"},
    {"S", "TI", "#N", "CH"},   // question
    {"", "TION", "", "SHAXn"},
    {"", "TIOUS", "", "SHAXs"},
    {"", "TIENT", "", "SHAXnt"},
    {"", "TIA", "L", "SHAX"},  // partial, initial
    {"", "TUR", "#", "CHER"},  // nature, picture
    {"#:", "TU", "#", "CHUW"}, // actual, virtue, statue (not tuesday)
    {"", "TCH", "", "CH"},
    {"", "T", "T", ""},
    {"", "T", "", "t"},
    kEnd,
};

const Rule kU[] = {
    {"#:", "US", "ES ", "AXs"}, // bonuses, campuses
    {"NG", "U", "#", "gw"},    // language, penguin, distinguish
    {"S", "U", "CC", "AX"},    // succeed, success
    {"", "UZZ", "", "AHz"},    // buzz, puzzle: one z heard
    // prefixes and suffixes
    {" ", "UNI", "^#", "yUWnIH"},
    {" ", "U", "N", "AH"},    // un-: the n list knows ng before c and k
    {"#:F", "UL", "", "AXl"},  // -ful
    {"#:", "US", " ", "AXs"},  // virus, status
    {"#:", "UM", " ", "AXm"},  // museum, album
    {"#:", "UMS", " ", "AXmz"},
    {"#^", "U", "L#", "yUH"},  // regular, popular
    // u before r
    {"D", "UR", "#", "UHr"},
    {"", "UR", "#", "yUHr"},
    {"", "UR", "", "ER"},
    // short u before two consonants or a final one
    {"P", "U", "LL", "UH"},
    {"B", "U", "LL", "UH"},
    {"F", "U", "LL", "UH"},
    {"P", "U", "SH", "UH"},
    {"B", "U", "SH", "UH"},
    {"S", "U", "PP", "AX"},    // support, suppose
    {"", "UY", "", "AY"},      // buy, guy (before the short u)
    {"", "U", "^^", "AH"},
    {"", "U", "^ ", "AH"},
    // vowel pairs and silent u
    {"G", "U", "#", ""},       // guess, guide, league, vague
    {"", "UI", "N", "UWIH"},   // ruin, ruined
    {"", "UI", "", "UW"},
    // long u: oo after these consonants, you elsewhere
    {"R", "U", "", "UW"},
    {"L", "U", "", "UW"},
    {"J", "U", "", "UW"},
    {"D", "U", "", "UW"},
    {"T", "U", "", "UW"},
    {"S", "U", "", "UW"},
    {" N", "U", "", "UW"},
    {"MIN", "U", "^E", "IH"},  // minute
    {"", "U", "", "yUW"},
    kEnd,
};

const Rule kV[] = {
    {"", "VIEW", "", "vyUW"},
    {"", "V", "", "v"},
    kEnd,
};

const Rule kW[] = {
    {"", "WOOD", "", "wUHd"},  // wood, woodland, firewood
    {"", "WATER", "", "wAOtER"},
    {" ", "WHO", "", "hUW"},   // who, whom, whose
    {"^", "WARD", "", "wERd"}, // backward, upward
    {"", "WHAT", "", "WHAHt"},
    {"", "WAR", "", "wAOr"},
    {"", "WOR", "^", "wER"},   // work, world
    {"", "WR", "", "r"},
    {"", "WH", "", "WH"},
    {"", "WA", "T", "wAA"},    // water, watch
    {"", "WA", "NT", "wAO"},   // want, wanted
    {"", "W", "", "w"},
    kEnd,
};

const Rule kX[] = {
    {"", "X", "", "ks"},
    kEnd,
};

const Rule kY[] = {
    {" H", "Y", "", "hAY"},    // hy-: hydro-, hyper-, hybrid
    {" ", "YOU", "", "yUW"},
    {"F", "Y", "", "AY"},      // satisfy, simplify
    {" ", "Y", "", "y"},
    {"#:^", "Y", " ", "IY"},   // happy, city
    {"#:^", "Y", "I", "IY"},   // studying
    {" :", "Y", " ", "AY"},    // my, try
    {"^", "Y", "A", "y"},      // -yard, -yak after a consonant
    {" ^^", "Y", "", "AY"},    // fly, flying, sky, psyche
    {" :", "Y", "^#", "AY"},   // type
    {"", "Y", "", "IH"},
    kEnd,
};

const Rule kZ[] = {
    {"", "Z", "", "z"},
    kEnd,
};

} // namespace

const Rule* const kRuleList[kRuleLists] = {
    kPunctuation, kA, kB, kC, kD, kE, kF, kG, kH, kI, kJ, kK, kL, kM,
    kN, kO, kP, kQ, kR, kS, kT, kU, kV, kW, kX, kY, kZ,
};

#define QV_RULE_COUNT(list) static_cast<int>(sizeof(list) / sizeof(Rule)) - 1
const int kRuleListSizes[kRuleLists] = {
    QV_RULE_COUNT(kPunctuation), QV_RULE_COUNT(kA), QV_RULE_COUNT(kB), QV_RULE_COUNT(kC),
    QV_RULE_COUNT(kD), QV_RULE_COUNT(kE), QV_RULE_COUNT(kF), QV_RULE_COUNT(kG),
    QV_RULE_COUNT(kH), QV_RULE_COUNT(kI), QV_RULE_COUNT(kJ), QV_RULE_COUNT(kK),
    QV_RULE_COUNT(kL), QV_RULE_COUNT(kM), QV_RULE_COUNT(kN), QV_RULE_COUNT(kO),
    QV_RULE_COUNT(kP), QV_RULE_COUNT(kQ), QV_RULE_COUNT(kR), QV_RULE_COUNT(kS),
    QV_RULE_COUNT(kT), QV_RULE_COUNT(kU), QV_RULE_COUNT(kV), QV_RULE_COUNT(kW),
    QV_RULE_COUNT(kX), QV_RULE_COUNT(kY), QV_RULE_COUNT(kZ),
};
#undef QV_RULE_COUNT

// clang-format on

}  // namespace TQ::speech
