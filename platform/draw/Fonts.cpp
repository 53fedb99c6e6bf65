#include "platform/draw/Fonts.h"

#include "platform/Folders.h"
#include "platform/Resources.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <mutex>
#include <sys/stat.h>

namespace TQ::Draw {

namespace {

constexpr double kDpi = 96.0;

// Every face name the system draws with, mapped onto the fonts we install. "binding same" makes
// the substitute count as the named family, as fc-match reports it.
std::string buildConfigText() {
    std::string text =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        "  <dir>/usr/share/fonts/truetype/liberation</dir>\n"
        "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
        "  <dir>/usr/share/fonts/opentype/comic-neue</dir>\n"
        "  <cachedir prefix=\"xdg\">fontconfig</cachedir>\n";
    const std::string own = privateFontFolder();
    if (!own.empty()) {
        std::string escaped;
        for (char c : own) {
            if (c == '&') escaped += "&amp;";
            else if (c == '<') escaped += "&lt;";
            else if (c == '>') escaped += "&gt;";
            else escaped += c;
        }
        text += "  <dir>" + escaped + "</dir>\n";
    }
    struct Alias {
        const char* name;
        const char* family;
        const char* how;  // prefer: replaces; accept: only when the named face is missing
    };
    static constexpr Alias kAliases[] = {
        {"Arial", "Liberation Sans", "prefer"},
        {"Times New Roman", "Liberation Serif", "prefer"},
        {"Times", "Liberation Serif", "prefer"},
        {"dariv2", "DejaVu Sans", "prefer"},
        // The splash's handwritten tagline and its credits.
        {"Segoe Print", "Comic Neue", "prefer"},
        {"Daytona", "DejaVu Sans", "prefer"},
        {"Tovanel", "DejaVu Sans", "prefer"},
        // Our own font is DejaVu Sans Mono with a few box glyphs; until it is written the
        // original stands in.
        {"Quorvenda", "DejaVu Sans Mono", "accept"},
        {"sans-serif", "DejaVu Sans", "prefer"},
        {"serif", "DejaVu Serif", "prefer"},
        {"monospace", "DejaVu Sans Mono", "prefer"},
    };
    for (const Alias& a : kAliases) {
        text += std::string("  <alias binding=\"same\"><family>") + a.name + "</family><" + a.how + "><family>" +
                a.family + "</family></" + a.how + "></alias>\n";
    }
    text +=
        "  <match target=\"font\">\n"
        "    <edit name=\"hinting\" mode=\"assign\"><bool>false</bool></edit>\n"
        "    <edit name=\"hintstyle\" mode=\"assign\"><const>hintnone</const></edit>\n"
        "    <edit name=\"autohint\" mode=\"assign\"><bool>false</bool></edit>\n"
        "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
        "    <edit name=\"rgba\" mode=\"assign\"><const>none</const></edit>\n"
        "  </match>\n"
        "</fontconfig>\n";
    return text;
}

// The product's own fonts are embedded; fontconfig reads fonts from files, so they are written
// into the private font folder (again only when the file there differs in size).
void installOwnFonts() {
    const std::string folder = privateFontFolder();
    const auto bytes = findResource("FONT", "Quorvenda");
    if (folder.empty() || !bytes) return;
    const std::string path = folder + "/Quorvenda.ttf";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == bytes->size) return;
    saveResourceToFile(path.c_str(), "Quorvenda", "FONT");
}

// The configuration lives until the process ends; its last reference goes then.
struct SharedConfig {
    FcConfig* config = nullptr;
    ~SharedConfig() {
        if (config) FcConfigDestroy(config);
    }
};

FcConfig* sharedConfig() {
    static std::once_flag once;
    static SharedConfig shared;
    std::call_once(once, [] {
        // Pango starts fontconfig's process-wide initialisation on a thread of its own when its
        // first font map is made; done here first, on the caller's thread, that thread finds it
        // done and never runs beside our own configuration's loading.
        FcInit();
        installOwnFonts();
        FcConfig* c = FcConfigCreate();
        const std::string text = buildConfigText();
        if (c && FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(text.c_str()), FcTrue) &&
            FcConfigBuildFonts(c)) {
            shared.config = c;
        } else if (c) {
            FcConfigDestroy(c);
        }
    });
    return shared.config;
}

// One font map per thread: Pango font maps are not meant to be shared between threads.
struct ThreadFontMap {
    PangoFontMap* map = nullptr;
    ~ThreadFontMap() {
        if (map) g_object_unref(map);
    }
    PangoFontMap* get() {
        if (!map) {
            FcConfig* c = sharedConfig();  // before the font map: see sharedConfig
            map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
            if (map) {
                if (c) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), c);
                pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), kDpi);
            }
        }
        return map;
    }
};

}  // namespace

std::string privateFontFolder() {
    std::string path;
    if (!getUserDataPath(path, "fonts")) return {};
    struct stat st {};
    if (mkdir(path.c_str(), 0700) != 0 && (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return {};
    return path;
}

std::string fontConfigText() { return buildConfigText(); }

FcConfig* acquireFontConfig() {
    FcConfig* c = sharedConfig();
    if (c) FcConfigReference(c);
    return c;
}

std::string matchFontFile(const char* patternText) {
    FcConfig* config = sharedConfig();
    if (!config || !patternText) return {};
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(patternText));
    if (!pattern) return {};
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    std::string file;
    FcChar8* name = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch) file = reinterpret_cast<char*>(name);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

PangoFontDescription* newFontDescription(const char* face, int size, int style) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, face && *face ? face : "Quorvenda");
    pango_font_description_set_absolute_size(d, static_cast<double>(size) * PANGO_SCALE);
    pango_font_description_set_weight(d, (style & 1) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, (style & 2) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

PangoContext* newTextContext() {
    thread_local ThreadFontMap fontMap;
    PangoFontMap* map = fontMap.get();
    if (!map) return nullptr;
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, kDpi);
    pango_context_set_round_glyph_positions(context, FALSE);
    return context;
}

PangoLayout* newLineLayout(PangoContext* context, const PangoFontDescription* font, const std::string& utf8) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    return layout;
}

LineExtent measureLine(PangoLayout* layout) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    LineExtent e;
    e.width = static_cast<double>(logical.width) / PANGO_SCALE;
    e.height = static_cast<double>(logical.height) / PANGO_SCALE;
    e.ascent = static_cast<double>(pango_layout_get_baseline(layout) - logical.y) / PANGO_SCALE;
    return e;
}

void showLine(cairo_t* cr, PangoLayout* layout, double x, double baseline) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    if (!line) return;
    cairo_move_to(cr, x, baseline);
    pango_cairo_show_layout_line(cr, line);
}

FontExtent fontExtent(PangoContext* context, const PangoFontDescription* font) {
    FontExtent e;
    PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
    if (!metrics) return e;
    e.ascent = static_cast<double>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
    e.descent = static_cast<double>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    return e;
}

}  // namespace TQ::Draw

// gcc says so by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define QV_DRAW_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_DRAW_ADDRESS_CHECKED 1
#endif
#endif

#if defined(QV_DRAW_ADDRESS_CHECKED)
// Pango loads fontconfig's process default configuration once, whatever configuration its font
// maps are given, and fontconfig keeps it until the process ends; Pango keeps its font caches
// for the process too: not leaks of ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango";
}
#endif
