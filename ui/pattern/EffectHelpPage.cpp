#include "ui/pattern/EffectHelpPage.h"

namespace TQ {

namespace {

// Letters with a page of their own; a few share one (E and F slide the pitch, H and U vibrate).
// B, T, V and W have no page here: they answer the list.
constexpr struct {
    char letter;
    const char* page;
} kLetterPages[] = {
    {'A', "FX_Axx.htm"}, {'C', "FX_Cxx.htm"}, {'D', "FX_Dxx.htm"}, {'E', "FX_Exx.htm"}, {'F', "FX_Exx.htm"},
    {'G', "FX_Gxx.htm"}, {'H', "FX_Hxx.htm"}, {'U', "FX_Hxx.htm"}, {'I', "FX_Ixx.htm"}, {'J', "FX_Jxx.htm"},
    {'K', "FX_Kxx.htm"}, {'L', "FX_Lxx.htm"}, {'M', "FX_Mxx.htm"}, {'N', "FX_Nxx.htm"}, {'O', "FX_Oxx.htm"},
    {'P', "FX_Pxx.htm"}, {'Q', "FX_Qxx.htm"}, {'R', "FX_Rxx.htm"}, {'X', "FX_Xxx.htm"}, {'Y', "FX_Yxx.htm"},
    {'Z', "FX_Zxx.htm"},
};

// The S effects by the parameter's high nibble. S8x sets the panning as Xxx does and SFx the
// filter as Zxx does, so they share those pages.
constexpr const char* kSPages[16] = {
    "FX_S0x.htm", "FX_Sxx.htm", "FX_Sxx.htm", "FX_S3x.htm", "FX_S3x.htm", "FX_S3x.htm", "FX_Sxx.htm", "FX_S7x.htm",
    "FX_Xxx.htm", "FX_Sxx.htm", "FX_SAx.htm", "FX_SBx.htm", "FX_SCx.htm", "FX_SDx.htm", "FX_Sxx.htm", "FX_Zxx.htm",
};

}  // namespace

std::string effectHelpPage(char command, int parameter) {
    if (command == 'S') {
        // S00 (and a parameter no byte holds) is the extended effects' overview.
        if (parameter <= 0 || parameter > 255) return "FX_Sxx.htm";
        return kSPages[parameter >> 4];
    }
    for (const auto& entry : kLetterPages)
        if (entry.letter == command) return entry.page;
    return "FX_list.htm";
}

}  // namespace TQ
